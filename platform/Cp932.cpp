#include "platform/Cp932.h"

#include <cerrno>
#include <iconv.h>

namespace plat {

namespace {

// One conversion descriptor per thread and direction: iconv_t carries state
// and must not be shared between threads.
class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter() {
        if (m_cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // skip(input, left) tells how many bytes make up the character that could
    // not be converted; it is replaced by one '?'.
    template <typename Skip>
    std::string Convert(std::string_view input, Skip skip) {
        std::string out;
        if (m_cd == reinterpret_cast<iconv_t>(-1)) {
            out.assign(input.size(), '?');
            return out;
        }
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);  // fresh shift state
        out.resize(input.size() * 2 + 16);
        char* in = const_cast<char*>(input.data());
        size_t inLeft = input.size();
        size_t used = 0;
        while (inLeft > 0) {
            char* dst = out.data() + used;
            size_t outLeft = out.size() - used;
            size_t rc = iconv(m_cd, &in, &inLeft, &dst, &outLeft);
            used = out.size() - outLeft;
            if (rc != static_cast<size_t>(-1))
                break;
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            // EILSEQ (not convertible) or EINVAL (cut off at the end).
            if (used == out.size())
                out.resize(out.size() * 2);
            out[used++] = '?';
            size_t n = errno == EINVAL ? inLeft : skip(in, inLeft);
            in += n;
            inLeft -= n;
        }
        out.resize(used);
        return out;
    }

private:
    iconv_t m_cd;
};

size_t SkipUtf8(const char* p, size_t left) {
    unsigned char c = static_cast<unsigned char>(p[0]);
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (n > left)
        n = left;
    for (size_t i = 1; i < n; ++i)  // stop at a byte that can't continue it
        if ((static_cast<unsigned char>(p[i]) & 0xC0) != 0x80)
            return i;
    return n;
}

size_t SkipCp932(const char* p, size_t left) {
    return (IsCp932LeadByte(static_cast<unsigned char>(p[0])) && left >= 2) ? 2 : 1;
}

}  // namespace

std::string Utf8ToCp932(std::string_view utf8) {
    thread_local Converter converter("CP932", "UTF-8");
    return converter.Convert(utf8, SkipUtf8);
}

std::string Cp932ToUtf8(std::string_view cp932) {
    thread_local Converter converter("UTF-8", "CP932");
    return converter.Convert(cp932, SkipCp932);
}

}  // namespace plat
