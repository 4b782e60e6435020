/*
 * Checks the conversion between UTF-8 and CP932 and the lookup of the program folder. The
 * conversions are compared with known bytes, with damaged input and from several threads at once.
 * The folder tests change environment variables and the chosen variable name, which belong to the
 * whole process, so they set what they need first and clean up at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/Cp932.h"
#include "platform/ProgramFolder.h"

using namespace plat;

namespace {

TEST(Cp932, JapaneseTextRoundTrips) {
    const std::string utf8 = "複数の無停電電源 (UPS) を監視します。";
    std::string cp932 = Utf8ToCp932(utf8);
    // 15 two-byte characters and " (UPS) " in single bytes.
    EXPECT_EQ(cp932.size(), 15u * 2 + 7);
    EXPECT_EQ(cp932.substr(0, 2), "\x95\xA1");  // 複
    // Six two-byte characters, 複数の無停電, come before these, so they start at byte 12.
    EXPECT_EQ(cp932.substr(12, 4), "\x93\x64\x8C\xB9");  // 電源
    EXPECT_TRUE(IsCp932LeadByte(static_cast<unsigned char>(cp932[0])));
    EXPECT_EQ(Cp932ToUtf8(cp932), utf8);
}

TEST(Cp932, AsciiAndHalfWidthKanaPassThrough) {
    EXPECT_EQ(Utf8ToCp932("abc\\~"), "abc\\~");
    EXPECT_EQ(Utf8ToCp932("ｱ"), "\xB1");
    EXPECT_EQ(Cp932ToUtf8("\xB1"), "ｱ");
    EXPECT_EQ(Utf8ToCp932(""), "");
}

TEST(Cp932, UnconvertibleBecomesQuestionMark) {
    // The literal is split because a b right after \x80 would be read as another hex digit. The
    // four bytes of the emoji give one question mark, not four.
    EXPECT_EQ(Utf8ToCp932("a\xF0\x9F\x98\x80" "b"), "a?b");  // emoji: no CP932 form
    EXPECT_EQ(Utf8ToCp932("a\xFF" "b"), "a?b");              // not UTF-8
    EXPECT_EQ(Utf8ToCp932("a\xE6\x97"), "a?");               // cut off in the middle
    EXPECT_EQ(Cp932ToUtf8("a\x93"), "a?");                    // lead byte at the end
    EXPECT_EQ(Cp932ToUtf8("\x85\x40x"), "?x");                // unassigned pair
}

TEST(Cp932, ConvertsOnManyThreadsAtOnce) {
    const std::string utf8 = "無停電電源装置の監視";
    const std::string expected = Utf8ToCp932(utf8);
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so no lock is needed, and the sums are read after the
    // joins.
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i)
                if (Utf8ToCp932(utf8) != expected || Cp932ToUtf8(expected) != utf8)
                    bad[t]++;
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(bad, std::vector<int>(4, 0));
}

TEST(ProgramFolderTest, EnvironmentVariableWinsAndGetsTrailingSlash) {
    setenv("KELDA_HOME", "/srv/kelda", 1);
    EXPECT_EQ(GetProgramFolder(), "/srv/kelda/");
    setenv("KELDA_HOME", "/srv/kelda/", 1);
    EXPECT_EQ(GetProgramFolder(), "/srv/kelda/");

    std::string exe = GetExecutablePath();
    std::string exeFolder = exe.substr(0, exe.rfind('/') + 1);
    // An empty variable counts the same as an unset one: the folder of the executable is used.
    setenv("KELDA_HOME", "", 1);
    EXPECT_EQ(GetProgramFolder(), exeFolder);
    unsetenv("KELDA_HOME");
    EXPECT_EQ(GetProgramFolder(), exeFolder);
    // This ties the test to the name of its own binary; renaming the build target breaks it.
    EXPECT_EQ(GetExecutableName(), "test_platform_text");
    EXPECT_EQ(exeFolder + GetExecutableName(), exe);
}

TEST(ProgramFolderTest, VariableCanBeChosen) {
    setenv("KELDA_HOME", "/srv/kelda", 1);
    setenv("VELMO_HOME", "/srv/velmo", 1);
    SetProgramFolderVariable("VELMO_HOME");
    EXPECT_EQ(GetProgramFolder(), "/srv/velmo/");
    // The choice lasts beyond this call, so the usual name is put back for tests that run later in
    // the same process.
    SetProgramFolderVariable("KELDA_HOME");
    EXPECT_EQ(GetProgramFolder(), "/srv/kelda/");
    unsetenv("KELDA_HOME");
    unsetenv("VELMO_HOME");
}

}  // namespace
