// A temporary viewer folder for one test: VELMO_HOME points at it while the
// object lives, and the folder is removed with it.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace viewertest {

class ViewerHome {
public:
    ViewerHome() {
        char pattern[] = "/tmp/velmo-test-XXXXXX";
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
        // If it fails, m_path stays empty, and the destructor then removes nothing.
        if (::mkdtemp(pattern)) m_path = pattern;
        ::setenv("VELMO_HOME", m_path.c_str(), 1);
    }
    ~ViewerHome() {
        std::error_code ec;
        // Setting KELDA_KEEP_TEST_HOME, to whatever value, leaves the folder behind for
        // inspection. The error_code overload keeps a failed removal from throwing out of the
        // destructor.
        if (!m_path.empty() && std::getenv("KELDA_KEEP_TEST_HOME") == nullptr) std::filesystem::remove_all(m_path, ec);
    }
    // A copy would remove the folder while the first object still uses it.
    ViewerHome(const ViewerHome&) = delete;
    ViewerHome& operator=(const ViewerHome&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    std::string Read(const std::string& name) const {
        // A file that can't be opened reads as an empty string; Exists tells the two apart.
        std::ifstream in(File(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(File(name), std::ios::binary | std::ios::trunc) << bytes;
    }
    bool Exists(const std::string& name) const {
        struct stat st {};
        // lstat doesn't follow links, so a dangling symbolic link counts as existing.
        return ::lstat(File(name).c_str(), &st) == 0;
    }

private:
    std::string m_path;
};

}  // namespace viewertest
