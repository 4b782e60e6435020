/*
 * Checks how numeric codes and status words become Japanese texts, and how the definition files
 * behind some of those texts are read. The code under test returns CP932, so expected values are
 * written in UTF-8 and U and S convert at the border. Recorder objects take the place of the
 * message log and the message box, so a test can count what was logged against what was shown.
 * File-based cases write their own small file into a temporary folder, while the last two tests
 * read the real files from the resources folder. Out parameters are usually preset to values no
 * row expects, so an unwritten one is noticed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/AgentCodes.h"
#include "common/AgentKinds.h"
#include "common/Protocol.h"
#include "common/StatusBits.h"
#include "platform/Cp932.h"
#include "platform/TempFolder.h"
#include "viewer/document/CommCodes.h"
#include "viewer/document/DefinitionFile.h"
#include "viewer/document/ResultTexts.h"
#include "viewer/document/SocketErrors.h"
#include "viewer/document/TextLookup.h"
#include "viewer/document/TreeNode.h"
#include "viewer/document/Recorders.h"

namespace {

std::string U(const std::string& cp932) { return plat::Cp932ToUtf8(cp932); }
std::string S(const std::string& utf8) { return plat::Utf8ToCp932(utf8); }

// Converts entry by entry, keeping order and duplicates, because the status tests compare both.
std::vector<std::string> Utf8(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    for (const std::string& t : texts) out.push_back(U(t));
    return out;
}

}  // namespace

// ---- Collector results ----

TEST(ResultTexts, CollectorResultsHaveTheirTexts) {
    // One row per result code: the string table id and the text it leads to. Codes without a text
    // of their own, 0 included, share id 61522, so the caller gets a generic error text and not an
    // empty one.
    struct Case {
        int32_t code;
        uint32_t id;
        const char* text;
    } cases[] = {
        {proto::RC_BAD_LOGON, 61564, "ユーザ名、或いはパスワードが不正です。"},
        {proto::RC_NOT_ACKNOWLEDGED, 61576, "まだACKEDされていません。"},
        {proto::RC_DUPLICATE_NAME, 61575, "同じ名前が既に登録されています。"},
        {proto::RC_SCAN_BUSY, 62547, "別のユーザがUPSエージェントの検索中です。しばらく後に再実行してください。"},
        {proto::RC_BAD_ARGUMENT, 62597, "無効なコマンドの引数です。"},
        // No text of their own.
        {proto::RC_IP_REFUSED, 61522, "エラー"},
        {proto::RC_ROOT_USER, 61522, "エラー"},
        {proto::RC_E_FAIL, 61522, "エラー"},
        {proto::RC_ALREADY_ACKNOWLEDGED, 61522, "エラー"},
        {0, 61522, "エラー"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CResultTexts::GetErrorStringId(c.code), c.id) << std::hex << c.code;
        // 0 is not the id of any row, so the check below proves that GetErrorText wrote the id
        // itself and agrees with GetErrorStringId.
        uint32_t id = 0;
        EXPECT_EQ(U(CResultTexts::GetErrorText(c.code, &id)), c.text) << std::hex << c.code;
        EXPECT_EQ(id, c.id);
    }
}

// The last argument of ShowError decides about the message box only; the log gets an entry either
// way. Two calls, one with false and one with true, therefore give two log entries and one box.
TEST(ResultTexts, ShowErrorLogsAndShowsWhenAsked) {
    MessageLogRecorder log;
    MessageBoxRecorder box;
    // The recorders are handed over as pointers and declared first, so they outlive the object
    // that writes to them.
    CResultTexts texts("", &log, &box);
    // The third argument is CP932 like the texts and ends up as the second text of the log entry;
    // the id before it becomes the entry's upsId.
    texts.ShowError(proto::RC_BAD_LOGON, 0, S("管理者"), false);
    texts.ShowError(proto::RC_NO_RIGHT, 0x02000005, "", true);
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_EQ(log.entries[0].level, MSG_LEVEL_ERROR);
    EXPECT_EQ(U(log.entries[0].text), "ユーザ名、或いはパスワードが不正です。");
    EXPECT_EQ(U(log.entries[0].secondText), "管理者");
    EXPECT_EQ(log.entries[1].upsId, 0x02000005u);
    ASSERT_EQ(box.shown.size(), 1u);
    EXPECT_EQ(U(box.shown[0].text), "アクセス権がありません。");
}

// ---- Transport codes ----

TEST(ResultTexts, CommCodesHaveTextsAndLevels) {
    // A code without a text gives false and an empty text, yet the level is still set to 10. Of
    // the rows here only 0x9000, the reconnection, has level 0.
    struct Case {
        int code;
        bool found;
        const char* text;  // null: a system text, not checked word for word
        int level;
    } cases[] = {
        {COMM_TIMEOUT, true, "通信タイムアウト", 10},
        {256, true, "エラー", 10},
        {COMM_CANCELLED, true, "エラー", 10},
        {4097, true, "エラー", 10},
        {COMM_SOCKET_FAILED, true, "エラー", 10},
        {4102, true, "エラー", 10},
        {COMM_INCOMPLETE, true, "エラー", 10},
        {COMM_BAD_PARAMETER, true, "エラー", 10},
        {COMM_CONNECT_FAILED, true, "データ収集との接続に失敗しました。", 10},
        {COMM_SEND_FAILED, true, "送信エラー", 10},
        {COMM_RECV_FAILED, true, "受信エラー", 10},
        {COMM_FRAME_SIZE, true, "受信エラー", 10},
        {COMM_BAD_HOST, true, "指定された接続先名が正しくありません。", 10},
        {COMM_AGENT_ERROR, true, "UPSMANコマンドが正しくありません。", 10},
        {0x8000, true, "UPS型式未定義", 10},
        {0x9000, true, "再接続しました", 0},
        {0x9001, true, "データ収集との通信が切断されています。", 10},
        {10054, true, nullptr, 10},  // connection reset
        {10061, true, nullptr, 10},  // connection refused
        {0, false, "", 10},
        {10999, false, "", 10},      // no such socket error
        {proto::RC_BAD_LOGON, false, "", 10},
        {99999, false, "", 10},
    };
    for (const Case& c : cases) {
        // Presets that must be overwritten: "old" has to become empty even for codes that are not
        // found, and id 1 has to become 0 for system texts.
        std::string text = "old";
        uint32_t id = 1;
        int level = -1;
        EXPECT_EQ(CResultTexts::GetCommText(c.code, text, &id, &level), c.found) << c.code;
        EXPECT_EQ(level, c.level) << c.code;
        if (c.text) {
            EXPECT_EQ(U(text), c.text) << c.code;
        } else {
            // The wording comes from the system, so only its form is checked: not empty, a single
            // line, at most 255 bytes, and id 0 because it has no entry in the string table.
            EXPECT_FALSE(text.empty()) << c.code;
            EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
            EXPECT_LE(text.size(), 255u);
            EXPECT_EQ(id, 0u);
        }
    }
}

// ReportCommError logs each code that has a text, but of the codes tried here only the connection
// reset also opens a box. ShowCommError is the call that shows a box for an ordinary failure such
// as a send error.
TEST(ResultTexts, ResetConnectionIsLoggedAndShownOnce) {
    MessageLogRecorder log;
    MessageBoxRecorder box;
    CResultTexts texts("", &log, &box);
    texts.ReportCommError(0);
    texts.ReportCommError(99999);  // no text: nothing
    EXPECT_TRUE(log.entries.empty());
    texts.ReportCommError(COMM_TIMEOUT);
    ASSERT_EQ(log.entries.size(), 1u);
    EXPECT_EQ(U(log.entries[0].text), "通信タイムアウト");
    EXPECT_EQ(log.entries[0].upsId, 0u);
    EXPECT_TRUE(box.shown.empty());
    texts.ReportCommError(WSA_ECONNRESET);
    ASSERT_EQ(log.entries.size(), 2u);
    ASSERT_EQ(box.shown.size(), 1u);
    // Log and box get the same text, compared here as raw CP932 bytes.
    EXPECT_EQ(box.shown[0].text, log.entries[1].text);
    texts.ReportCommError(0x9000);
    // Level 0 from the code table arrives in the log as an information entry. The box count
    // checked next is still 1, so the reconnection was not shown.
    EXPECT_EQ(log.entries.back().level, MSG_LEVEL_INFO);

    // The result tells whether there was anything to show: code 0 gives false and leaves the box
    // count alone.
    EXPECT_FALSE(texts.ShowCommError(0));
    EXPECT_EQ(box.shown.size(), 1u);
    EXPECT_TRUE(texts.ShowCommError(COMM_SEND_FAILED));
    ASSERT_EQ(box.shown.size(), 2u);
    EXPECT_EQ(U(box.shown[1].text), "送信エラー");
}

// The mapping is not one to one. EPIPE and ECONNRESET both become 10054, and the way back gives
// ECONNRESET. An errno without a Winsock counterpart passes through unchanged, whereas an unknown
// Winsock number becomes 0.
TEST(SocketErrors, ErrnoAndWinsockNumbersMapBothWays) {
    EXPECT_EQ(WinsockErrorFromErrno(ECONNRESET), 10054);
    EXPECT_EQ(WinsockErrorFromErrno(ECONNREFUSED), 10061);
    EXPECT_EQ(WinsockErrorFromErrno(ETIMEDOUT), 10060);
    EXPECT_EQ(WinsockErrorFromErrno(EPIPE), 10054);
    EXPECT_EQ(WinsockErrorFromErrno(ENOENT), ENOENT);
    EXPECT_EQ(ErrnoFromWinsockError(10054), ECONNRESET);
    EXPECT_EQ(ErrnoFromWinsockError(10035), EWOULDBLOCK);
    EXPECT_EQ(ErrnoFromWinsockError(10999), 0);
    std::string text;
    EXPECT_TRUE(GetSystemErrorText(ENOENT, text));
    EXPECT_FALSE(text.empty());
    // The third argument limits the length of the text in bytes.
    EXPECT_TRUE(GetSystemErrorText(10060, text, 4));
    EXPECT_LE(text.size(), 4u);
    EXPECT_FALSE(GetSystemErrorText(-5, text));
}

// ---- messages.def ----

TEST(ResultTexts, AgentMessagesWithoutMessagesDef) {
    // Nothing is written into the folder, so the path names a file that does not exist and each
    // lookup has to use the fallback text, which ends in the code as unpadded hex: 0x4001 gives
    // "[0x4001]".
    TempFolder dir;
    CResultTexts texts(dir.File("messages.def"), nullptr, nullptr);
    std::string text;
    // 77 shows whether the level was written. A known kind sets it to 0 without a file; the
    // unknown kind 3 returns false and leaves it at 77, although the fallback text is filled in
    // all the same.
    int level = 77;
    EXPECT_TRUE(texts.GetAgentMessage(AGENT_MSG_UPS_AGENT, 5, text, level));
    EXPECT_EQ(U(text), "失敗しました。 [0x5]");
    EXPECT_EQ(level, 0);
    EXPECT_TRUE(texts.GetAgentMessage(AGENT_MSG_SEQUENCE, 0x4001, text, level));
    EXPECT_EQ(U(text), "失敗しました。 [0x4001]");
    level = 77;
    EXPECT_FALSE(texts.GetAgentMessage(3, 5, text, level));
    EXPECT_EQ(U(text), "失敗しました。 [0x5]");
    EXPECT_EQ(level, 77);
}

TEST(ResultTexts, AgentMessagesFromMessagesDef) {
    TempFolder dir;
    // In each section "m" plus the decimal code holds the text, "l" plus the code its level, and
    // "ldefault" the level for codes without one. The second section has no ldefault, so its
    // messages get level 0.
    dir.Write("messages.def", S("[upsagentmsg]\r\n"
                                "ldefault=10\r\n"
                                "m5=電源投入に失敗しました\r\n"
                                "l16=1\r\n"
                                "m16=タイムアウト\r\n"
                                "m-1=不明なUPS\r\n"
                                "m7=\r\n"
                                "[SEQUENCE_CMD_MSG]\r\n"
                                "m13=通信できません\r\n"));
    CResultTexts texts(dir.File("messages.def"), nullptr, nullptr);
    // Kind 1 reads the first section and kind 2 the second, with no search across them: code 13
    // has a text only for kind 2. Code 16 takes level 1 from l16 over the default 10. Code 7 falls
    // back in its text but keeps the section's default level. Code -1 is looked up as "m-1" but
    // printed as 0xffffffff in the fallback.
    struct Case {
        int kind;
        int code;
        const char* text;
        int level;
    } cases[] = {
        {1, 5, "電源投入に失敗しました", 10},
        {1, 16, "タイムアウト", 1},
        {1, -1, "不明なUPS", 10},
        {1, 7, "失敗しました。 [0x7]", 10},      // empty text: the fallback
        {1, 13, "失敗しました。 [0xd]", 10},     // only in the other section
        {2, 13, "通信できません", 0},
        {2, 5, "失敗しました。 [0x5]", 0},
        {2, -1, "失敗しました。 [0xffffffff]", 0},
    };
    for (const Case& c : cases) {
        std::string text;
        int level = -5;
        EXPECT_TRUE(texts.GetAgentMessage(c.kind, c.code, text, level));
        EXPECT_EQ(U(text), c.text) << c.kind << "/" << c.code;
        EXPECT_EQ(level, c.level) << c.kind << "/" << c.code;
    }
}

// ---- Item titles and status texts ----

TEST(TextLookup, ItemTitles) {
    struct Case {
        int32_t code;
        const char* title;  // null: none
    } cases[] = {
        {DATA_INPUT_VOLTAGE, "入力電圧"}, {DATA_AMBIENT_AVERAGE, "周温平均値"}, {DATA_NAME, "名前"},
        {DATA_STATUS, "状態"}, {DATA_AGENT_VERSION, "UPSｴｰｼﾞｪﾝﾄ版数"}, {DATA_UPDATE_TIME, "時間"},
        {DATA_MANUFACTURER, "UPS製造業者"}, {12, nullptr}, {19, nullptr}, {DATA_AGENT_KIND, nullptr},
        {DATA_IP_ADDRESS, nullptr}, {28, nullptr}, {0, nullptr}, {32, nullptr}, {-1, nullptr},
    };
    for (const Case& c : cases) {
        // A code without a title must clear the old string as well as return false, so a caller
        // reusing the variable does not show the previous title.
        std::string title = "old";
        EXPECT_EQ(CTextLookup::GetItemTitle(c.code, title), c.title != nullptr) << c.code;
        EXPECT_EQ(U(title), c.title ? c.title : "") << c.code;
    }
}

TEST(TextLookup, StatusAndFailureTexts) {
    using V = std::vector<std::string>;
    // The two lists differ only for ST_NORMAL, which reads as a state in one and as a recovery in
    // the other. Word 0 gives the unspecified error, but a word of unlisted bits alone gives no
    // text at all. The card fault text appears when that bit is alone and gives way to the battery
    // text. Two bits with the same text give it twice.
    struct Case {
        uint32_t word;
        V status;
        V failure;
    } cases[] = {
        {0, {"特定できないエラー"}, {"特定できないエラー"}},
        {ST_NORMAL, {"正常"}, {"正常復帰"}},
        {ST_CARD_FAULT, {"故障"}, {"故障"}},
        {ST_CARD_FAULT | ST_ON_BATTERY, {"バックアップ中"}, {"バックアップ中"}},
        {ST_NORMAL | ST_ON_BATTERY, {"正常", "バックアップ中"}, {"正常復帰", "バックアップ中"}},
        {ST_MAINS_RESTORED | ST_POWER_RESTORED, {"商用電源復旧", "商用電源復旧"}, {"商用電源復旧", "商用電源復旧"}},
        // The order of the list, not of the bits.
        {ST_AGENT_LOST | ST_UPS_LOST | ST_AGENT_RESTART | ST_BUCK,
         {"通信断（UPS）", "通信異常(UPSｴｰｼﾞｪﾝﾄ)", "降圧中", "UPSｴｰｼﾞｪﾝﾄ再起動"},
         {"通信断（UPS）", "通信異常(UPSｴｰｼﾞｪﾝﾄ)", "降圧中", "UPSｴｰｼﾞｪﾝﾄ再起動"}},
        {ST_UNKNOWN | ST_INTERNAL_ERROR | ST_BYPASS | ST_NO_SOURCE | ST_BOOST,
         {"未収集", "エラー（Socket失敗etc..）", "バイパス運転", "供給源なし", "昇圧中"},
         {"未収集", "エラー（Socket失敗etc..）", "バイパス運転", "供給源なし", "昇圧中"}},
        {0x00800000 | 0x40000000 | 0x80000000, {}, {}},
        {ST_OVERLOAD | ST_BATTERY_TEST_OK, {"過負荷", "バッテリテストOK"}, {"過負荷", "バッテリテストOK"}},
    };
    for (const Case& c : cases) {
        // GetStatusTexts appends to the list it is given, so "kept" must still come first; a
        // caller that wants only the new texts has to pass an empty list.
        V status{"kept"};
        V failure;
        EXPECT_TRUE(CTextLookup::GetStatusTexts(c.word, status));
        EXPECT_TRUE(CTextLookup::GetFailureTexts(c.word, failure));
        V expectedStatus{"kept"};
        expectedStatus.insert(expectedStatus.end(), c.status.begin(), c.status.end());
        EXPECT_EQ(Utf8(status), expectedStatus) << std::hex << c.word;
        EXPECT_EQ(Utf8(failure), c.failure) << std::hex << c.word;
    }
}

TEST(TextLookup, HasCapabilityLooksAtDirectChildrenOfAGroup) {
    // The tree is one chain: root, group, sub, ups, pc. Only ups and pc get capabilities, so a
    // true answer for a group can only come from a child.
    CGroupNode root(ROOT_GROUP_ID, 0, 0);
    auto* group = new CGroupNode(0x01000002, 0, 0);
    auto* sub = new CGroupNode(0x01000003, 0, 0);
    auto* ups = new CUpsNode(0, 0x02000001, 0);
    auto* pc = new CPcNode(0, 0, 0x03000001);
    ASSERT_TRUE(root.AddChild(group));
    ASSERT_TRUE(group->AddChild(sub));
    ASSERT_TRUE(sub->AddChild(ups));
    ASSERT_TRUE(ups->AddChild(pc));
    ups->SetCapabilities(CAP_SHUTDOWN | CAP_SCHEDULE);
    pc->SetCapabilities(CAP_PING);
    EXPECT_TRUE(HasCapability(ups, CAP_SHUTDOWN));
    // One matching bit is enough: ups has the schedule bit but not the power-on bit, and the
    // combined mask still gives true.
    EXPECT_TRUE(HasCapability(ups, CAP_POWER_ON | CAP_SCHEDULE));
    EXPECT_FALSE(HasCapability(ups, CAP_POWER_ON));
    EXPECT_TRUE(HasCapability(pc, CAP_PING));
    EXPECT_TRUE(HasCapability(sub, CAP_SHUTDOWN));
    EXPECT_FALSE(HasCapability(group, CAP_SHUTDOWN));  // sub-groups are not looked into
    EXPECT_FALSE(HasCapability(nullptr, CAP_SHUTDOWN));
}

// ---- Velmodef.ini ----

TEST(DefinitionFile, MissingOrEmptyFileGivesEmptyLists) {
    TempFolder dir;
    dir.Write("empty.ini", "");
    // A missing file, an empty file and an empty path must all behave alike: counts of 0 and
    // failed lookups, with no error to handle.
    for (const std::string& path : {dir.File("missing.ini"), dir.File("empty.ini"), std::string()}) {
        CDefinitionFile def(path);
        EXPECT_EQ(def.GetAgentTypeCount(), 0);
        EXPECT_EQ(def.GetPcKindCount(), 0);
        std::string name = "old";
        // The two name lookups fail differently: the agent type name is cleared, while the PC kind
        // name becomes a displayable "unknown" text.
        EXPECT_FALSE(def.GetAgentTypeName(AGENT_UPSMAN, name));
        EXPECT_EQ(name, "");
        EXPECT_FALSE(def.GetPcKindName(1, name));
        EXPECT_EQ(U(name), "不明");
        int kind = 0;
        EXPECT_FALSE(def.GetAgentType(1, name, kind));
    }
}

TEST(DefinitionFile, ListsAndNames) {
    TempFolder dir;
    // Entry n is spread over numbered keys: the name, the kind under K and, for PCs, the offered
    // flag under A. "num" is an upper limit for n.
    dir.Write("Velmodef.ini", S("[UPS_AGENT_LIST]\r\n"
                                "num=5\r\n"
                                "UPSAGENT1=UPSMAN\r\n"
                                "UPSAGENTK1=1\r\n"
                                "UPSAGENT2=\r\n"  // empty: skipped
                                "UPSAGENTK2=2\r\n"
                                "UPSAGENT3=SNMP標準\r\n"
                                "UPSAGENTK3=3\r\n"
                                "UPSAGENT4=SNMP別名\r\n"
                                "UPSAGENTK4=3\r\n"
                                "UPSAGENT9=beyond num\r\n"
                                "UPSAGENTK9=4\r\n"
                                "[PC_LIST]\r\n"
                                "num=2\r\n"
                                "PC1=コンピュータ\r\n"
                                "PCK1=1\r\n"
                                "PCA1=1\r\n"
                                "PC2=その他\r\n"
                                "PCK2=2\r\n"));
    CDefinitionFile def(dir.File("Velmodef.ini"));
    // The count is the highest entry number present within num, not the number of usable entries:
    // entry 2 has no name but still counts, and entry 9 lies beyond the limit. Callers looping
    // from 1 to the count must therefore expect GetAgentType to fail for some n.
    EXPECT_EQ(def.GetAgentTypeCount(), 4);  // num 5, but no entry 5
    std::string name;
    int kind = -1;
    ASSERT_TRUE(def.GetAgentType(1, name, kind));
    EXPECT_EQ(name, "UPSMAN");
    EXPECT_EQ(kind, 1);
    EXPECT_FALSE(def.GetAgentType(2, name, kind));
    EXPECT_FALSE(def.GetAgentType(5, name, kind));
    EXPECT_TRUE(def.GetAgentTypeName(AGENT_SNMP_UPSMIB, name));
    EXPECT_EQ(U(name), "SNMP標準");  // the first entry of the kind
    EXPECT_FALSE(def.GetAgentTypeName(AGENT_SNMP_PRIVATE, name));  // its entry has no name
    EXPECT_FALSE(def.GetAgentTypeName(AGENT_SNMP_318, name));      // beyond num
    EXPECT_EQ(name, "");

    EXPECT_EQ(def.GetPcKindCount(), 2);
    // PC entry 2 has no PCA2 key, so offered must change from -1 to 0.
    int offered = -1;
    ASSERT_TRUE(def.GetPcKind(2, name, kind, offered));
    EXPECT_EQ(U(name), "その他");
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(offered, 0);
    EXPECT_TRUE(def.GetPcKindName(1, name));
    EXPECT_EQ(U(name), "コンピュータ");
    EXPECT_FALSE(def.GetPcKindName(3, name));
    EXPECT_EQ(U(name), "不明");
}

// The count comes from the entries found, so num=2000000000 with only entry 2 gives 2 and name
// lookups stay short. A negative num gives 0 even though PC1 exists.
TEST(DefinitionFile, HugeCountIsBoundedByTheEntries) {
    TempFolder dir;
    dir.Write("Velmodef.ini", "[UPS_AGENT_LIST]\nnum=2000000000\nUPSAGENT2=x\nUPSAGENTK2=4\n"
                              "[PC_LIST]\nnum=-3\nPC1=y\nPCK1=1\n");
    CDefinitionFile def(dir.File("Velmodef.ini"));
    EXPECT_EQ(def.GetAgentTypeCount(), 2);
    EXPECT_EQ(def.GetPcKindCount(), 0);
    std::string name;
    EXPECT_FALSE(def.GetAgentTypeName(1, name));  // finishes at once
    EXPECT_TRUE(def.GetAgentTypeName(4, name));
    EXPECT_EQ(name, "x");
}

// ---- The files installed with the system ----

namespace {

const std::string kResources = std::string(KELDA_TEST_DATA) + "/../../resources/";

// Binary mode keeps CR and LF as they are in the file; text mode could translate them and make the
// line end check meaningless. An unopened file gives an empty string, which the caller treats as a
// failure.
std::string ReadBytes(const std::string& path) {
    std::string bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return bytes;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    fclose(f);
    return bytes;
}

// Shift_JIS text with CR LF line ends only.
void ExpectInstalledTextFile(const std::string& path) {
    const std::string bytes = ReadBytes(path);
    // ASSERT leaves only this helper, so the calling test still goes on after a failure here.
    ASSERT_FALSE(bytes.empty()) << path;
    // Bytes that are not valid CP932 would not survive the way to UTF-8 and back unchanged.
    EXPECT_EQ(plat::Utf8ToCp932(plat::Cp932ToUtf8(bytes)), bytes) << path;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Skips the trail byte with its lead byte. A trail byte can itself lie in the lead byte
        // range, and taking it for one would skip the character after it, possibly a CR.
        if (plat::IsCp932LeadByte(static_cast<unsigned char>(bytes[i]))) {
            ++i;
            continue;
        }
        // Both directions are needed: this branch finds an LF without CR, the other a CR without
        // LF. The index tests come first so that neither reads outside the string at the start or
        // end.
        if (bytes[i] == '\n') {
            EXPECT_TRUE(i > 0 && bytes[i - 1] == '\r') << path << " at " << i;
        } else if (bytes[i] == '\r') {
            EXPECT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n') << path << " at " << i;
        }
    }
}

}  // namespace

TEST(InstalledFiles, DefinitionFileListsEveryAgentKindAndBothDeviceKinds) {
    ExpectInstalledTextFile(kResources + "Velmodef.ini");
    CDefinitionFile def(kResources + "Velmodef.ini");
    // With exactly four entries and a name required for each of four kinds, no kind can be missing
    // or listed twice.
    ASSERT_EQ(def.GetAgentTypeCount(), 4);
    for (int kind : {AGENT_UPSMAN, AGENT_SNMP_PRIVATE, AGENT_SNMP_UPSMIB, AGENT_SNMP_318}) {
        std::string name;
        EXPECT_TRUE(def.GetAgentTypeName(kind, name)) << kind;
        EXPECT_FALSE(name.empty());
    }
    ASSERT_EQ(def.GetPcKindCount(), 2);
    for (int n = 1; n <= 2; ++n) {
        std::string name;
        int kind = 0;
        int offered = 0;
        ASSERT_TRUE(def.GetPcKind(n, name, kind, offered));
        // The order in the file matters here: entry n must hold kind n.
        EXPECT_EQ(kind, n);  // 1 with an address, 2 without
        EXPECT_NE(offered, 0);
    }
}

TEST(InstalledFiles, MessagesDefHasTextsForTheReportedCodes) {
    ExpectInstalledTextFile(kResources + "messages.def");
    // Null recorders are enough because GetAgentMessage only looks up texts.
    CResultTexts texts(kResources + "messages.def", nullptr, nullptr);
    // The fallback without its code suffix, kept in CP932 because it is compared with unconverted
    // results.
    const std::string fallback = S("失敗しました。");
    // Results of shutdown and power-on that the collector passes on.
    for (int code : {-1, COMM_TIMEOUT, COMM_CANCELLED, COMM_SOCKET_FAILED, COMM_CONNECT_FAILED, COMM_SEND_FAILED,
                     COMM_RECV_FAILED, COMM_INCOMPLETE, COMM_BAD_HOST, COMM_BAD_PARAMETER, COMM_AGENT_ERROR + 1,
                     COMM_AGENT_ERROR + 4, COMM_AGENT_ERROR + 5, AGENT_NOT_SUPPORTED}) {
        std::string text;
        int level = -1;
        ASSERT_TRUE(texts.GetAgentMessage(AGENT_MSG_UPS_AGENT, code, text, level));
        // GetAgentMessage returns true for the fallback too, so a missing entry shows only in the
        // text. rfind with position 0 tests the start alone: it gives 0 when the text begins with
        // the fallback and npos otherwise.
        EXPECT_NE(text.rfind(fallback, 0), 0u) << code;
        EXPECT_EQ(level, MSG_LEVEL_ERROR) << code;
    }
    // Details of the schedule transfer to the agents.
    for (int code : {proto::XFER_AGENT_START_FAILED, proto::XFER_CANCELLED, proto::XFER_AGENT_FAILED,
                     proto::XFER_NO_PROGRESS, proto::XFER_NO_AGENT_COMM, proto::XFER_NOT_SUPPORTED}) {
        std::string text;
        int level = -1;
        ASSERT_TRUE(texts.GetAgentMessage(AGENT_MSG_SEQUENCE, code, text, level));
        EXPECT_NE(text.rfind(fallback, 0), 0u) << code;
        // A section without a default level would give 0, so this also checks that the installed
        // file sets levels for these codes.
        EXPECT_EQ(level, MSG_LEVEL_ERROR) << code;
    }
}
