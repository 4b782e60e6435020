// The viewer folder, the profile's keys with their defaults and minimums,
// and the temporary files.
#include "viewer/document/ViewerProfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <utime.h>

#include "peers/ViewerHome.h"
#include "platform/Cp932.h"
#include "viewer/document/Cp932Text.h"
#include "viewer/document/ViewerTempFiles.h"

namespace {

// Permission bits without the file type. The mask 07777 also keeps the setuid, setgid and sticky
// bits, so comparing with 0700 rules those out too. The zeroed struct makes a path that can't be
// read give 0, which fails the comparisons here.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Moves both the access and the modification time back, so a test can have an old file without
// waiting for it.
void Age(const std::string& path, long seconds) {
    utimbuf times{};
    times.actime = times.modtime = std::time(nullptr) - seconds;
    ::utime(path.c_str(), &times);
}

}  // namespace

TEST(ViewerFolder, EnvironmentOrder) {
    viewertest::ViewerHome home;
    // The fixture's folder comes first while VELMO_HOME is set; the result carries a trailing
    // slash, so callers can append a file name directly.
    EXPECT_EQ(GetViewerFolder(), home.Path() + "/");

    // Without VELMO_HOME: $XDG_CONFIG_HOME/velmo, made 0700.
    const std::string xdg = home.File("config");
    ::unsetenv("VELMO_HOME");
    ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    EXPECT_EQ(GetViewerFolder(), xdg + "/velmo/");
    EXPECT_EQ(ModeOf(xdg + "/velmo"), 0700u);

    // Without either: ~/.config/velmo.
    ::unsetenv("XDG_CONFIG_HOME");
    // The value is copied into a string before HOME is set, because setenv may invalidate the
    // pointer getenv returned.
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome ? oldHome : "";
    ::setenv("HOME", home.File("user").c_str(), 1);
    EXPECT_EQ(GetViewerFolder(), home.File("user") + "/.config/velmo/");
    ::setenv("HOME", savedHome.c_str(), 1);
    ::setenv("VELMO_HOME", home.Path().c_str(), 1);
}

TEST(ViewerProfile, NamedAfterTheExecutableUnlessNamed) {
    viewertest::ViewerHome home;
    SetViewerProfileName("");
    EXPECT_EQ(GetViewerProfilePath(), home.File("test_viewer_profile.ini"));
    SetViewerProfileName("velmo.ini");
    EXPECT_EQ(GetViewerProfilePath(), home.File("velmo.ini"));
    // The name is held outside the fixture, so it is cleared here to keep it from reaching later
    // tests.
    SetViewerProfileName("");
}

TEST(ViewerProfile, DefaultsAndMinimums) {
    viewertest::ViewerHome home;
    // none.ini is never written, so each getter has to answer with its default.
    const CViewerProfile missing(home.File("none.ini"));
    EXPECT_EQ(missing.GetCommTimeout(), 20);
    EXPECT_EQ(missing.GetCollectorPort(), 49152);
    EXPECT_EQ(missing.GetPollingPeriod(), 5000);
    EXPECT_EQ(missing.GetKeepAlivePeriod(), 200000);
    EXPECT_EQ(missing.GetSockTimerTime(), 1000);
    EXPECT_EQ(missing.GetAutoLoginTime(), 10000);
    EXPECT_TRUE(missing.GetSockCommErrLog());
    EXPECT_FALSE(missing.GetSockCommLog());
    EXPECT_EQ(missing.GetShowIPAddress(), 1);
    EXPECT_EQ(missing.GetRedisplay(), 0);

    struct Case {
        const char* text;
        int timer, autoLogin, polling, keepAlive, timeout;
    };
    // Periods below 1000 are raised to 1000, not replaced by the default: AUTOLOGINTIME=-5 gives
    // 1000 although the default is 10000. The comm timeout has no minimum, so 0 and -3 come back
    // as written. In the last row 7000ms is read up to its digits as 7000, and absent keys take
    // their defaults.
    const Case cases[] = {
        {"[SOCKTIMER]\nTIME=500\nAUTOLOGINTIME=-5\n[POLLING]\nTIME=-5\n[KEEPALIVE]\nTIME=999\n[COMM]\ntimeout=0\n",
         1000, 1000, 1000, 1000, 0},
        {"[SOCKTIMER]\nTIME=2500\nAUTOLOGINTIME=1000\n[POLLING]\nTIME=200\n[KEEPALIVE]\nTIME=1001\n[COMM]\ntimeout=-3\n",
         2500, 1000, 1000, 1001, -3},
        {"[SOCKTIMER]\nTIME=abc\n[POLLING]\nTIME=7000ms\n", 1000, 10000, 7000, 200000, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        home.Write("p.ini", c.text);
        const CViewerProfile profile(home.File("p.ini"));
        EXPECT_EQ(profile.GetSockTimerTime(), c.timer);
        EXPECT_EQ(profile.GetAutoLoginTime(), c.autoLogin);
        EXPECT_EQ(profile.GetPollingPeriod(), c.polling);
        EXPECT_EQ(profile.GetKeepAlivePeriod(), c.keepAlive);
        EXPECT_EQ(profile.GetCommTimeout(), c.timeout);
    }
}

TEST(ViewerProfile, PingNeedsTheSwitchAndBothTemplates) {
    viewertest::ViewerHome home;
    struct Case {
        const char* text;
        bool offered;
    };
    // The second row lacks cmd95, the third has both templates but the switch off, and the last is
    // an empty profile.
    for (const Case& c : {Case{"[ping]\nping=1\ncmdNT=ping %IPADDRESS%\ncmd95=ping %IPADDRESS%\n", true},
                          Case{"[ping]\nping=1\ncmdNT=ping %IPADDRESS%\n", false},
                          Case{"[ping]\nping=0\ncmdNT=a\ncmd95=b\n", false}, Case{"", false}}) {
        home.Write("p.ini", c.text);
        // Preset text shows whether the call wrote to its outputs.
        std::string nt = "keep", w95 = "keep";
        EXPECT_EQ(CViewerProfile(home.File("p.ini")).GetPingCommands(nt, w95), c.offered) << c.text;
    }
    home.Write("p.ini", "[ping]\nping=0\ncmdNT=a\ncmd95=b\n");
    std::string nt = "keep", w95 = "keep";
    CViewerProfile(home.File("p.ini")).GetPingCommands(nt, w95);
    EXPECT_EQ(nt, "keep");  // left alone when ping is off
}

TEST(ViewerProfile, WrittenForTheOwnerOnly) {
    viewertest::ViewerHome home;
    const CViewerProfile profile(home.File("velmo.ini"));
    ASSERT_TRUE(profile.WriteString("LOGIN", "user", "admin"));
    EXPECT_EQ(ModeOf(profile.GetPath()), 0600u);
    EXPECT_EQ(profile.GetString("LOGIN", "user", ""), "admin");
    // A profile made by hand readable for others is narrowed by the next write.
    ::chmod(profile.GetPath().c_str(), 0644);
    // Writing another key is enough to bring the mode back to 0600, so the narrowing belongs to
    // the write itself and not to the creation of the file.
    ASSERT_TRUE(profile.WriteInt("LOGIN", "next", 1));
    EXPECT_EQ(ModeOf(profile.GetPath()), 0600u);
    EXPECT_EQ(profile.GetInt("LOGIN", "next", 0), 1);
}

TEST(ViewerProfile, LoginIsStoredScrambledAndReadBack) {
    viewertest::ViewerHome home;
    const CViewerProfile profile(home.File("velmo.ini"));
    // No profile exists yet, and next reads as 0.
    EXPECT_EQ(profile.GetLogin().next, 0);
    ProfileLogin login;
    login.next = 1;
    login.host = "collector1";
    login.user = "admin";
    login.password = "secret1";
    login.autologin = 1;
    ASSERT_TRUE(profile.WriteLogin(login));
    // Searches the raw file, since reading through the profile would give the password back in
    // clear.
    EXPECT_EQ(home.Read("velmo.ini").find("secret1"), std::string::npos);  // only the password list
    const ProfileLogin back = profile.GetLogin();
    EXPECT_EQ(back.host, "collector1");
    EXPECT_EQ(back.user, "admin");
    EXPECT_EQ(back.password, "secret1");
    EXPECT_EQ(back.autologin, 1);
    // Without next, autologin is written as 0.
    login.next = 0;
    // login.autologin is still 1 here, so the 0 read back comes from the write and not from the
    // caller.
    ASSERT_TRUE(profile.WriteLogin(login));
    EXPECT_EQ(profile.GetLogin().autologin, 0);
    // A password a password list can't hold is refused.
    login.password = "twelve-bytes";
    EXPECT_FALSE(profile.WriteLogin(login));
    // The refused write leaves the stored password as it was.
    EXPECT_EQ(profile.GetLogin().password, "secret1");
}

TEST(ViewerProfile, SplashAndVersionText) {
    viewertest::ViewerHome home;
    const CViewerProfile missing(home.File("none.ini"));
    EXPECT_EQ(missing.GetSplashOpen(), 1);
    EXPECT_EQ(missing.GetSplashTime(), 2000);
    EXPECT_EQ(missing.GetVersionText(), "");
    home.Write("p.ini", "[OPENING]\nopen=0\ntime=5000\n[__SYSTEM_INFO]\nversion=2.5 beta\n");
    const CViewerProfile profile(home.File("p.ini"));
    EXPECT_EQ(profile.GetSplashOpen(), 0);
    EXPECT_EQ(profile.GetSplashTime(), 5000);
    // The space inside the value survives; the text is not cut at the first word.
    EXPECT_EQ(profile.GetVersionText(), "2.5 beta");
}

TEST(ViewerProfile, StringsAreCutToTheirBufferOnCharacterBoundaries) {
    viewertest::ViewerHome home;
    // 254 ASCII bytes and a two-byte character: the character would end at byte 256.
    const std::string value = std::string(254, 'a') + plat::Utf8ToCp932("漢");
    home.Write("p.ini", "[LOGIN]\nhost=" + value + "\n");
    // The value is 256 bytes long. A cut at 255 would keep the first byte of the two-byte
    // character and leave half of it, so the whole character is dropped and 254 bytes remain.
    EXPECT_EQ(CViewerProfile(home.File("p.ini")).GetString("LOGIN", "host", ""), std::string(254, 'a'));
}

TEST(ViewerTempFiles, FreeNamesCreatedExclusively) {
    viewertest::ViewerHome home;
    std::string folder;
    ASSERT_TRUE(GetViewerTempDir(folder));
    // Asking for the folder also creates it below the viewer folder, open to the owner only.
    EXPECT_EQ(folder, home.File("temp") + "/");
    EXPECT_EQ(ModeOf(home.File("temp")), 0700u);

    std::string path;
    // The call creates the file as well as naming it, which is why the same request then moves on
    // to Velmodef1.ini and Velmodef2.ini. The number goes before the extension.
    MakeViewerTempFile(path, "Velmodef.ini", false);
    EXPECT_EQ(path, folder + "Velmodef.ini");
    EXPECT_EQ(ModeOf(path), 0600u);
    MakeViewerTempFile(path, "Velmodef.ini", false);
    EXPECT_EQ(path, folder + "Velmodef1.ini");
    MakeViewerTempFile(path, "Velmodef.ini", false);
    EXPECT_EQ(path, folder + "Velmodef2.ini");

    // A link in the way is never followed or taken.
    ASSERT_EQ(::symlink(home.File("elsewhere").c_str(), (folder + "column.ini").c_str()), 0);
    // The link's target doesn't exist, so a check that follows links would find the name free and
    // create the file at the target. The link has to count as taken, and the missing target below
    // proves nothing was written through it.
    MakeViewerTempFile(path, "column.ini", false);
    EXPECT_EQ(path, folder + "column1.ini");
    EXPECT_FALSE(home.Exists("elsewhere"));
}

TEST(ViewerTempFiles, ReuseTakesOnlyOldFiles) {
    viewertest::ViewerHome home;
    std::string folder;
    ASSERT_TRUE(GetViewerTempDir(folder));
    // Written after GetViewerTempDir has made the folder. Its fresh modification time is what
    // keeps it from being reused.
    home.Write("temp/temp.tmp", "young");
    std::string path;
    MakeViewerTempFile(path, "temp.tmp", true);
    EXPECT_EQ(path, folder + "temp1.tmp");

    // At 601 seconds the file is old enough to be taken. temp1.tmp still exists from the step
    // before, so getting the plain name back means the old file was replaced.
    Age(folder + "temp.tmp", 601);
    MakeViewerTempFile(path, "temp.tmp", true);
    EXPECT_EQ(path, folder + "temp.tmp");
    EXPECT_EQ(home.Read("temp/temp.tmp"), "");  // made anew, empty
    // Without reuse an old file is not taken.
    Age(folder + "temp.tmp", 601);
    // temp.tmp and temp1.tmp are both present now, so the next free number is 2 even though the
    // first file is old.
    MakeViewerTempFile(path, "temp.tmp", false);
    EXPECT_EQ(path, folder + "temp2.tmp");
}
