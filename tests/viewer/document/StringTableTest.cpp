#include "viewer/document/StringTable.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "platform/Cp932.h"

TEST(StringTable, TextsByIdWithLineBreaks) {
    EXPECT_EQ(LoadStringUtf8(61522), "エラー");
    EXPECT_EQ(LoadStringUtf8(61447),
              "データ収集に接続できませんでした。\nログイン先、ユーザ名、パスワードを確認してください。");
    EXPECT_EQ(LoadStringCp932(61522), plat::Utf8ToCp932("エラー"));
}

TEST(StringTable, UnknownIdIsEmpty) {
    EXPECT_TRUE(LoadStringUtf8(1).empty());
    EXPECT_TRUE(LoadStringCp932(0xFFFFFFFF).empty());
}

// Texts are added on several branches at once: an id given twice would
// silently show one of them for the other.
TEST(StringTable, EveryIdIsGivenOnce) {
    std::ifstream file(std::string(KELDA_RESOURCES) + "/velmo-strings.txt");
    ASSERT_TRUE(file);
    std::map<unsigned long, int> seen;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#' || line.find('\t') == std::string::npos) continue;
        ++seen[std::stoul(line.substr(0, line.find('\t')))];
    }
    ASSERT_GT(seen.size(), 100u);
    for (const auto& [id, count] : seen) EXPECT_EQ(count, 1) << id;
}
