// Base-64 codec.
#include <gtest/gtest.h>

#include "common/Base64.h"

namespace {

std::string Decoded(std::string_view text, long& n) {
    std::vector<uint8_t> out;
    n = Base64::Decode(text, out);
    return std::string(out.begin(), out.end());
}

}  // namespace

TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(Base64::Encode(plain), encoded) << plain;
        long n = 0;
        EXPECT_EQ(Decoded(encoded, n), plain) << encoded;
        EXPECT_EQ(n, long(std::string_view(plain).size())) << encoded;
    }
}

TEST(Base64, EveryByteValueRoundTrips) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    for (size_t cut : {size_t(256), size_t(255), size_t(254)}) {
        std::string data = all.substr(0, cut);
        std::string text = Base64::Encode(data);
        EXPECT_EQ(text.size() % 4, 0u);
        long n = 0;
        EXPECT_EQ(Decoded(text, n), data);
        EXPECT_EQ(n, long(cut));
    }
    EXPECT_EQ(Base64::Encode("\xFB\xFF"), "+/8=");
}

TEST(Base64, DecodeRefusesBadInput) {
    const char* bad[] = {
        "Zm9v!A==",  // character outside the alphabet
        "Zm9 v",     // blanks are not skipped
        "Zm9",       // incomplete group
        "Zm9vY",     // incomplete last group
        "Zg=",       // padding cut short
        "=Zg=",      // padding where data must be
        "Z===",      // only one data character
        "Zg=a",      // data after padding in one group
        "Zm9v-_==",  // URL-safe alphabet is not this one
    };
    for (const char* text : bad) {
        std::vector<uint8_t> out = {1, 2, 3};
        EXPECT_EQ(Base64::Decode(text, out), -1) << text;
        EXPECT_TRUE(out.empty()) << text;
    }
}

TEST(Base64, DecodeSkipsLineBreaksAndStopsAfterPadding) {
    long n = 0;
    EXPECT_EQ(Decoded("Zm9v\r\nYmFy\r\n", n), "foobar");
    EXPECT_EQ(n, 6);
    EXPECT_EQ(Decoded("Zm\n9\rv", n), "foo");
    EXPECT_EQ(n, 3);
    // Whatever follows a padded group is not read.
    EXPECT_EQ(Decoded("Zg==Zm9v", n), "f");
    EXPECT_EQ(n, 1);
    EXPECT_EQ(Decoded("Zm8=!!", n), "fo");
    EXPECT_EQ(n, 2);
    // Only line breaks: nothing.
    EXPECT_EQ(Decoded("\r\n", n), "");
    EXPECT_EQ(n, 0);
}
