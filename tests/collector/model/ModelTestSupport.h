// Helpers of the configuration-model tests: a temporary program folder, file
// helpers, a little-endian byte builder and a password list computed by hand.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace modeltest {

// A fresh folder under /tmp that KELDA_HOME names while the object lives.
class ScopedHome {
public:
    ScopedHome() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kelda-model-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        m_path = tmpl;
        if (const char* old = std::getenv("KELDA_HOME")) m_previous = old;
        setenv("KELDA_HOME", m_path.c_str(), 1);
    }
    ~ScopedHome() {
        if (m_previous.empty())
            unsetenv("KELDA_HOME");
        else
            setenv("KELDA_HOME", m_previous.c_str(), 1);
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;
    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
    std::string m_previous;
};

inline bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::string s = ReadFile(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

inline unsigned FileMode(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// The names in a folder, to show that nothing was left behind.
inline std::set<std::string> FolderEntries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// While the object lives, every write to a regular file fails with EFBIG, for
// root as well: the file size limit of the process is 0 and SIGXFSZ, which
// would end the process, is ignored. Both are restored afterwards.
class FailingFileWrites {
public:
    FailingFileWrites() {
        if (::getrlimit(RLIMIT_FSIZE, &m_limit) != 0) throw std::runtime_error("getrlimit failed");
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit none = m_limit;
        none.rlim_cur = 0;
        if (::setrlimit(RLIMIT_FSIZE, &none) != 0) {
            std::signal(SIGXFSZ, m_oldHandler);
            throw std::runtime_error("setrlimit failed");
        }
    }
    ~FailingFileWrites() {
        ::setrlimit(RLIMIT_FSIZE, &m_limit);  // the soft limit goes back up to where it was
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FailingFileWrites(const FailingFileWrites&) = delete;
    FailingFileWrites& operator=(const FailingFileWrites&) = delete;

private:
    rlimit m_limit {};
    void (*m_oldHandler)(int) = SIG_DFL;
};

// Builds a byte image: 32-bit little-endian words and NUL-terminated texts.
class Bytes {
public:
    Bytes& Word(uint32_t v) {
        for (int i = 0; i < 4; ++i) m_data.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes& Text(const std::string& s) {
        m_data.insert(m_data.end(), s.begin(), s.end());
        m_data.push_back(0);
        return *this;
    }
    Bytes& Zeros(size_t n) {
        m_data.insert(m_data.end(), n, 0);
        return *this;
    }
    void SetWord(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) m_data[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    size_t Size() const { return m_data.size(); }
    const std::vector<uint8_t>& Data() const { return m_data; }

private:
    std::vector<uint8_t> m_data;
};

// The password list of an ASCII password, computed from the scrambling rule
// with the default constants (modulus 60491, exponent 7). Fillers (for
// passwords shorter than 11 characters) are 1 so the text is predictable.
inline std::string HandPasswordList(const std::string& password) {
    auto power = [](uint64_t base, uint64_t exponent) {
        uint64_t r = 1;
        for (uint64_t i = 0; i < exponent; ++i) r = (r * base) % 60491u;
        return r;
    };
    std::string out;
    for (size_t i = 0; i < 12; ++i) {
        uint64_t value;
        if (i < password.size())
            value = power(i + static_cast<unsigned char>(password[i]), 7);
        else if (i == password.size())
            value = power(i, 7);
        else
            value = 1;
        out += std::to_string(value) + ",";
    }
    return out;
}

}  // namespace modeltest
