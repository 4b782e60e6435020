// Passwords never travel or rest as plain text: they become a password list,
// twelve decimal numbers each followed by ',' (no blanks). For a password of
// n bytes (n at most 11) numbers 1..n+1 carry the scrambled bytes and the
// terminating NUL; the rest are random fillers from 1 to 255. Both programs
// must use the same scrambling constants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Numbers in a password list.
constexpr size_t PASSWORD_LIST_NUMBERS = 12;
// Longest password (in bytes) a password list can hold.
constexpr size_t MAX_PASSWORD_LIST_CHARS = PASSWORD_LIST_NUMBERS - 1;

class PasswordScrambler {
public:
    // Default scrambling constants.
    static constexpr uint32_t DEFAULT_MODULUS = 60491;
    static constexpr uint32_t DEFAULT_EXPONENT1 = 7;
    static constexpr uint32_t DEFAULT_EXPONENT2 = 5143;

    // Replaces the constants for the whole process (kind 1 scrambles with
    // exponent1 and unscrambles with exponent2, kind 2 the other way round).
    // Refused (false, nothing changed) unless the modulus lies in 267..65536
    // (every byte plus its position stays below it, and a product of two
    // remainders fits in 32 bits) and the exponents undo each other for
    // every value below 267.
    static bool SetConstants(uint32_t modulus, uint32_t exponent1, uint32_t exponent2);
    static void GetConstants(uint32_t& modulus, uint32_t& exponent1, uint32_t& exponent2);

    // base^exponent: starts with base and multiplies by base (exponent-1)
    // times, taking the remainder after each product; products wrap modulo
    // 2^32 first. An exponent of 1 or less returns base unreduced.
    static uint32_t ModPow(uint32_t base, uint32_t modulus, uint32_t exponent);

    // Scrambles text (bytes taken unsigned, up to the first NUL) into
    // values[0..count). False with nothing written for a kind other than 1
    // or 2, or when the text is count bytes or longer.
    static bool Encode(int kind, std::string_view text, uint32_t* values, size_t count);

    // Unscrambles twelve numbers into text: the bytes up to the first that
    // comes out 0 (all twelve when none does). False with text untouched for
    // a kind other than 1 or 2.
    static bool Decode(int kind, std::string& text, const uint32_t* values);
};

// Turns a password into its password list (kind 1). A password of 12 bytes
// or more can't be held: false and list emptied. The password is taken up to
// its first NUL.
bool EncodePasswordText(std::string_view password, std::string& list);

// Reads up to twelve numbers, each ended by ',', from list (a last number
// without ',' is not taken; missing numbers are 0) and unscrambles them
// (kind 1). A damaged list simply yields some other text.
std::string DecodePasswordText(std::string_view list);
