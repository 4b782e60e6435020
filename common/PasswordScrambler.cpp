// Modular-power password scrambler and the password list text.
#include "common/PasswordScrambler.h"

#include <cstdlib>
#include <mutex>
#include <random>

namespace {

struct Constants {
    uint32_t modulus = PasswordScrambler::DEFAULT_MODULUS;
    uint32_t exponent1 = PasswordScrambler::DEFAULT_EXPONENT1;
    uint32_t exponent2 = PasswordScrambler::DEFAULT_EXPONENT2;
};

std::mutex g_constantsLock;
Constants g_constants;

Constants CurrentConstants() {
    std::lock_guard<std::mutex> guard(g_constantsLock);
    return g_constants;
}

// Largest value a scrambled list position carries: a byte plus its position.
constexpr uint32_t MAX_PLAIN_VALUE = 255 + MAX_PASSWORD_LIST_CHARS;

// Random fillers 1..255 from a generator seeded once from the system.
uint32_t RandomFiller() {
    static std::mutex lock;
    static std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<uint32_t> dist(1, 255);
    std::lock_guard<std::mutex> guard(lock);
    return dist(generator);
}

}  // namespace

bool PasswordScrambler::SetConstants(uint32_t modulus, uint32_t exponent1, uint32_t exponent2) {
    if (modulus <= MAX_PLAIN_VALUE || modulus > 65536) return false;
    for (uint32_t v = 0; v <= MAX_PLAIN_VALUE; ++v) {
        if (ModPow(ModPow(v, modulus, exponent1), modulus, exponent2) != v) return false;
        if (ModPow(ModPow(v, modulus, exponent2), modulus, exponent1) != v) return false;
    }
    std::lock_guard<std::mutex> guard(g_constantsLock);
    g_constants = Constants{modulus, exponent1, exponent2};
    return true;
}

void PasswordScrambler::GetConstants(uint32_t& modulus, uint32_t& exponent1, uint32_t& exponent2) {
    Constants c = CurrentConstants();
    modulus = c.modulus;
    exponent1 = c.exponent1;
    exponent2 = c.exponent2;
}

uint32_t PasswordScrambler::ModPow(uint32_t base, uint32_t modulus, uint32_t exponent) {
    if (exponent <= 1 || modulus == 0) return base;
    if (base > 0xFFFF || modulus > 0x10000) {
        // A product may wrap here: only the step-by-step product gives the
        // same number.
        uint32_t result = base;
        for (uint32_t i = 1; i < exponent; ++i) result = (result * base) % modulus;
        return result;
    }
    // No product of the step-by-step form can wrap (both factors stay below
    // 2^16), so it is the plain modular power: by squaring.
    uint64_t result = 1;
    uint64_t factor = base % modulus;
    for (uint32_t e = exponent; e != 0; e >>= 1) {
        if (e & 1) result = result * factor % modulus;
        factor = factor * factor % modulus;
    }
    return static_cast<uint32_t>(result);
}

bool PasswordScrambler::Encode(int kind, std::string_view text, uint32_t* values, size_t count) {
    if (kind != 1 && kind != 2) return false;
    size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    size_t n = text.size();
    if (n >= count) return false;

    Constants c = CurrentConstants();
    uint32_t exponent = kind == 1 ? c.exponent1 : c.exponent2;
    for (size_t i = 0; i < n; ++i)
        values[i] = ModPow(static_cast<uint32_t>(i) + static_cast<unsigned char>(text[i]), c.modulus, exponent);
    values[n] = ModPow(static_cast<uint32_t>(n), c.modulus, exponent);  // the NUL
    for (size_t i = n + 1; i < count; ++i) values[i] = RandomFiller();
    return true;
}

bool PasswordScrambler::Decode(int kind, std::string& text, const uint32_t* values) {
    if (kind != 1 && kind != 2) return false;
    Constants c = CurrentConstants();
    uint32_t exponent = kind == 1 ? c.exponent2 : c.exponent1;
    text.clear();
    for (size_t i = 0; i < PASSWORD_LIST_NUMBERS; ++i) {
        uint8_t byte = static_cast<uint8_t>(ModPow(values[i], c.modulus, exponent) - static_cast<uint32_t>(i));
        if (byte == 0) break;
        text += static_cast<char>(byte);
    }
    return true;
}

bool EncodePasswordText(std::string_view password, std::string& list) {
    list.clear();
    uint32_t values[PASSWORD_LIST_NUMBERS];
    if (!PasswordScrambler::Encode(1, password, values, PASSWORD_LIST_NUMBERS)) return false;
    for (uint32_t v : values) {
        // Every number is below the modulus (or a filler), so "%d" and "%u" agree.
        list += std::to_string(static_cast<int32_t>(v));
        list += ',';
    }
    return true;
}

std::string DecodePasswordText(std::string_view list) {
    uint32_t values[PASSWORD_LIST_NUMBERS] = {};
    size_t stored = 0;
    size_t start = 0;
    while (stored < PASSWORD_LIST_NUMBERS && start < list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) break;  // a last stretch without ',' is not taken
        std::string number(list.substr(start, comma - start));
        // The C library's conversion; out-of-range text wraps to 32 bits.
        values[stored++] = static_cast<uint32_t>(std::strtoll(number.c_str(), nullptr, 10));
        start = comma + 1;
    }
    std::string text;
    PasswordScrambler::Decode(1, text, values);
    return text;
}
