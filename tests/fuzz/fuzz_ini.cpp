// Fuzz target: the INI reader. The input becomes a file of a temporary
// folder; every section and key is read back, one key is written and must
// then read back as written.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/FuzzFolder.h"
#include "platform/Ini.h"

namespace {

// A value of the input's first bytes that a writer can store and a reader
// must give back unchanged: no line break, no blank or quote at either end.
std::string PlainValue(const uint8_t* data, size_t size) {
    std::string value;
    for (size_t i = 0; i < size && i < 16; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c != '\r' && c != '\n' && c != '\0') value += c;
    }
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t' || value.front() == '"'))
        value.erase(value.begin());
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '"')) value.pop_back();
    return value.empty() ? "v" : value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::FuzzFolder folder("ini");
    const std::string path = folder.File("input.ini");
    if (!fuzz::WriteBytes(path, data, size)) return 0;

    // Every read parses the file again: the first values are enough. The
    // number reader takes the value through the string reader, so one call
    // a key runs both.
    int reads = 0;
    for (const std::string& section : plat::GetProfileSections(path)) {
        for (const std::string& key : plat::GetProfileKeys(path, section)) {
            if (++reads > 8) break;
            plat::GetProfileInt(path, section, key, -1);
        }
        if (reads > 8) break;
    }

    const std::string value = PlainValue(data, size);
    if (plat::WriteProfileString(path, "FUZZ", "key", value.c_str())) {
        const std::string back = plat::GetProfileString(path, "fuzz", "KEY", "<missing>");
        if (back != value) {
            std::fprintf(stderr, "written [%s] read back [%s]\n", value.c_str(), back.c_str());
            abort();
        }
    }
    plat::WriteProfileString(path, (size & 1) ? "fuzz" : "USERNUM", (size & 2) ? "KEY" : nullptr, nullptr);
    ::unlink(path.c_str());
    return 0;
}
