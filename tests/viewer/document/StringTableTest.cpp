#include "viewer/document/StringTable.h"

#include <gtest/gtest.h>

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
