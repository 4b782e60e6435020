// Password scrambler and password lists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "common/PasswordScrambler.h"

namespace {

constexpr uint32_t M = 60491;

// Reference power with 64-bit arithmetic (no wrap can happen below 2^16).
uint32_t RefPow(uint64_t base, uint32_t mod, uint32_t exp) {
    uint64_t r = 1;
    base %= mod;
    for (uint32_t i = 0; i < exp; ++i) r = r * base % mod;
    return static_cast<uint32_t>(r);
}

// The numbers of a list text, with a check of its form: digits, each ended by ','.
std::vector<long> Numbers(const std::string& list) {
    std::vector<long> out;
    size_t start = 0;
    while (start < list.size()) {
        size_t comma = list.find(',', start);
        EXPECT_NE(comma, std::string::npos) << list;
        if (comma == std::string::npos) break;
        std::string part = list.substr(start, comma - start);
        EXPECT_FALSE(part.empty()) << list;
        EXPECT_EQ(part.find_first_not_of("0123456789"), std::string::npos) << list;
        out.push_back(std::strtol(part.c_str(), nullptr, 10));
        start = comma + 1;
    }
    return out;
}

std::string Join(const std::vector<long>& numbers) {
    std::string s;
    for (long n : numbers) s += std::to_string(n) + ",";
    return s;
}

}  // namespace

TEST(PasswordScrambler, DefaultConstantsUndoEachOtherForEveryValue) {
    uint32_t m, e1, e2;
    PasswordScrambler::GetConstants(m, e1, e2);
    EXPECT_EQ(m, M);
    EXPECT_EQ(e1, 7u);
    EXPECT_EQ(e2, 5143u);
    // Products of two remainders must fit in 32 bits.
    EXPECT_LT(uint64_t(M - 1) * (M - 1), uint64_t(1) << 32);
    for (uint32_t v = 0; v <= 255 + MAX_PASSWORD_LIST_CHARS; ++v) {
        uint32_t s = PasswordScrambler::ModPow(v, M, 7);
        EXPECT_EQ(s, RefPow(v, M, 7)) << v;
        EXPECT_EQ(PasswordScrambler::ModPow(s, M, 5143), v) << v;
        EXPECT_EQ(PasswordScrambler::ModPow(PasswordScrambler::ModPow(v, M, 5143), M, 7), v) << v;
    }
}

TEST(PasswordScrambler, ModPowEdgeRules) {
    // Exponent 1 or less: the base unreduced.
    EXPECT_EQ(PasswordScrambler::ModPow(70000, M, 1), 70000u);
    EXPECT_EQ(PasswordScrambler::ModPow(70000, M, 0), 70000u);
    // A product wraps modulo 2^32 before the remainder is taken.
    uint32_t wrapped = static_cast<uint32_t>(uint64_t(100000) * 100000) % M;
    EXPECT_EQ(PasswordScrambler::ModPow(100000, M, 2), wrapped);
    EXPECT_NE(wrapped, RefPow(100000, M, 2));
}

TEST(PasswordScrambler, ModPowMatchesTheStepByStepProduct) {
    // The step-by-step form with its 32-bit wrap, as lists were always made.
    auto stepwise = [](uint32_t base, uint32_t mod, uint32_t exp) {
        uint32_t r = base;
        for (uint32_t i = 1; i < exp; ++i) r = (r * base) % mod;
        return r;
    };
    const uint32_t bases[] = {0, 1, 2, 255, 266, 60490, 60491, 60492, 65535, 65536, 70000, 4000000000u};
    const uint32_t moduli[] = {1, 2, 267, 60491, 65535, 65536, 65537};
    const uint32_t exponents[] = {2, 3, 7, 64, 5143, 6000};
    for (uint32_t base : bases)
        for (uint32_t mod : moduli)
            for (uint32_t exp : exponents)
                EXPECT_EQ(PasswordScrambler::ModPow(base, mod, exp), stepwise(base, mod, exp))
                    << base << "^" << exp << " mod " << mod;
}

TEST(PasswordList, RoundTripsAndDiffersEachTime) {
    const std::string passwords[] = {
        "",
        "a",
        "password",
        "abcdefghijk",                        // 11 bytes: the longest
        "\x83\x70\x83\x58",                   // two CP932 characters
        std::string("\x80\x81\xFE\xFF", 4),   // bytes from the upper half
    };
    for (const std::string& pw : passwords) {
        std::string a, b;
        ASSERT_TRUE(EncodePasswordText(pw, a)) << pw;
        ASSERT_TRUE(EncodePasswordText(pw, b)) << pw;
        EXPECT_EQ(Numbers(a).size(), PASSWORD_LIST_NUMBERS) << a;
        EXPECT_EQ(DecodePasswordText(a), pw);
        EXPECT_EQ(DecodePasswordText(b), pw);
        if (pw.size() < MAX_PASSWORD_LIST_CHARS) {
            EXPECT_NE(a, b) << "fillers should differ";
        }
    }
}

TEST(PasswordList, EveryUpperByteSurvivesAtEveryPosition) {
    for (int start = 0x80; start <= 0xFF; start += 11) {
        std::string pw;
        for (int c = start; c <= 0xFF && pw.size() < MAX_PASSWORD_LIST_CHARS; ++c) pw += static_cast<char>(c);
        std::string list;
        ASSERT_TRUE(EncodePasswordText(pw, list));
        EXPECT_EQ(DecodePasswordText(list), pw);
    }
    // Bytes taken unsigned: 0xFF at position 0 scrambles 255, not -1.
    uint32_t values[PASSWORD_LIST_NUMBERS];
    ASSERT_TRUE(PasswordScrambler::Encode(1, "\xFF", values, PASSWORD_LIST_NUMBERS));
    EXPECT_EQ(values[0], RefPow(255, M, 7));
    EXPECT_EQ(values[1], RefPow(1, M, 7));
}

TEST(PasswordList, EmptyPasswordLayout) {
    std::string list;
    ASSERT_TRUE(EncodePasswordText("", list));
    std::vector<long> n = Numbers(list);
    ASSERT_EQ(n.size(), PASSWORD_LIST_NUMBERS);
    EXPECT_EQ(n[0], long(PasswordScrambler::ModPow(0, M, 7)));
    for (size_t i = 1; i < n.size(); ++i) {
        EXPECT_GE(n[i], 1) << i;
        EXPECT_LE(n[i], 255) << i;
    }
    EXPECT_EQ(list, Join(n));  // no blanks, every number ended by ','
}

TEST(PasswordList, ElevenCharactersFillEveryNumber) {
    const std::string pw = "ABCDEFGHIJK";
    std::string list;
    ASSERT_TRUE(EncodePasswordText(pw, list));
    std::vector<long> n = Numbers(list);
    ASSERT_EQ(n.size(), PASSWORD_LIST_NUMBERS);
    for (size_t i = 0; i < pw.size(); ++i)
        EXPECT_EQ(n[i], long(RefPow(i + static_cast<unsigned char>(pw[i]), M, 7))) << i;
    EXPECT_EQ(n[11], long(RefPow(11, M, 7)));  // the NUL, no filler
}

TEST(PasswordList, TwelveOrMoreCharactersAreRefused) {
    for (const char* pw : {"ABCDEFGHIJKL", "fifteen-chars!!"}) {
        std::string list = "stale";
        EXPECT_FALSE(EncodePasswordText(pw, list)) << pw;
        EXPECT_TRUE(list.empty()) << pw;
    }
    uint32_t values[PASSWORD_LIST_NUMBERS];
    for (uint32_t& v : values) v = 0xDEAD;
    EXPECT_FALSE(PasswordScrambler::Encode(1, "ABCDEFGHIJKL", values, PASSWORD_LIST_NUMBERS));
    for (uint32_t v : values) EXPECT_EQ(v, 0xDEADu);
}

TEST(PasswordList, KindsOtherThanOneAndTwoAreRefused) {
    uint32_t values[PASSWORD_LIST_NUMBERS] = {};
    EXPECT_FALSE(PasswordScrambler::Encode(0, "x", values, PASSWORD_LIST_NUMBERS));
    EXPECT_FALSE(PasswordScrambler::Encode(3, "x", values, PASSWORD_LIST_NUMBERS));
    std::string text = "untouched";
    EXPECT_FALSE(PasswordScrambler::Decode(3, text, values));
    EXPECT_EQ(text, "untouched");

    // Kind 2 uses the exponents the other way round.
    ASSERT_TRUE(PasswordScrambler::Encode(2, "pw", values, PASSWORD_LIST_NUMBERS));
    EXPECT_EQ(values[0], RefPow('p', M, 5143));
    ASSERT_TRUE(PasswordScrambler::Decode(2, text, values));
    EXPECT_EQ(text, "pw");
}

TEST(PasswordList, DecodeReadsAtMostTwelveCommaEndedNumbers) {
    std::string list;
    ASSERT_TRUE(EncodePasswordText("secret", list));

    // Further numbers are ignored.
    EXPECT_EQ(DecodePasswordText(list + "17,4242,9,"), "secret");

    // Without the last ',' only eleven numbers are read; the twelfth is 0.
    std::string full;
    ASSERT_TRUE(EncodePasswordText("ABCDEFGHIJK", full));
    std::string cut = full.substr(0, full.size() - 1);
    // Position 11 then unscrambles 0 to 0 - 11, one byte: 0xF5.
    EXPECT_EQ(DecodePasswordText(cut), std::string("ABCDEFGHIJK\xF5"));

    // Empty text, or no ',' at all: the empty password.
    EXPECT_EQ(DecodePasswordText(""), "");
    EXPECT_EQ(DecodePasswordText("12345"), "");
    // Damaged lists decode to something, never past twelve bytes.
    EXPECT_LE(DecodePasswordText("x,,99999999999999999999,-7,1,2,3,4,5,6,7,8,9,").size(), PASSWORD_LIST_NUMBERS);
}

TEST(PasswordScrambler, ConstantsAreCheckedSettings) {
    EXPECT_FALSE(PasswordScrambler::SetConstants(266, 7, 5143));    // too small
    EXPECT_FALSE(PasswordScrambler::SetConstants(70000, 7, 5143));  // products overflow
    EXPECT_FALSE(PasswordScrambler::SetConstants(M, 7, 5000));      // don't undo each other

    // Another working set: 323 = 17 * 19, 5 * 29 = 145 = 1 mod 144.
    ASSERT_TRUE(PasswordScrambler::SetConstants(323, 5, 29));
    std::string list;
    ASSERT_TRUE(EncodePasswordText("\xFFz", list));
    EXPECT_EQ(Numbers(list)[0], long(RefPow(255, 323, 5)));
    EXPECT_EQ(DecodePasswordText(list), "\xFFz");

    ASSERT_TRUE(PasswordScrambler::SetConstants(PasswordScrambler::DEFAULT_MODULUS,
                                                PasswordScrambler::DEFAULT_EXPONENT1,
                                                PasswordScrambler::DEFAULT_EXPONENT2));
    uint32_t m, e1, e2;
    PasswordScrambler::GetConstants(m, e1, e2);
    EXPECT_EQ(m, M);
}
