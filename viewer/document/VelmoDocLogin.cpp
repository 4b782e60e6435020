// Login, logout, the collector's system information and the login sequence.
#include <cstdio>
#include <cstdlib>

#include "common/Frame.h"
#include "common/PasswordScrambler.h"
#include "common/Utilities.h"
#include "viewer/document/CommCodes.h"
#include "viewer/document/Cp932Text.h"
#include "viewer/document/StringTable.h"
#include "viewer/document/VelmoDoc.h"

namespace {

constexpr uint32_t IDS_LOGIN_FAILED = 61447;  // "データ収集に接続できませんでした。..."
constexpr uint32_t IDS_CONNECTED = 61459;     // "データ収集に接続しました。"
constexpr size_t kUserNameBytes = 63;         // a 64-byte field with its terminator
constexpr size_t kPasswordBytes = 11;         // a 12-byte field with its terminator
constexpr size_t kVersionBytes = 31;
constexpr size_t kOsNameBytes = 63;
constexpr size_t kDescriptionBytes = 1023;
// System information reply.
constexpr size_t kInfoItemCount = 44;
constexpr size_t kInfoItemsFlag = 48;
constexpr size_t kInfoItems = 52;
constexpr uint32_t kItemOsName = 28;
constexpr uint32_t kItemDescription = 50;

// The text of an item's data: up to its first NUL.
std::string ItemText(const uint8_t* data, size_t length) {
    size_t n = 0;
    while (n < length && data[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(data), n);
}

}  // namespace

bool CVelmoDoc::Login(const std::string& host, const std::string& user, const std::string& password) {
    const std::string target = host.empty() ? "127.0.0.1" : host;
    if (Connect(target, m_port) != 0) return false;

    std::string list;
    EncodePasswordText(password, list);
    uint16_t major = 0, minor = 0;
    if (!GetProductVersion(major, minor)) major = minor = 0;
    proto::FrameWriter frame;
    frame.Zeros(proto::FRAME_HEADER_SIZE);
    frame.PackedString(user);
    frame.PackedString(list);
    frame.Word(major);
    frame.Word(minor);
    std::vector<uint8_t> request = std::move(frame.Buffer());
    const uint32_t transaction = BuildHeader(request.data(), proto::CMD_LOGON, static_cast<uint32_t>(request.size()));
    proto::PutWord(request.data() + proto::OFF_USER_OR_RESULT, 0);

    std::vector<uint8_t> reply;
    if (Request(std::move(request), reply, static_cast<uint32_t>(m_commTimeout)) != 0) return false;
    if (!CheckReply(reply, proto::CMD_LOGON | proto::REPLY_FLAG, transaction)) {
        // A refusal names the user; anything else is an unspecified failure.
        const int32_t code = FailureCode(reply);
        const bool refused = reply.size() >= proto::FRAME_HEADER_SIZE &&
                             static_cast<int32_t>(proto::GetWord(reply.data() + proto::OFF_USER_OR_RESULT)) < 0;
        ShowError(code, 0, refused ? std::string_view(user) : std::string_view(), false);
        return false;
    }
    m_userName = CutCp932(user, kUserNameBytes);
    m_password = CutCp932(password, kPasswordBytes);
    // A short reply leaves the words it doesn't carry at 0.
    auto word = [&](size_t offset) -> uint32_t {
        return offset + 4 <= reply.size() ? proto::GetWord(reply.data() + offset) : 0;
    };
    m_userNumber = word(16);
    m_loggedIn = true;
    // A new session asks for the tree and the lists whatever failed before,
    // and the client's earlier reconnects are behind it.
    for (CFetchRetry* fetch : AllFetches()) fetch->Reset();
    if (m_client) m_notedReconnects = m_client->Reconnects();
    const bool withVersion = reply.size() >= 28;
    m_versionMajor = withVersion ? static_cast<int32_t>(word(20)) : 0;
    m_versionMinor = withVersion ? static_cast<int32_t>(word(24)) : 0;
    if (m_client) m_client->SetUser(m_userName, m_password);
    return true;
}

bool CVelmoDoc::Logout() {
    if (!m_loggedIn) return false;
    // The layout goes back to the collector first; its outcome doesn't matter here.
    RunUploadFile(m_layout->GetPath(), OP_PUT_USER_FILE, "column.ini");
    return LogOff();
}

bool CVelmoDoc::LogOff() {
    std::vector<uint8_t> reply;
    const Exchanged got = Exchange(proto::CMD_LOGOFF, std::vector<uint8_t>(proto::FRAME_HEADER_SIZE, 0), reply);
    bool result = false;
    if (got.sent == 0) {
        if (got.accepted) {
            m_loggedIn = false;
            result = true;
        } else {
            ShowError(FailureCode(reply), 0, std::string_view(), false);
        }
    } else if (got.sent == COMM_NOT_CONNECTED) {
        // The connection was gone already: that counts as logged off.
        m_loggedIn = false;
        result = true;
    }
    // The connection is closed in every case, so the login is over even
    // when the collector didn't confirm the logoff.
    Disconnect();
    m_loggedIn = false;
    return result;
}

bool CVelmoDoc::GetServerInfo() {
    std::vector<uint8_t> reply;
    const Exchanged got =
        Exchange(proto::CMD_GET_SYSTEM_INFO, std::vector<uint8_t>(proto::FRAME_HEADER_SIZE, 0), reply);
    if (got.sent != 0) return false;
    if (!got.accepted) {
        ShowError(FailureCode(reply), 0, std::string_view(), false);
        return false;
    }
    // Every read below stays inside the reply's FrameSize.
    const size_t frameSize = proto::GetWord(reply.data() + proto::OFF_FRAME_SIZE);
    auto word = [&](size_t offset) -> uint32_t {
        return offset + 4 <= frameSize ? proto::GetWord(reply.data() + offset) : 0;
    };
    char version[64];
    if (word(24) != 0)
        std::snprintf(version, sizeof version, "%d.%d.%d", static_cast<int32_t>(word(16)),
                      static_cast<int32_t>(word(20)), static_cast<int32_t>(word(24)));
    else
        std::snprintf(version, sizeof version, "%d.%d", static_cast<int32_t>(word(16)), static_cast<int32_t>(word(20)));
    m_version = CutCp932(version, kVersionBytes);

    m_osName.clear();
    m_description.clear();
    if (word(kInfoItemsFlag) == 1) {
        const uint32_t count = word(kInfoItemCount);
        size_t offset = kInfoItems;
        for (uint32_t i = 0; i < count; ++i) {
            if (offset + proto::ITEM_HEADER_SIZE > frameSize) break;
            const uint8_t* item = reply.data() + offset;
            const uint32_t id = proto::GetWord(item);
            const uint32_t flag = proto::GetWord(item + 8);
            const uint32_t length = proto::GetWord(item + 12);
            if (length > frameSize - offset - proto::ITEM_HEADER_SIZE) break;
            const uint8_t* data = item + proto::ITEM_HEADER_SIZE;
            if (id == kItemOsName && flag == 0 && length < kOsNameBytes + 1)
                m_osName = CutCp932(ItemText(data, length), kOsNameBytes);
            else if (id == kItemDescription && flag == 0 && length < kDescriptionBytes + 1)
                m_description = CutCp932(ItemText(data, length), kDescriptionBytes);
            offset += proto::ITEM_HEADER_SIZE + length;
        }
    }
    return true;
}

bool CVelmoDoc::ConnectAndLoad(const std::string& host, const std::string& user, const std::string& password,
                               bool showMessages) {
    if (!Login(host, user, password)) {
        if (showMessages) ShowMessageBox(LoadStringCp932(IDS_LOGIN_FAILED), MSGBOX_OK | MSGBOX_ICON_ERROR);
        return false;
    }
    // The collector's definition file replaces the local copy.
    std::string definition;
    std::string downloaded;
    if (GetDefFilePath(definition) && RunDownloadFile(downloaded, "Velmodef.ini")) {
        if (std::rename(downloaded.c_str(), definition.c_str()) != 0) std::remove(downloaded.c_str());
    } else if (!downloaded.empty()) {
        std::remove(downloaded.c_str());
    }
    if (LoadColumnSettings()) NotifyViews(WM_RESET_COLUMNS, 0, 0);
    if (!LoadConfiguration()) {
        // No half login: without its tree the session is ended again, so the
        // client doesn't log on by itself behind the login window. Nothing
        // was shown, so no layout goes back.
        LogOff();
        return false;
    }
    NotifyViews(WM_CONFIG_LOADED, 0, 0);
    AddMessageId(MSG_LEVEL_INFO, IDS_CONNECTED, 0, m_host);
    return true;
}
