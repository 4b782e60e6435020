/*
 * Turns numeric codes into Shift_JIS texts from three sources: fixed tables that map a code to a
 * string id, the system's text for socket errors, and the messages.def profile for agent results.
 * The static lookups have no side effects; the reporting methods call them and pass the text to
 * the log, the box or both. Neither pointer is owned or deleted here, so both objects must outlive
 * this one.
 */
#include "viewer/document/ResultTexts.h"

#include <cinttypes>

#include "common/AgentCodes.h"
#include "common/Protocol.h"
#include "common/Utilities.h"
#include "viewer/document/CommCodes.h"
#include "platform/Ini.h"
#include "viewer/document/Cp932Text.h"
#include "viewer/document/MessageBox.h"
#include "viewer/document/SocketErrors.h"
#include "viewer/document/StringTable.h"

namespace {

constexpr uint32_t IDS_ERROR = 61522;          // "エラー"
constexpr uint32_t IDS_AGENT_FAILED = 62566;   // "失敗しました。"
constexpr size_t kAgentTextMax = 1023;         // m<code> of messages.def

// Transport codes of the viewer's collector client.
constexpr int kCommGeneral256 = 256;
constexpr int kCommGeneral4097 = 4097;
constexpr int kCommGeneral4102 = 4102;
constexpr int kCommModelUndefined = 0x8000;

struct CodeText {
    int32_t code;
    uint32_t stringId;
};

// Searched from the front by GetErrorStringId. A code without a row here is still reported, but
// only with the general error text.
constexpr CodeText kCollectorResults[] = {
    {proto::RC_NOT_ACKNOWLEDGED, 61576}, {proto::RC_BAD_LOGON, 61564},
    {proto::RC_NO_RIGHT, 61565},         {proto::RC_NO_USER, 61566},
    {proto::RC_NO_GROUP, 61567},         {proto::RC_LOCK_HELD, 61568},
    {proto::RC_LOCK_FREE, 61569},        {proto::RC_BAD_HANDLE, 61570},
    {proto::RC_NOT_LOGGED_IN, 61571},    {proto::RC_TOO_LONG, 61572},
    {proto::RC_LIMIT, 61573},            {proto::RC_NO_UPS, 61574},
    {proto::RC_DUPLICATE_NAME, 61575},   {proto::RC_AGENT_PASSWORD, 61577},
    {proto::RC_SCAN_BUSY, 62547},        {proto::RC_AGENT_UNREACHABLE, 62548},
    {proto::RC_BAD_NAME, 62580},         {proto::RC_BAD_STRING, 62579},
    {proto::RC_ALREADY_LOGGED_IN, 62581}, {proto::RC_DUPLICATE_IP, 62590},
    {proto::RC_USER_LOGGED_IN, 62594},   {proto::RC_BAD_COMMAND, 62596},
    {proto::RC_BAD_ARGUMENT, 62597},
};

struct CommText {
    int code;
    uint32_t stringId;
    int level;
};

// Several codes share a string id, so the id alone does not identify the code. COMM_RECONNECTED is
// the one row at information level; a new row must choose its level deliberately, as
// ReportCommError logs with it.
constexpr CommText kCommTexts[] = {
    {COMM_TIMEOUT, 61523, MSG_LEVEL_ERROR},
    {kCommGeneral256, IDS_ERROR, MSG_LEVEL_ERROR},
    {COMM_CANCELLED, IDS_ERROR, MSG_LEVEL_ERROR},
    {kCommGeneral4097, IDS_ERROR, MSG_LEVEL_ERROR},
    {COMM_SOCKET_FAILED, IDS_ERROR, MSG_LEVEL_ERROR},
    {kCommGeneral4102, IDS_ERROR, MSG_LEVEL_ERROR},
    {COMM_INCOMPLETE, IDS_ERROR, MSG_LEVEL_ERROR},
    {COMM_BAD_PARAMETER, IDS_ERROR, MSG_LEVEL_ERROR},
    {COMM_CONNECT_FAILED, 61524, MSG_LEVEL_ERROR},
    {COMM_SEND_FAILED, 62589, MSG_LEVEL_ERROR},
    {COMM_RECV_FAILED, 62588, MSG_LEVEL_ERROR},
    {COMM_FRAME_SIZE, 62588, MSG_LEVEL_ERROR},
    {COMM_BAD_HOST, 61525, MSG_LEVEL_ERROR},
    {COMM_AGENT_ERROR, 61526, MSG_LEVEL_ERROR},
    {kCommModelUndefined, 61527, MSG_LEVEL_ERROR},
    {COMM_RECONNECTED, 62551, MSG_LEVEL_INFO},
    {COMM_NOT_CONNECTED, 62591, MSG_LEVEL_ERROR},
};

const char* AgentSection(int kind) {
    switch (kind) {
    case AGENT_MSG_UPS_AGENT: return "upsagentmsg";
    case AGENT_MSG_SEQUENCE: return "SEQUENCE_CMD_MSG";
    // Null marks an unknown kind, which GetAgentMessage must test before it reads the profile.
    default: return nullptr;
    }
}

}  // namespace

CResultTexts::CResultTexts(std::string messagesDefPath, IMessageLogSink* log, IMessageBox* box)
    : m_messagesDefPath(std::move(messagesDefPath)), m_log(log), m_box(box) {}

uint32_t CResultTexts::GetErrorStringId(int32_t code) {
    for (const CodeText& entry : kCollectorResults)
        if (entry.code == code) return entry.stringId;
    return IDS_ERROR;
}

std::string CResultTexts::GetErrorText(int32_t code, uint32_t* stringId) {
    const uint32_t id = GetErrorStringId(code);
    if (stringId) *stringId = id;
    return LoadStringCp932(id);
}

bool CResultTexts::GetCommText(int code, std::string& text, uint32_t* stringId, int* level) {
    text.clear();
    // The outputs get defaults before the search, so they are defined on every return. A socket
    // error's text comes from the system and keeps string id 0 and the error level.
    if (stringId) *stringId = 0;
    if (level) *level = MSG_LEVEL_ERROR;
    // Code 0 means no failure and has no text, so ShowCommError shows nothing for it and returns
    // false.
    if (code == 0) return false;
    for (const CommText& entry : kCommTexts) {
        if (entry.code != code) continue;
        text = LoadStringCp932(entry.stringId);
        if (stringId) *stringId = entry.stringId;
        if (level) *level = entry.level;
        return true;
    }
    return GetSystemErrorText(code, text, 255);
}

void CResultTexts::ShowError(int32_t code, uint32_t upsId, std::string_view secondText, bool box) {
    const std::string text = GetErrorText(code);
    // The log entry does not depend on box, which only decides whether the user is interrupted as
    // well.
    if (m_log) m_log->AddMessage(MSG_LEVEL_ERROR, text, upsId, std::string(secondText));
    if (box && m_box) m_box->ShowMessageBox(text, MSGBOX_OK);
}

void CResultTexts::ReportCommError(int code) {
    if (code == 0) return;
    std::string text;
    int level = MSG_LEVEL_ERROR;
    // A code without a text, or with an empty one, is dropped entirely: neither a log entry nor a
    // box follows.
    if (!GetCommText(code, text, nullptr, &level) || text.empty()) return;
    if (m_log) m_log->AddMessage(level, text, 0, std::string());
    // Runs after the logging, so the entry is already there while the box is open.
    if (code == WSA_ECONNRESET) ShowResetMessage(text);
}

bool CResultTexts::ShowCommError(int code) {
    std::string text;
    if (!GetCommText(code, text)) return false;
    if (m_box) m_box->ShowMessageBox(text, MSGBOX_OK);
    return true;
}

void CResultTexts::ShowResetMessage(const std::string& text) {
    if (m_box) m_box->ShowMessageBox(text, MSGBOX_OK);
}

bool CResultTexts::GetAgentMessage(int kind, int code, std::string& text, int& level) const {
    const char* section = AgentSection(kind);
    // Built first because both an unknown kind and a missing message use it. The code is shown in
    // hexadecimal, so 26 ends in " [0x1a]", while the profile keys below use decimal: l26 and m26.
    const std::string fallback =
        LoadStringCp932(IDS_AGENT_FAILED) + FormatText(" [0x%x]", static_cast<unsigned>(code));
    if (!section) {
        text = fallback;
        // Returns before level is assigned, so the caller must set it beforehand if it uses it for
        // unknown kinds.
        return false;
    }
    const int defaultLevel = plat::GetProfileInt(m_messagesDefPath, section, "ldefault", 0);
    // The section's default serves as the fallback of this lookup. With ldefault=1 and no l26,
    // code 26 gets level 1; with l26=10 it gets 10.
    level = plat::GetProfileInt(m_messagesDefPath, section, FormatText("l%d", code), defaultLevel);
    const std::string message = plat::GetProfileString(m_messagesDefPath, section, FormatText("m%d", code), "");
    // An empty m entry counts as a missing one. The length limit applies to the file's text, not
    // to the fallback.
    text = message.empty() ? fallback : CutCp932(message, kAgentTextMax);
    // True means that the kind was known, not that the file held a message: the text may still be
    // the fallback.
    return true;
}
