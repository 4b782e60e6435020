// The login dialog against a profile file: what it shows, what OK stores, and
// what it refuses.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <QLineEdit>

#include <sys/stat.h>

#include <string>

#include "DialogTestKit.h"
#include "common/PasswordScrambler.h"
#include "platform/Cp932.h"
#include "platform/Ini.h"
#include "platform/TempFolder.h"
#include "viewer/dialogs/ConnectDlg.h"

using namespace dlgtest;

namespace {

// Drives a login dialog with key strokes and clicks against an INI file in a temporary folder,
// then reads the LOGIN section back or opens a second dialog on it. The fixture owns the folder
// and a message-box recorder, and googletest builds a new fixture per test, so a test starts with
// no stored keys and no recorded boxes. Typed text is UTF-8, while the file and the dialog's
// public members hold CP932, hence the conversions around the Japanese values. A test fills the
// profile before it opens the dialog that is to show it.
class ConnectDlgTest : public ::testing::Test {
protected:
    std::string Profile() const { return m_folder.File("velmo.ini"); }
    // An absent key comes back as "<missing>" and a key stored without a value as "", so tests can
    // tell "not written" from "written empty".
    std::string Key(const char* key) const { return plat::GetProfileString(Profile(), "LOGIN", key, "<missing>"); }
    // The assertion needs a void function and returns from this helper alone, so a failed write is
    // reported but the calling test runs on.
    void Put(const char* key, const std::string& value) const {
        ASSERT_TRUE(plat::WriteProfileString(Profile(), "LOGIN", key, value.c_str()));
    }

    TempFolder m_folder;
    RecordingMessageBoxes m_boxes;
};

// Accepts decimal numbers that each end in a comma, the last one too: "1,2," counts two, "1,2"
// fails for want of a comma after the 2, and "1,,2," fails on the empty entry. The count must then
// match exactly.
bool IsPasswordList(const std::string& text) {
    size_t numbers = 0, pos = 0;
    while (pos < text.size()) {
        const size_t comma = text.find(',', pos);
        if (comma == std::string::npos || comma == pos) return false;
        for (size_t i = pos; i < comma; ++i)
            if (text[i] < '0' || text[i] > '9') return false;
        ++numbers;
        pos = comma + 1;
    }
    return numbers == PASSWORD_LIST_NUMBERS;
}

struct RoundTrip {
    const char* what;
    bool remember;
    bool autoLogin;
    const char* host;
    const char* user;
    const char* password;
    // Stored and shown again by the next dialog:
    const char* storedAutoLogin;
    bool passwordStored;
};

// The first word of each row tells whether the remember box gets ticked. An empty password still
// counts as stored: it is written as a full-length list that decodes to "", whereas the
// unremembered row expects an empty key.
const RoundTrip kRoundTrips[] = {
    {"remembered with auto-login", true, true, "192.168.0.10", "admin", "secret1", "1", true},
    {"remembered without auto-login", true, false, "kelda-host", "運用者", "pass", "0", true},
    {"remembered, 11-byte password", true, false, "h", "u", "abcdefghijk", "0", true},
    {"remembered, empty password", true, true, "h", "u", "", "1", true},
    {"not remembered", false, false, "10.0.0.1", "admin", "secret1", "0", false},
};

class ConnectRoundTrip : public ConnectDlgTest, public ::testing::WithParamInterface<RoundTrip> {};

// Runs one dialog to OK and destroys it, checks its members and the file, then opens a second
// dialog on the same file to see what comes back.
TEST_P(ConnectRoundTrip, OkStoresWhatTheNextDialogShows) {
    const RoundTrip& c = GetParam();
    {
        CConnectDlg dlg(Profile());
        ASSERT_TRUE(dlg.Open());
        Type(dlg, CConnectDlg::IDC_HOST, c.host);
        Type(dlg, CConnectDlg::IDC_USER, c.user);
        Type(dlg, CConnectDlg::IDC_PASSWORD, c.password);
        // Both boxes start unticked on an empty profile, so one click ticks them. The order
        // matters: the auto-login box is enabled only while remember is ticked, and a disabled box
        // ignores the click.
        if (c.remember) Click(dlg, CConnectDlg::IDC_NEXT);
        if (c.autoLogin) Click(dlg, CConnectDlg::IDC_AUTOLOGIN);
        Click(dlg, CVelmoDialog::IDOK);
        ASSERT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_EQ(dlg.m_host, plat::Utf8ToCp932(c.host));
        EXPECT_EQ(dlg.m_user, plat::Utf8ToCp932(c.user));
        EXPECT_EQ(dlg.m_password, c.password);
    }
    EXPECT_EQ(Key("next"), c.remember ? "1" : "0");
    // Host and user are written whether or not remember is on. It is the next dialog that leaves
    // them blank when "next" is "0".
    EXPECT_EQ(Key("host"), plat::Utf8ToCp932(c.host));
    EXPECT_EQ(Key("user"), plat::Utf8ToCp932(c.user));
    EXPECT_EQ(Key("autologin"), c.storedAutoLogin);
    if (c.passwordStored) {
        EXPECT_TRUE(IsPasswordList(Key("password"))) << Key("password");
        EXPECT_EQ(DecodePasswordText(Key("password")), c.password);
    } else {
        EXPECT_EQ(Key("password"), "");
    }
    struct stat st {};
    ASSERT_EQ(::stat(Profile().c_str(), &st), 0);
    // The mask drops the file type bits. Since the profile may hold a password, only its owner may
    // read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    CConnectDlg next(Profile());
    ASSERT_TRUE(next.Open());
    EXPECT_EQ(EditText(next, CConnectDlg::IDC_HOST), c.remember ? c.host : "");
    EXPECT_EQ(EditText(next, CConnectDlg::IDC_USER), c.remember ? c.user : "");
    EXPECT_EQ(EditText(next, CConnectDlg::IDC_PASSWORD), c.remember ? c.password : "");
    EXPECT_EQ(next.Control<QCheckBox>(CConnectDlg::IDC_NEXT)->isChecked(), c.remember);
    EXPECT_EQ(next.Control<QCheckBox>(CConnectDlg::IDC_AUTOLOGIN)->isEnabled(), c.remember);
    EXPECT_EQ(next.Control<QCheckBox>(CConnectDlg::IDC_AUTOLOGIN)->isChecked(), c.remember && c.autoLogin);
    EXPECT_TRUE(m_boxes.texts.empty());
}

std::string RoundTripName(const ::testing::TestParamInfo<RoundTrip>& info) {
    std::string name;
    // Test names may not contain blanks or punctuation, so "remembered, 11-byte password" becomes
    // "remembered__11_byte_password". The cast keeps negative char values away from isalnum, which
    // is undefined for them.
    for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Profile, ConnectRoundTrip, ::testing::ValuesIn(kRoundTrips), RoundTripName);

// Starts from a profile with everything remembered, so the single click on the box turns remember
// off. The password typed earlier still serves this login, but its key is emptied and auto-login
// is stored as "0" although its box was ticked at opening.
TEST_F(ConnectDlgTest, TurningRememberOffDropsTheStoredPassword) {
    std::string list;
    ASSERT_TRUE(EncodePasswordText("secret1", list));
    Put("next", "1");
    Put("host", "h1");
    Put("user", "admin");
    Put("password", list);
    Put("autologin", "1");

    CConnectDlg dlg(Profile());
    ASSERT_TRUE(dlg.Open());
    EXPECT_EQ(EditText(dlg, CConnectDlg::IDC_PASSWORD), "secret1");
    EXPECT_TRUE(dlg.Control<QCheckBox>(CConnectDlg::IDC_AUTOLOGIN)->isChecked());
    Click(dlg, CConnectDlg::IDC_NEXT);
    EXPECT_FALSE(dlg.Control<QCheckBox>(CConnectDlg::IDC_AUTOLOGIN)->isEnabled());
    Click(dlg, CVelmoDialog::IDOK);
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.m_password, "secret1");  // still used for this login
    EXPECT_EQ(Key("next"), "0");
    EXPECT_EQ(Key("password"), "");
    EXPECT_EQ(Key("autologin"), "0");
}

// The flag and its tick are loaded independently of "next", so the box can be ticked and disabled
// at once, while the stored host is held back.
TEST_F(ConnectDlgTest, AutoLoginFlagIsReadAlsoWithoutRemember) {
    Put("next", "0");
    Put("host", "h1");
    Put("autologin", "1");
    CConnectDlg dlg(Profile());
    ASSERT_TRUE(dlg.Open());
    EXPECT_TRUE(dlg.m_autoLogin);
    EXPECT_TRUE(dlg.Control<QCheckBox>(CConnectDlg::IDC_AUTOLOGIN)->isChecked());
    EXPECT_FALSE(dlg.Control<QCheckBox>(CConnectDlg::IDC_AUTOLOGIN)->isEnabled());
    EXPECT_EQ(EditText(dlg, CConnectDlg::IDC_HOST), "");
}

TEST_F(ConnectDlgTest, OnlyTheFirstTwelveNumbersOfAStoredListCount) {
    std::string list;
    ASSERT_TRUE(EncodePasswordText("abc", list));
    Put("next", "1");
    Put("user", "u");
    // The encoded list already ends in a comma, so appending gives two well-formed extra numbers,
    // which decoding has to ignore.
    Put("password", list + "77,88,");
    CConnectDlg dlg(Profile());
    ASSERT_TRUE(dlg.Open());
    EXPECT_EQ(EditText(dlg, CConnectDlg::IDC_PASSWORD), "abc");
}

TEST_F(ConnectDlgTest, EmptyUserNameIsRefusedAndTheDialogKeepsWhatWasTyped) {
    CConnectDlg dlg(Profile());
    ASSERT_TRUE(dlg.Open());
    Type(dlg, CConnectDlg::IDC_HOST, "サーバ1");
    Type(dlg, CConnectDlg::IDC_PASSWORD, "pw");
    Click(dlg, CVelmoDialog::IDOK);
    ASSERT_EQ(m_boxes.texts.size(), 1u);
    EXPECT_EQ(m_boxes.texts[0], RecordingMessageBoxes::Text(62446));
    EXPECT_EQ(m_boxes.texts[0], "ユーザ名を入力してください。");
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(EditText(dlg, CConnectDlg::IDC_HOST), "サーバ1");
    EXPECT_EQ(EditText(dlg, CConnectDlg::IDC_PASSWORD), "pw");
    EXPECT_EQ(Key("next"), "<missing>");  // nothing written

    // Blanks are a name as far as the dialog is concerned.
    Type(dlg, CConnectDlg::IDC_USER, "  ");
    Click(dlg, CVelmoDialog::IDOK);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(m_boxes.texts.size(), 1u);
    EXPECT_EQ(dlg.m_user, "  ");
}

std::string Repeat(const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += text;
    return out;
}

struct LimitCase {
    int id;
    std::string typed;     // UTF-8, typed key by key
    std::string expected;  // what the edit holds afterwards
};

// The rows show limits of 32 bytes for the host, 63 for the user and 11 for the password. A
// character that doesn't fit is dropped by itself and a narrower one after it may still go in: ten
// "ユーザ" take 60 bytes and "ユ" makes 62, "ー" and "ザ" would need 64 and are dropped, then one "a"
// fills byte 63.
TEST_F(ConnectDlgTest, EditLimitsCountShiftJisBytes) {
    // A full-width character is two CP932 bytes, a half-width katakana one.
    const LimitCase cases[] = {
        {CConnectDlg::IDC_HOST, Repeat("0", 34), Repeat("0", 32)},
        {CConnectDlg::IDC_HOST, Repeat("あ", 18), Repeat("あ", 16)},
        {CConnectDlg::IDC_HOST, "a" + Repeat("あ", 17), "a" + Repeat("あ", 15)},
        {CConnectDlg::IDC_HOST, Repeat("ｱ", 34), Repeat("ｱ", 32)},
        {CConnectDlg::IDC_USER, Repeat("ユーザ", 11) + "aaa", Repeat("ユーザ", 10) + "ユa"},
        {CConnectDlg::IDC_USER, Repeat("あ", 32), Repeat("あ", 31)},
        {CConnectDlg::IDC_USER, Repeat("あ", 31) + "xy", Repeat("あ", 31) + "x"},
        {CConnectDlg::IDC_PASSWORD, "abcdefghijklmn", "abcdefghijk"},
        {CConnectDlg::IDC_PASSWORD, "パスワードxyz", "パスワードx"},
    };
    // A new dialog per row gives empty edits; no row presses OK, so nothing typed reaches the
    // profile.
    for (const LimitCase& c : cases) {
        CConnectDlg dlg(Profile());
        ASSERT_TRUE(dlg.Open());
        Type(dlg, c.id, c.typed);
        EXPECT_EQ(EditText(dlg, c.id), c.expected) << c.typed;
    }
}

TEST_F(ConnectDlgTest, SearchResultReplacesTheTypedHost) {
    CConnectDlg dlg(Profile());
    int calls = 0;
    // Stands in for the search window: it gets the dialog as parent and hands its result back
    // through host.
    dlg.m_searchHook = [&](QWidget* parent, std::string& host) {
        ++calls;
        EXPECT_EQ(parent, &dlg);
        host = "192.168.10.5";
        return true;
    };
    ASSERT_TRUE(dlg.Open());
    Type(dlg, CConnectDlg::IDC_HOST, "typed-host");
    Click(dlg, CConnectDlg::IDC_SEARCH);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(EditText(dlg, CConnectDlg::IDC_HOST), "192.168.10.5");

    // A false return means the search was given up, so the host it wrote must be discarded.
    dlg.m_searchHook = [](QWidget*, std::string& host) {
        host = "not-taken";
        return false;
    };
    Click(dlg, CConnectDlg::IDC_SEARCH);
    EXPECT_EQ(EditText(dlg, CConnectDlg::IDC_HOST), "192.168.10.5");
}

TEST_F(ConnectDlgTest, ScreenshotWithJapaneseTexts) {
    Put("next", "1");
    Put("host", "192.168.0.10");
    Put("user", plat::Utf8ToCp932("管理者"));
    CConnectDlg dlg(Profile());
    ASSERT_TRUE(dlg.Open());
    // Lets pending layout and paint events run before the window is grabbed. The picture goes to
    // the current directory and is checked for existing, not for its content.
    QApplication::processEvents();
    const QImage shot = dlg.grab().toImage();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QStringLiteral("connect-dialog.png")));
}

}  // namespace
