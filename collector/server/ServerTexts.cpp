/*
 * Turns the UTF-8 literals into CP932 once, when ServerText is first called, and answers each
 * lookup by id from that map. Callers get a reference into static storage, so they need not copy
 * the text.
 */
#include "collector/server/ServerTexts.h"

#include <map>

#include "platform/Cp932.h"

namespace {

struct TextEntry {
    int id;
    const char* utf8;
};

constexpr TextEntry kTexts[] = {
    {IDS_LOGON, "ﾕｰｻﾞﾛｸﾞｲﾝ ﾕｰｻﾞ名："},
    {IDS_LOGOFF, "ﾕｰｻﾞﾛｸﾞｵﾌ ﾕｰｻﾞ名："},
    {IDS_SESSION_TIMEOUT, "タイムアウト ﾕｰｻﾞとの接続を切断します ﾕｰｻﾞ名："},
    {IDS_RECV_ERROR, "ソケット受信エラー(ｸﾗｲｱﾝﾄ⇔ｻｰﾊﾞ) ﾕｰｻﾞ名："},
    {IDS_SOCKET_ERROR, "ソケットエラー(ｸﾗｲｱﾝﾄ⇔ｻｰﾊﾞ) ﾕｰｻﾞ名："},
    {IDS_BAD_COMMAND, "不正なコマンドです。"},
    {IDS_COMMAND, "ｺﾏﾝﾄﾞ："},
    {IDS_USER_NAME, "ﾕｰｻﾞ名："},
    {IDS_PORT_OPEN_FAILED, "ポートのオープンに失敗しました。ポート番号"},
    {IDS_FRAME_TOO_BIG, "5M以上のデータを受信しました"},
    {IDS_FRAME_SHORT, "受信データが少なすぎます"},
    {IDS_NO_MEMORY, "メモリが足りません"},
    {IDS_RECV_NO_DATA, "ソケット受信エラー(ｸﾗｲｱﾝﾄ⇔ｻｰﾊﾞ)受信データがありません ﾕｰｻﾞ名："},
};

}  // namespace

const std::string& ServerText(int id) {
    // Initialising a local static is thread-safe, so sessions may make the first call
    // concurrently.
    static const std::map<int, std::string> table = [] {
        std::map<int, std::string> converted;
        for (const TextEntry& entry : kTexts) converted[entry.id] = plat::Utf8ToCp932(entry.utf8);
        return converted;
    }();
    // Static because a miss returns a reference to it.
    static const std::string empty;
    auto it = table.find(id);
    return it == table.end() ? empty : it->second;
}
