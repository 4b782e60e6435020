// UPSMANIF: shutdown, wake-up and the transfers of the agent's schedule file.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "collector/agents/UPSMANIF.h"
#include "collector/agents/UpsmanReply.h"
#include "collector/service/ServiceLog.h"
#include "common/Utilities.h"
#include "platform/Cp932.h"

namespace {

constexpr size_t REPLY_SHUTDOWN = 256;
constexpr size_t REPLY_NETFILE = 2048;

constexpr uint32_t LOGCODE_SHUTDOWN = 0x20000;
constexpr uint32_t LOGCODE_WAKEUP = 0x20010;
constexpr uint32_t LOGCODE_READ = 0x10000;
constexpr uint32_t LOGCODE_SEND = 0x10003;

// Longest agent file name kept from a read header.
constexpr size_t REMOTE_NAME_MAX = 259;
// Restart times (minutes) the agents take as their longest one.
constexpr int32_t RESTART_CAP_FIRST = 65534;
constexpr int32_t RESTART_CAP_LAST = 65536;
constexpr const char* RESTART_CAP_SECONDS = "3931980";
// Further one-second waits for a late READ_NETFILE header.
constexpr int LATE_REPLY_WAITS = 100;
constexpr int SEND_TRIES = 3;

void LogLine(int kind, uint32_t code, const char* format, int value, const std::string& host, int port) {
    char line[512];
    std::snprintf(line, sizeof line, format, value, host.c_str(), port);
    WriteLog(kind, code, line);
}

// The two bracketed arguments of SHUTDOWN_WITH_UPS; false when the block is
// refused. A negative restart time is refused: it would read as "stay off".
bool ShutdownWithUpsCommand(const ShutdownParams& params, std::string& command) {
    std::string delay;
    if (params.delay == -1)
        delay = "default";
    else if (params.delay >= 0 && params.delay <= 99)
        delay = std::to_string(params.delay);
    else
        return false;

    std::string mode;
    switch (params.mode) {
    case 1: mode = "-1"; break;
    case 2:
        if (params.restartTime < 0) return false;
        mode = std::to_string(params.restartTime);
        break;
    case 3: mode = "schedule"; break;
    default: return false;
    }
    command = "SHUTDOWN_WITH_UPS [" + delay + "] [" + mode + "]";
    return true;
}

// UPS_SHUTDOWN / UPS_SHUTDOWNRESTORE in seconds; false when refused. The
// multiplications are done in 64 bits: a restart time whose seconds do not
// fit 32 bits, or a negative one, is refused instead of sent wrapped.
bool FallbackShutdownCommand(const ShutdownParams& params, std::string& command) {
    std::string seconds;
    if (params.delay == -1)
        seconds = "180";
    else if (params.delay >= 0 && params.delay <= 99)
        seconds = std::to_string(params.delay * 60);
    else
        return false;

    if (params.mode == 1) {
        command = "UPS_SHUTDOWN [" + seconds + "]";
        return true;
    }
    if (params.mode != 2) return false;
    std::string restart;
    const int64_t minutes = params.restartTime;
    if (minutes < 0) return false;
    if (minutes >= RESTART_CAP_FIRST && minutes <= RESTART_CAP_LAST) {
        restart = RESTART_CAP_SECONDS;
    } else {
        const int64_t restartSeconds = minutes * 60;
        if (restartSeconds > INT32_MAX) return false;
        restart = std::to_string(restartSeconds);
    }
    command = "UPS_SHUTDOWNRESTORE [" + seconds + "] [" + restart + "]";
    return true;
}

bool IsRegularFile(const std::string& path, int64_t& size) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<int64_t>(st.st_size);
    return true;
}

// Creates or truncates path as an empty file.
bool CreateEmptyFile(const std::string& path) {
    if (path.empty()) return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    return std::fclose(f) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shutdown and wake-up

int UPSMANIF::DoShutdown(ShutdownParams& params) {
    return shutdownWithUps(params, false);
}

int UPSMANIF::shutdownWithUps(ShutdownParams& params, bool fallbackFollows) {
    CommandLock command(*this);
    params.errorFlag = 0;
    int result = 0;
    bool decided = false;

    if (!isConnected()) {
        if (m_timeOutCnt > 0 || (m_status.load() & ST_AGENT_LOST)) {
            params.errorFlag = 1;
            result = COMM_CONNECT_FAILED;
            decided = true;
        } else {
            // A failed logon does not stop the command: it goes out on
            // whatever connection there is, or fails to be sent.
            logonTarget();
        }
    }
    std::string text;
    if (!decided && !ShutdownWithUpsCommand(params, text)) {
        params.errorFlag = 1;
        result = COMM_BAD_PARAMETER;
        decided = true;
    }
    if (!decided) {
        m_shutdownState = OP_RUNNING;
        std::vector<char> reply(REPLY_SHUTDOWN);
        result = UpsmanCommand(text.c_str(), reply.data(), reply.size());
    }
    LogLine(LOG_TRAFFIC, LOGCODE_SHUTDOWN, "UPSMANIF::DoShutdown() nRet[0x%x] Host[%s] port[%d]", result, m_host,
            m_port);

    // When the older commands are tried next, the progress readers keep
    // seeing OP_RUNNING instead of an end state that is about to change.
    const bool retried = fallbackFollows && (result == COMM_AGENT_ERROR + 1 || result == COMM_AGENT_ERROR + 4);
    if (!retried) {
        m_shutdownResult = result;
        m_shutdownState = OP_DONE;
    }
    closeTarget();
    return result;
}

int UPSMANIF::DoShutdownGenerex(ShutdownParams& params) {
    const int first = shutdownWithUps(params, true);
    if (first != COMM_AGENT_ERROR + 1 && first != COMM_AGENT_ERROR + 4) return first;

    CommandLock command(*this);
    if (!isConnected()) logonTarget();
    params.errorFlag = 0;
    int result = 0;
    std::string text;
    if (!FallbackShutdownCommand(params, text)) {
        params.errorFlag = 1;
        result = COMM_BAD_PARAMETER;
    } else {
        m_shutdownState = OP_RUNNING;
        std::vector<char> reply(REPLY_SHUTDOWN);
        result = UpsmanCommand(text.c_str(), reply.data(), reply.size());
    }
    LogLine(LOG_TRAFFIC, LOGCODE_SHUTDOWN, "UPSMANIF::DoShutdownGenerex() nRet[0x%x] Host[%s] port[%d]", result,
            m_host, m_port);
    m_shutdownResult = result;
    m_shutdownState = OP_DONE;
    return result;
}

int UPSMANIF::DoUPSWakeUpGenerex() {
    CommandLock command(*this);
    if (!isConnected()) logonTarget();
    m_wakeUpState = OP_RUNNING;
    std::vector<char> reply(REPLY_SHUTDOWN);
    const int result = UpsmanCommand("UPS_RESTORE", reply.data(), reply.size());
    LogLine(LOG_TRAFFIC, LOGCODE_WAKEUP, "UPSMANIF::DoUPSWakeUpGenerex() nRet[0x%x] Host[%s] port[%d]", result,
            m_host, m_port);
    m_wakeUpResult = result;
    m_wakeUpState = OP_DONE;
    return result;
}

// The result is stored before the state, so a reader that sees OP_DONE
// (state read first) also sees its result.
int UPSMANIF::getShutdownStatus(AgentOpStatus& out) {
    out.state = m_shutdownState.load();
    out.result = m_shutdownResult.load();
    return 0;
}

int UPSMANIF::getWakeUpStatus(AgentOpStatus& out) {
    out.state = m_wakeUpState.load();
    out.result = m_wakeUpResult.load();
    return 0;
}

// ---------------------------------------------------------------------------
// Starting a transfer

int UPSMANIF::getScheduleFile(const char* localPath) {
    return startTransfer(true, localPath);
}

int UPSMANIF::setScheduleFile(const char* localPath) {
    return startTransfer(false, localPath);
}

int UPSMANIF::startTransfer(bool read, const char* localPath) {
    std::shared_ptr<UPSMANIF> self = std::dynamic_pointer_cast<UPSMANIF>(weak_from_this().lock());
    std::lock_guard<std::mutex> guard(m_transferStart);
    if (m_readBusy.load() || m_sendBusy.load()) return 0;
    if (!self) return 0;

    std::atomic<bool>& busy = read ? m_readBusy : m_sendBusy;
    busy = true;
    // A cancel meant for an earlier transfer must not end this one.
    m_cancel = false;
    (read ? m_localReadPath : m_localSendPath) = localPath ? localPath : "";
    m_transferPercent = 0;
    m_transferState = TRANSFER_BUSY;
    try {
        if (read)
            std::thread(ScheduleReadThreadProc, self).detach();
        else
            std::thread(ScheduleSendThreadProc, self).detach();
    } catch (const std::system_error&) {
        m_transferPercent = 100;
        m_transferState = TRANSFER_FAILED;
        busy = false;
        return 0;
    }
    return 1;
}

void ScheduleReadThreadProc(std::shared_ptr<UPSMANIF> agent) {
    agent->getScheduleFileThread();
}

void ScheduleSendThreadProc(std::shared_ptr<UPSMANIF> agent) {
    agent->setScheduleFileThread();
}

// ---------------------------------------------------------------------------
// Reading the agent's file

std::string UPSMANIF::AgentFileBaseName(std::string_view name) {
    size_t start = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (plat::IsCp932LeadByte(c)) {
            ++i;  // its second byte is never a separator
            continue;
        }
        if (c == '/' || c == '\\') start = i + 1;
    }
    std::string base(name.substr(std::min(start, name.size())));
    if (base == "." || base == ".." || base.find('\0') != std::string::npos) base.clear();
    return base;
}

void UPSMANIF::getScheduleFileThread() {
    readNETFILE(m_localReadPath, m_remoteFileName);
    m_readBusy = false;
}

int UPSMANIF::waitLateReply(char* reply, size_t replySize) {
    // What came of the reply so far stays in the buffer and is read on from.
    if (m_socket.IsOpen() && receiveReply(reply, replySize, LATE_REPLY_WAITS) == 0)
        return ReplyCode(reply, std::strlen(reply));
    reply[0] = '\0';
    CloseSocket();
    return COMM_RECV_FAILED;
}

int UPSMANIF::readNETFILE(std::string& localPath, std::string& remoteName) {
    m_transferPercent = 0;
    m_transferState = TRANSFER_BUSY;
    CommandLock command(*this);

    bool usable = isConnected();
    if (!usable && m_timeOutCnt <= 0 && !(m_status.load() & ST_AGENT_LOST)) usable = logonTarget();
    if (!usable) {
        m_transferState = TRANSFER_NO_COMM;
        char line[512];
        std::snprintf(line, sizeof line, "no communication to UPSMAN. kind[%d] Host[%s]", 3, m_host.c_str());
        WriteLog(LOG_ERROR, LOGCODE_READ, line);
        m_cancel = false;
        return COMM_CONNECT_FAILED;
    }

    int result = readFileChunks(localPath, remoteName);

    std::string line = "Err[0x";
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(result));
    line += hex;
    line += "] tmpFile[" + localPath + "]";
    WriteLog(LOG_TRAFFIC, LOGCODE_READ, line.c_str());

    m_transferPercent = 100;
    m_transferState = result != 0 ? TRANSFER_FAILED : TRANSFER_DONE;
    closeTarget();
    m_cancel = false;
    return result;
}

int UPSMANIF::readFileChunks(std::string& localPath, std::string& remoteName) {
    std::vector<char> reply(REPLY_NETFILE);

    // The header: at most two tries 100 ms apart; a late reply is waited for.
    int result = COMM_RECV_FAILED;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        result = runCommand("READ_NETFILE [COPY_TERMINS]", reply.data(), reply.size(), true);
        if (result == COMM_RECV_FAILED) {
            result = waitLateReply(reply.data(), reply.size());
            break;
        }
        if (result == 0 || result == COMM_AGENT_ERROR + 7) break;
    }

    if (result == COMM_AGENT_ERROR + 7) {
        // The agent has no file: an empty one is the outcome. Without a
        // path of the caller's, a temporary file is made for it.
        if (localPath.empty()) {
            std::string path;
            if (!MakeTempFileName(path, "tmpsize0.tmp")) return UPSMAN_LOCAL_FILE_ERROR;
            localPath = path;
            return 0;
        }
        return CreateEmptyFile(localPath) ? 0 : UPSMAN_LOCAL_FILE_ERROR;
    }
    if (result != 0) return result;

    // Header: '1', -, -, file name, size, a number above 0.
    const std::vector<std::string> fields = SplitUpsmanFields(reply.data());
    int64_t chunks = 0;
    if (fields.size() >= 4) remoteName = fields[3].substr(0, REMOTE_NAME_MAX);
    if (fields.size() < 6 || fields[0] != "1" || ParseUpsmanInt(fields[5]) <= 0) {
        result = COMM_INCOMPLETE;
    } else {
        const int64_t size = ParseUpsmanInt(fields[4]);
        chunks = size > 0 ? (size + UPSMAN_READ_CHUNK - 1) / UPSMAN_READ_CHUNK : 0;
        if (chunks <= 0) result = COMM_INCOMPLETE;
    }
    if (result == 0 && localPath.empty()) {
        // Named after the agent's file, but never with its folders.
        const std::string base = AgentFileBaseName(remoteName);
        std::string path;
        if (base.empty() || !MakeTempFileName(path, base)) return UPSMAN_LOCAL_FILE_ERROR;
        localPath = path;
    }

    // Created or emptied also when the header was not usable.
    FILE* file = localPath.empty() ? nullptr : std::fopen(localPath.c_str(), "wb");
    if (!file) return result != 0 ? result : UPSMAN_LOCAL_FILE_ERROR;

    for (int64_t index = 1; index <= chunks && result == 0; ++index) {
        result = UpsmanCommand("READ_NETFILE [READ_NETFILE_CHUNK]", reply.data(), reply.size());
        if (result == 0) {
            // The chunk is field 3; a reply without it has lost data.
            const std::vector<std::string> chunk = SplitUpsmanFields(reply.data());
            if (chunk.size() < 4)
                result = COMM_INCOMPLETE;
            else if (!chunk[3].empty() && std::fwrite(chunk[3].data(), 1, chunk[3].size(), file) != chunk[3].size())
                result = UPSMAN_LOCAL_FILE_ERROR;
        }
        m_transferPercent = static_cast<int32_t>(index * 100 / chunks);
        if (m_discontinued || m_cancel) result = COMM_CANCELLED;
    }
    if (std::fclose(file) != 0 && result == 0) result = UPSMAN_LOCAL_FILE_ERROR;
    return result;
}

// ---------------------------------------------------------------------------
// Sending a file to the agent

void UPSMANIF::setScheduleFileThread() {
    int r = -1;
    CommandLock command(*this);
    m_transferPercent = 0;
    m_transferState = TRANSFER_BUSY;

    int64_t size = 0;
    // A file too large for the announcement's number is not sent.
    if (IsRegularFile(m_localSendPath, size) && size <= INT32_MAX) {
        for (int attempt = 0; attempt < SEND_TRIES && r != 0; ++attempt) {
            if (isConnected() || logonTarget()) {
                char line[512];
                std::snprintf(line, sizeof line, "UPSMANIF::setScheduleFileThread() start loop[%d] nRet[0x%x] Host[%s]",
                              attempt, r, m_host.c_str());
                WriteLog(LOG_DEBUG, LOGCODE_SEND, line);
                const std::string announcement = "SEND_NETFILE [COPY_TERMINS] [" + m_remoteFileName + "] [" +
                                                 std::to_string(size) + "] [" +
                                                 std::to_string(UPSMAN_SEND_CHUNK) + "]";
                std::vector<char> reply(REPLY_NETFILE);
                r = UpsmanCommand(announcement.c_str(), reply.data(), reply.size());
                if (r == 0 && size > 0) r = sendNETFILE(m_localSendPath);
            }
            closeTarget();
            if (r != 0) {
                char line[512];
                std::snprintf(line, sizeof line, "UPSMANIF::setScheduleFileThread() loop[%d] nRet[0x%x] Host[%s]",
                              attempt, r, m_host.c_str());
                WriteLog(LOG_DEBUG, LOGCODE_SEND, line);
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        }
    }

    m_remoteFileName = UPSMAN_DEFAULT_REMOTE_FILE;
    m_transferPercent = 100;
    m_transferState = r != 0 ? TRANSFER_FAILED : TRANSFER_DONE;
    m_cancel = false;
    m_sendBusy = false;
    LogLine(LOG_TRAFFIC, LOGCODE_SEND, "UPSMANIF::setScheduleFileThread() nRet[0x%x] Host[%s] port[%d]", r, m_host,
            m_port);
}

int UPSMANIF::sendNETFILE(const std::string& localPath) {
    FILE* file = std::fopen(localPath.c_str(), "rb");
    if (!file) return UPSMAN_LOCAL_FILE_ERROR;
    int64_t size = 0;
    if (!IsRegularFile(localPath, size)) size = 0;

    int result = UPSMAN_LOCAL_FILE_ERROR;  // until a chunk went out
    int64_t sent = 0;
    std::vector<char> reply(REPLY_NETFILE);
    char data[UPSMAN_SEND_CHUNK + 1];
    for (;;) {
        const size_t n = std::fread(data, 1, UPSMAN_SEND_CHUNK, file);
        if (n == 0) {
            if (std::ferror(file)) result = UPSMAN_LOCAL_FILE_ERROR;
            break;
        }
        // The chunk travels as text: a zero byte ends it early.
        data[n] = '\0';
        const std::string chunk = std::string("SEND_NETFILE [SEND_NETFILE_CHUNK] [") + data + "]";
        result = UpsmanCommand(chunk.c_str(), reply.data(), reply.size());
        sent += static_cast<int64_t>(n);
        if (size > 0) m_transferPercent = static_cast<int32_t>(std::min<int64_t>(sent * 100 / size, 100));
        if (result != 0) {
            std::string line = "UPSMANIF::sendNETFILE rev[";
            line += UpsmanReplyForLog(reply.data());
            line += "]";
            WriteLog(LOG_SOCKET, LOGCODE_SEND, line.c_str());
            break;
        }
    }
    std::fclose(file);
    return result;
}
