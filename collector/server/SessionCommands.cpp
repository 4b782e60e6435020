// Logon, logoff, the discovery probe, system information and the poll.
#include <arpa/inet.h>

#include <cstdio>
#include <string>

#include "collector/model/UserList.h"
#include "collector/server/ChangeCounter.h"
#include "collector/server/CommandHandlers.h"
#include "collector/server/HarlowCommunication.h"
#include "collector/server/IPAllowList.h"
#include "collector/server/LoginRegistry.h"
#include "collector/server/LogonCheck.h"
#include "collector/server/LogonThrottle.h"
#include "collector/server/ServerTexts.h"
#include "collector/server/SystemInfo.h"
#include "collector/service/ServiceLog.h"
#include "common/PasswordScrambler.h"
#include "common/Utilities.h"

namespace {

constexpr uint32_t kLogonCode = 0x1000;
constexpr uint32_t kLogoffCode = 0x1001;
// The parts of a logon request that are used.
constexpr size_t kMaxLogonName = 63;
constexpr size_t kMaxLogonPasswordList = 255;
// A discovery probe is exactly this long.
constexpr size_t kDiscoverFrameSize = 40;

std::string UserIdText(uint32_t user) {
    // The longest text takes 20 characters and the terminator: 11 up to "0x", eight hex digits and
    // the bracket. User 0x1f gives "  UserID[0x1f]".
    char text[32];
    std::snprintf(text, sizeof text, "  UserID[0x%x]", user);
    return text;
}

void LogLogonLine(int stringId, uint32_t code, const std::string& name, uint32_t user,
                  const HarlowCommunication& session, int32_t result) {
    const std::string text = ServerText(stringId) + name + UserIdText(user) + " IP Address=" + session.PeerText();
    uint8_t data[4];
    // The result travels as the record's four data bytes; the cast keeps the bit pattern of a
    // negative code.
    proto::PutWord(data, static_cast<uint32_t>(result));
    WriteLog(LOG_LOGON, code, text.c_str(), data, sizeof data);
}

}  // namespace

// Runs the checks in order of precedence: address, request format, then the user list. Each later
// check runs only while the result is still RC_OK, so the first failure is the one reported.
// Nothing in the session changes here; FinishLogon does that.
LogonCheck CheckLogon(uint32_t address, const SessionRequest& request) {
    LogonCheck check;
    check.result = IsAllowedIP(address) ? proto::RC_OK : proto::RC_IP_REFUSED;

    // Parsed even for a refused address, because FinishLogon writes the name to the log.
    proto::FrameReader body = request.Body();
    check.name = body.PackedString();
    std::string list = body.PackedString();
    // Overlong input is cut, not refused: a 70-byte name is looked up, and logged, as its first 63
    // bytes.
    if (check.name.size() > kMaxLogonName) check.name.resize(kMaxLogonName);
    if (list.size() > kMaxLogonPasswordList) list.resize(kMaxLogonPasswordList);
    if (check.result == proto::RC_OK && !body.Ok()) check.result = proto::RC_BAD_ARGUMENT;

    if (check.result == proto::RC_OK) {
        // The password list is decoded after the cut above, so at most 255 bytes of it count.
        check.password = DecodePasswordText(list);
        check.result = g_userList.Login(check.name.c_str(), check.password.c_str(), check.number);
    }
    // Until the administrator has a password, anyone who can reach the port
    // could take the collector over: only the local machine may log on as it.
    if (check.result == proto::RC_OK && UserList::IsRootNumber(check.number) && check.password.empty() &&
        address != htonl(INADDR_LOOPBACK)) {
        check.result = proto::RC_IP_REFUSED;
        // Login has already filled in the number, and a refused check must not carry it on.
        check.number = 0;
    }
    return check;
}

// Turns a finished check into session state, a reply and a log line. The return value follows the
// sign of the result, so any non-negative code gives true, not just RC_OK.
bool FinishLogon(HarlowCommunication& session, const SessionRequest& request, const LogonCheck& check) {
    int32_t result = check.result;
    if (result == proto::RC_OK && g_loginMap.IsLoggedOnWith(check.number, check.password))
        result = proto::RC_ALREADY_LOGGED_IN;
    // Only a bad logon counts towards the throttle; a refused address, a malformed request or a
    // duplicate logon does not.
    if (result == proto::RC_BAD_LOGON)
        g_logonThrottle.RecordFailure(session.PeerAddress(), LogonThrottle::Clock::now());

    // Started only now because the header carries the result, which the duplicate check may still
    // have changed.
    proto::FrameWriter reply = HarlowCommunication::StartReply(request.command, request.transactionId, result);
    if (result == proto::RC_OK) {
        // Must come before the log line below, which reads the user id from the session.
        session.SetLoggedOn(check.number, check.password);
        uint16_t major = 0, minor = 0;
        // An unreadable product version is sent as 0.0 and does not fail the logon.
        if (!GetProductVersion(major, minor)) major = minor = 0;
        reply.Word(check.number);
        reply.Word(major);
        reply.Word(minor);
    } else {
        // Stands in for the three words of a success, so both replies have the same length.
        reply.Zeros(12);
    }
    session.SendReply(reply);
    LogLogonLine(IDS_LOGON, kLogonCode, check.name, session.UserId(), session, result);
    return result >= 0;
}

bool HandleLogon(HarlowCommunication& session, const SessionRequest& request) {
    return FinishLogon(session, request, CheckLogon(session.PeerAddress(), request));
}

// Logs off only when the request names the session's own user; otherwise the session stays as it
// is. Returns false after a successful logoff and true after a refused one.
bool HandleLogoff(HarlowCommunication& session, const SessionRequest& request) {
    const int32_t result = request.userId == session.UserId() ? proto::RC_OK : proto::RC_BAD_LOGON;
    if (result == proto::RC_OK) session.SetLoggedOff();
    session.SendHeader(request.command | proto::REPLY_FLAG, request.transactionId, result);
    // The name belongs to the id in the request, while the logged id is the session's; an unknown
    // id gives an empty name.
    const std::string name = g_userList.GetUserName(request.userId).value_or(std::string());
    LogLogonLine(IDS_LOGOFF, kLogoffCode, name, session.UserId(), session, result);
    return result != proto::RC_OK;
}

bool HandleDiscover(HarlowCommunication& session, const SessionRequest& request) {
    if (request.size != kDiscoverFrameSize) return false;  // not a probe: no reply
    proto::FrameWriter reply;
    if (IsAllowedIP(session.PeerAddress())) {
        reply = HarlowCommunication::StartReply(request.command, request.transactionId, proto::RC_OK);
        AppendSystemInfo(reply, /*withDescription=*/false);
    } else {
        reply = HarlowCommunication::StartReply(request.command, request.transactionId, proto::RC_IP_REFUSED);
        // 52 - 16 = 36 zero bytes cover the fixed part of the body. The item count lies within
        // them, so the refusal reads as a reply without items.
        reply.Zeros(SYSTEM_INFO_HEADER_SIZE - proto::FRAME_HEADER_SIZE);
    }
    session.SendReply(reply);
    return false;
}

bool HandleGetSystemInfo(HarlowCommunication& session, const SessionRequest& request) {
    proto::FrameWriter reply = HarlowCommunication::StartReply(request.command, request.transactionId, proto::RC_OK);
    AppendSystemInfo(reply, /*withDescription=*/true);
    session.SendReply(reply);
    return true;
}

// Reports the current change counter, followed by two words that are always zero.
bool HandlePoll(HarlowCommunication& session, const SessionRequest& request) {
    proto::FrameWriter reply = HarlowCommunication::StartReply(request.command, request.transactionId, proto::RC_OK);
    reply.Word(g_nChangeCount.Get());
    reply.Word(0);
    reply.Word(0);
    session.SendReply(reply);
    return true;
}
