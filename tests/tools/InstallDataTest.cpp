// The installation data of resources/ put in place by scripts/install-data.sh
// (as the run scripts do): every file on a fresh machine, and never over a
// file that is there already.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/TempFolder.h"

extern char** environ;

namespace {

const std::string kResources = std::string(KELDA_RESOURCES) + "/";

struct Installed {
    const char* resource;  // in resources/
    const char* target;    // where it goes
};

// The collector's program folder is "home/", the viewer folder "viewer/".
const Installed kFiles[] = {
    {"Velmodef.ini", "home/System/Velmodef.ini"},
    {"sec.ini", "home/System/sec.ini"},
    {"messages.def", "viewer/messages.def"},
    {"Logo.bmp", "viewer/Logo.bmp"},
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Sources the script and installs both folders into the test's folder;
// true when bash ended with 0.
bool Install(const TempFolder& folder) {
    std::vector<std::string> args = {
        "/bin/bash", "-c",
        "set -eu; . \"$0\"; install_collector_data \"$1\"; VELMO_HOME=\"$2\" install_viewer_data",
        std::string(KELDA_SCRIPTS) + "/install-data.sh", folder.File("home"), folder.File("viewer")};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(InstallData, AFreshMachineGetsEveryFile) {
    TempFolder folder;
    ASSERT_TRUE(Install(folder));
    for (const Installed& f : kFiles) {
        const std::string resource = ReadFile(kResources + f.resource);
        ASSERT_NE(resource, "<missing>") << f.resource;
        EXPECT_EQ(ReadFile(folder.File(f.target)), resource) << f.target;
    }
}

TEST(InstallData, AFileThatIsThereIsKept) {
    for (const Installed& kept : kFiles) {
        SCOPED_TRACE(kept.target);
        TempFolder folder;
        std::filesystem::create_directories(std::filesystem::path(folder.File(kept.target)).parent_path());
        folder.Write(kept.target, "mine");
        ASSERT_TRUE(Install(folder));
        for (const Installed& f : kFiles) {
            const std::string expected = &f == &kept ? "mine" : ReadFile(kResources + f.resource);
            EXPECT_EQ(ReadFile(folder.File(f.target)), expected) << f.target;
        }
    }
}

// The allow list is read and written by both programs as Shift_JIS text with
// CR LF line ends; the installed one is plain ASCII.
TEST(InstallData, TheAllowListIsPlainTextWithCrLfLineEnds) {
    const std::string text = ReadFile(kResources + "sec.ini");
    ASSERT_NE(text, "<missing>");
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        EXPECT_TRUE(c < 0x80 && (c >= 0x20 || c == '\r' || c == '\n')) << "byte " << i;
        if (c == '\n') {
            EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "line end at " << i;
        } else if (c == '\r') {
            EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "line end at " << i;
        }
    }
}

}  // namespace
