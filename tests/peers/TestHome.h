// A temporary program folder for the collector code a test program runs in
// its own process: KELDA_HOME points at it, the collector log is opened in
// it, and the folder is removed again with the object.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "collector/service/ServiceLog.h"

namespace testpeers {

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// UPSdef.ini text that lets debug lines into the log.
constexpr const char* kDebugLogSettings = "[eventlog]\ndebuglog=1\n";

// What the folder holds before the log is opened.
struct HomeContents {
    bool agentData = false;  // the agents' kelda.dat of the test data
    std::string settings;    // UPSdef.ini; not written when empty
};

class TestHome {
public:
    // A folder /tmp/kelda-<name>-XXXXXX; Ready() tells whether it was made.
    explicit TestHome(const std::string& name, const HomeContents& contents = {}) {
        std::string pattern = "/tmp/kelda-" + name + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return;
        m_path = pattern;
        ::setenv("KELDA_HOME", m_path.c_str(), 1);
        if (contents.agentData)
            std::filesystem::copy_file(std::string(KELDA_TEST_DATA) + "/agents/kelda.dat", File("kelda.dat"));
        if (!contents.settings.empty()) WriteSettings(contents.settings);
        g_serviceLog.Open(File("kelda.log").c_str(), 0x1000000);
    }

    ~TestHome() {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }

    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    bool Ready() const { return !m_path.empty(); }
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

    void WriteSettings(const std::string& text) const { WriteFile(File("UPSdef.ini"), text); }
    std::string Log() const { return ReadFile(File("kelda.log")); }

private:
    std::string m_path;
};

}  // namespace testpeers
