/*
 * Talks to a UPS agent in text commands over TCP and turns its answers into measured values and a
 * status word. A poll takes the command lock, logs on if no connection is open, requests the vital
 * data, derives the status and logs off again. Commands run through runCommand, which sends one
 * request, waits for the zero byte that ends the reply and closes the connection when a late
 * answer could be mistaken for another. Results are built in local blocks and copied into the
 * members under the data lock, from which fillDataItems serves the callers.
 */
#include "collector/agents/UPSMANIF.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "collector/agents/KeldaDat.h"
#include "collector/agents/UpsmanReply.h"
#include "collector/service/ServiceLog.h"
#include "common/Utilities.h"

namespace {

// Shared by all drivers of this kind; any value other than 0 overrides the port given to
// setTarget.
std::atomic<int> g_agentPort{0};
std::atomic<uint8_t> g_passwordRestoreKey{0};

// Reply buffer sizes include the closing zero byte, so REPLY_INFO keeps at most 1023 bytes of
// text.
constexpr size_t REPLY_LOGON = 256;
constexpr size_t REPLY_INFO = 1024;
constexpr size_t REPLY_LOGOFF = 128;
constexpr size_t REPLY_VITAL = 1024;

constexpr uint32_t LOGCODE_UPSMAN = 0x40000;

// Number of one-second waits a timeout allows.
int WaitCount(int timeoutMs) {
    // Part seconds are dropped: 2500 ms gives 2 waits, and 999 ms gives 0, which connectTarget and
    // sendReceive treat as a failure.
    return timeoutMs > 0 ? timeoutMs / 1000 : 0;
}

std::string Truncated(const std::string& text, size_t maximum) {
    return text.size() > maximum ? text.substr(0, maximum) : text;
}

// Bytes of stale input dropped before a request at most: more means an agent
// that floods the connection, which is then given up.
constexpr size_t kStaleBytesMax = 64 * 1024;
// Bytes of an over-long reply read past the reply buffer, up to its end, at most.
constexpr size_t kOverflowBytesMax = 64 * 1024;

// Debounced bits of the raw state C, in the order they are added.
struct DebouncedBit {
    uint32_t conditionMask;  // on C; 0 marks the E = 5 row
    uint32_t bit;
};
// The row number is also the counter index in m_debounce. The eight rows use 0 to 7, and the card
// fault has slot 8, so a new row means moving kCardFaultCounter and making room in the array.
constexpr DebouncedBit kDebounced[] = {
    {0x20, ST_BATTERY_TEST_FAULT}, {0x80, ST_INPUT_FAULT},      {0x100, ST_TEMPERATURE},
    {0x200, ST_OUTPUT_VOLTAGE},    {0x400, ST_BATTERY_VOLTAGE}, {0x800, ST_DC_VOLTAGE},
    {0x1000, ST_FAN},              {0, ST_UPS_LOST},
};
constexpr int kCardFaultCounter = 8;
constexpr int kThreshold = 3;
constexpr int kCardFaultThreshold = 5;

}  // namespace

UPSMANIF::UPSMANIF() {
    std::string path = GetModuleDir() + "kelda.dat";
    // A failed read is only logged; the driver goes on with an empty manufacturer text.
    if (ReadKeldaManufacturer(path, m_manufacturer) != 0) {
        std::string line = "Read Err[" + path + "]";
        WriteLog(LOG_DEBUG, 0x60000, line.c_str());
        m_manufacturer.clear();
    }
}

UPSMANIF::~UPSMANIF() = default;

void UPSMANIF::SetAgentPort(int port) { g_agentPort = port; }
int UPSMANIF::GetAgentPort() { return g_agentPort; }
void UPSMANIF::SetPasswordRestoreKey(uint8_t key) { g_passwordRestoreKey = key; }
uint8_t UPSMANIF::GetPasswordRestoreKey() { return g_passwordRestoreKey; }

std::string UPSMANIF::RestoreAgentPassword(const std::string& reported) {
    // The key is read once, so a concurrent SetPasswordRestoreKey can't make one password mix two
    // keys. XOR is its own inverse, so the same operation hides and restores a byte.
    const uint8_t key = g_passwordRestoreKey;
    std::string restored = reported;
    for (char& c : restored) c = static_cast<char>(static_cast<uint8_t>(c) ^ key);
    return restored;
}

int UPSMANIF::effectivePort() const {
    int port = g_agentPort;
    return port != 0 ? port : m_port;
}

// ---------------------------------------------------------------------------
// Conversation layer

bool UPSMANIF::connectTarget() {
    // An old connection is dropped first, so a new conversation doesn't inherit unread bytes. Each
    // early return leaves its reason in m_lastConnectResult, where 0 stands for success.
    CloseSocket();
    m_lastConnectResult = 0;
    if (m_host.empty()) {
        m_lastConnectResult = COMM_BAD_HOST;
        return false;
    }
    if (m_host[0] >= '0' && m_host[0] <= '9') {
        // A text that begins with a digit must be a dotted address; no lookup.
        uint32_t address = 0;
        if (!plat::ParseIPv4(m_host, address)) {
            m_lastConnectResult = COMM_BAD_HOST;
            return false;
        }
    }
    if (m_discontinued) {
        m_lastConnectResult = COMM_CANCELLED;
        return false;
    }
    const int port = effectivePort();
    const int waits = WaitCount(m_timeout);
    // The range check comes before the cast to uint16_t, which would otherwise wrap a port such as
    // 65537 to 1.
    if (port <= 0 || port > 65535 || waits <= 0) {
        m_lastConnectResult = COMM_CONNECT_FAILED;
        return false;
    }
    if (!m_socket.Connect(m_host, static_cast<uint16_t>(port), static_cast<uint32_t>(waits) * 1000u)) {
        m_socket.Close();
        m_lastConnectResult = COMM_CONNECT_FAILED;
        return false;
    }
    return true;
}

// COMM_SEND_FAILED covers whatever goes wrong up to and including the send, COMM_RECV_FAILED a
// missing answer; runCommand decides by this difference whether the connection may stay open. The
// buffer needs room for one character and the zero byte.
int UPSMANIF::sendReceive(const char* request, size_t length, char* reply, size_t replySize) {
    if (replySize < 2) return COMM_RECV_FAILED;
    reply[0] = '\0';
    const int waits = WaitCount(m_timeout);
    if (!m_socket.IsOpen() || waits <= 0 || !dropStaleInput() ||
        !m_socket.SendAll(request, length, static_cast<uint32_t>(waits) * 1000u))
        return COMM_SEND_FAILED;
    return receiveReply(reply, replySize, waits);
}

bool UPSMANIF::dropStaleInput() {
    // Nothing is due before a request: whatever waits is no answer to it.
    char scratch[1024];
    // A wait of 0 ms makes TimedOut mean that nothing is pending, which is the good outcome here.
    // Since the limit itself still passes, full 1024-byte reads are given up after the 65th.
    for (size_t dropped = 0; dropped <= kStaleBytesMax;) {
        size_t got = 0;
        plat::IoResult r = m_socket.Receive(scratch, sizeof scratch, got, 0);
        if (r == plat::IoResult::TimedOut) return true;
        if (r != plat::IoResult::Ok) return false;
        dropped += got;
    }
    return false;
}

// The buffer must be zero-terminated on entry, because strlen finds where to continue. The
// deadline covers the whole reply, so an agent that sends a byte now and then can't stretch the
// wait.
int UPSMANIF::receiveReply(char* reply, size_t replySize, int waits) {
    // A reply ends with its zero byte, however TCP cuts it into segments.
    // Bytes already in the buffer (a reply that was cut off by an earlier
    // wait) are kept; they hold no zero byte.
    size_t have = std::strlen(reply);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(waits);
    auto remainingMs = [&]() -> uint32_t {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // One wait lasts at most a second, so the loops notice m_discontinued soon after an engine
        // stop. With 9500 ms left the slice is 1000, with 300 ms left it is 300.
        return left.count() > 0 ? static_cast<uint32_t>(std::min<int64_t>(left.count(), 1000)) : 0u;
    };
    // The last byte of the buffer stays reserved for the terminator written after each read.
    while (have < replySize - 1) {
        const uint32_t slice = remainingMs();
        if (slice == 0 || m_discontinued) return COMM_RECV_FAILED;
        size_t received = 0;
        plat::IoResult r = m_socket.Receive(reply + have, replySize - 1 - have, received, slice);
        if (r == plat::IoResult::TimedOut) continue;
        if (r != plat::IoResult::Ok || received == 0) {
            // Closed or broken before the zero byte: the agent has not answered.
            reply[have] = '\0';
            return COMM_RECV_FAILED;
        }
        // Searching the new bytes is enough, since those before them are known to hold no zero
        // byte.
        const void* end = std::memchr(reply + have, '\0', received);
        have += received;
        reply[have] = '\0';
        // Bytes after the zero byte belong to no request and are dropped.
        if (end) return 0;
    }
    // The buffer is full: the reply is taken as far as it goes, and the rest
    // of it up to its zero byte is read and dropped, so that it can't pass
    // for the answer to the next request. When its end doesn't come, the
    // connection can't be used any further.
    char scratch[1024];
    // A reply that fills the buffer exactly also ends up here: its zero byte is the first one
    // skipped, and the connection stays usable.
    for (size_t skipped = 0; skipped <= kOverflowBytesMax;) {
        const uint32_t slice = remainingMs();
        if (slice == 0 || m_discontinued) break;
        size_t received = 0;
        plat::IoResult r = m_socket.Receive(scratch, sizeof scratch, received, slice);
        if (r == plat::IoResult::TimedOut) continue;
        if (r != plat::IoResult::Ok || received == 0) break;
        if (std::memchr(scratch, '\0', received)) return 0;
        skipped += received;
    }
    // The text already in the buffer still counts as an answer, hence 0 in spite of the closed
    // connection.
    CloseSocket();
    return 0;
}

// A leading '1' is success. Otherwise the number from the third character on is added to
// COMM_AGENT_ERROR, so a 6 there becomes the COMM_AGENT_ERROR + 6 that logonTarget looks for. A
// number of 0 also counts as success, and an empty reply is COMM_INCOMPLETE.
int UPSMANIF::ReplyCode(const char* reply, size_t length) {
    if (length >= 1 && reply[0] == '1') return 0;
    // The error number starts at the third character; a shorter reply carries none.
    if (length < 3) return COMM_INCOMPLETE;
    int32_t n = ParseUpsmanInt(std::string_view(reply + 2, length - 2));
    if (n == 0) return 0;
    // Keep COMM_AGENT_ERROR + n inside the int range.
    if (n > 0x7FFF0000) n = 0x7FFF0000;
    if (n < -0x7FFF0000) n = -0x7FFF0000;
    return COMM_AGENT_ERROR + n;
}

int UPSMANIF::UpsmanCommand(const char* command, char* reply, size_t replySize) {
    return runCommand(command, reply, replySize, false);
}

// With keepOnReceiveFailure the connection and the partial reply survive a receive failure, so the
// caller can go on waiting with receiveReply. A failed send closes the connection in either case.
int UPSMANIF::runCommand(const char* command, char* reply, size_t replySize, bool keepOnReceiveFailure) {
    // "WINCLIENT <client id> <command>", sent with its terminating zero byte.
    const std::string request = "WINCLIENT " + std::to_string(m_clientId) + " " + command;
    if (replySize > 0) reply[0] = '\0';

    int result = sendReceive(request.c_str(), request.size() + 1, reply, replySize);
    if (result == 0) {
        result = ReplyCode(reply, std::strlen(reply));
    } else if (result == COMM_SEND_FAILED || (result == COMM_RECV_FAILED && !keepOnReceiveFailure)) {
        // The conversation is broken: a late reply must never be taken for the
        // answer to a later request, so the connection is not used again.
        CloseSocket();
    }
    // While the UPS is marked lost, failures are expected on every poll and would fill the log.
    if (result != 0 && !(m_status.load() & ST_UPS_LOST)) {
        char head[400];
        std::snprintf(head, sizeof head, "UPSMANIF::UpsmanCommand Ret[0x%x] Host[%s] cmd[", result,
                      m_host.c_str());
        std::string line = head;
        line += request;
        line += "] rcv[";
        line += replySize > 0 ? UpsmanReplyForLog(reply) : std::string();
        line += "]";
        WriteLog(LOG_SOCKET, LOGCODE_UPSMAN, line.c_str());
    }
    return result;
}

// Success takes three steps: connect, LOGON and a readable UPS_GET_INFO. The client id starts as
// the socket descriptor and goes into every request of the conversation.
bool UPSMANIF::logonTarget() {
    if (!connectTarget()) return false;
    m_clientId = m_socket.Fd();

    std::vector<char> reply(REPLY_LOGON);
    int result = UpsmanCommand("LOGON", reply.data(), reply.size());
    // Agent error 6 gets a single retry under the next id, which the later commands then keep
    // using.
    if (result == COMM_AGENT_ERROR + 6) {
        ++m_clientId;
        result = UpsmanCommand("LOGON", reply.data(), reply.size());
    }
    if (result != 0) return false;

    UpsmanInfo info;
    result = getUPSInfo(info);
    if (result != 0) return false;
    // The lock is taken only after the network traffic, so readers don't wait for the agent and
    // see either the old or the new info as a whole.
    DataLock lock(*this);
    m_info = std::move(info);
    return true;
}

int UPSMANIF::getUPSInfo(UpsmanInfo& info) {
    info = UpsmanInfo();
    std::vector<char> reply(REPLY_INFO);
    int result = UpsmanCommand("UPS_GET_INFO", reply.data(), reply.size());
    if (result != 0) return result;
    // Fields are known by their position alone, counted from 0. A short reply leaves the missing
    // ones at their defaults, and longer texts are cut by bytes: a model of 70 bytes keeps 63.
    std::vector<std::string> fields = SplitUpsmanFields(reply.data());
    for (size_t i = 0; i < fields.size(); ++i) {
        switch (i) {
        case 5: info.computerName = Truncated(fields[i], 127); break;
        case 10: info.model = Truncated(fields[i], 63); break;
        case 11: info.name = Truncated(fields[i], 63); break;
        case 20: info.password = Truncated(fields[i], 63); break;
        default: break;
        }
    }
    return 0;
}

int UPSMANIF::logoffTarget() {
    if (!isConnected()) return 0;
    std::vector<char> reply(REPLY_LOGOFF);
    // The answer is ignored because closeTarget closes the connection next anyway; reading it just
    // lets the agent finish.
    UpsmanCommand("LOGOFF", reply.data(), reply.size());
    return 1;
}

int UPSMANIF::getAgentPassword(char* buffer, int length) {
    if (!buffer || length <= 0) return 0;
    // Until a poll has set the status there is no password to report.
    if (m_status.load() == ST_UNKNOWN) return 0;
    std::string password;
    {
        DataLock lock(*this);
        password = m_info.password;
    }
    // The comparison leaves room for the zero byte: a password of 63 bytes needs a buffer of at
    // least 64. One that doesn't fit is refused, not cut.
    if (password.size() >= static_cast<size_t>(length)) return 0;
    std::string restored = RestoreAgentPassword(password);
    std::memcpy(buffer, restored.data(), restored.size());
    buffer[restored.size()] = '\0';
    return 1;
}

// ---------------------------------------------------------------------------
// Poll and status word

int UPSMANIF::getDataFromTarget() {
    // Held for the whole poll, so no other command conversation can mix its requests with these on
    // the socket. The data lock is taken inside it, in the permitted order.
    CommandLock command(*this);
    bool connected = isConnected();
    if (!connected) connected = logonTarget();

    int success = 0;
    if (connected) {
        m_timeOutCnt = 0;
        int r = getDataInfoUPSMAN();
        // Agent error 5 still counts as a good poll: the agent itself answered, and deriveStatus
        // turns an error code of 5 into ST_UPS_LOST after debouncing.
        if (r == 0 || r == COMM_AGENT_ERROR + 5) {
            success = 1;
        } else if ((r & COMM_AGENT_ERROR) != 0 && r < AGENT_NOT_SUPPORTED) {
            // Agent error: failed without a log line.
        } else if (r == COMM_INCOMPLETE) {
            // Reply without field 1: failed without a log line.
        } else {
            char line[400];
            std::snprintf(line, sizeof line, "UPSMANIF::getDataFromTarget getDataInfoUPSMAN()[%d] Host[%s]",
                          r, m_host.c_str());
            WriteLog(LOG_DEBUG, LOGCODE_UPSMAN, line);
        }
        closeTarget();
    } else {
        if (!(m_status.load() & ST_AGENT_LOST)) {
            char line[400];
            std::snprintf(line, sizeof line, "UPSMANIF::getDataFromTarget TimeOutCnt=[%d] Host[%s]",
                          m_timeOutCnt, m_host.c_str());
            WriteLog(LOG_DEBUG, LOGCODE_UPSMAN, line);
        }
        ++m_timeOutCnt;
        // Two failed connects are tolerated with the old values and status left in place. The
        // third clears the values, sets ST_AGENT_LOST and restarts the count, so an agent that
        // stays away yields 1, 1, 0 and then the same again.
        if (m_timeOutCnt >= 3) {
            // Values, info and status change under one lock, so a reader can't see cleared values
            // beside the old status.
            DataLock data(*this);
            m_vital = UpsmanVitalData();
            m_info = UpsmanInfo();
            m_status = ST_AGENT_LOST;
            m_timeOutCnt = 0;
            success = 0;  // COMM_TIMEOUT
        } else {
            success = 1;
        }
    }
    return success;
}

int UPSMANIF::getDataInfoUPSMAN() {
    UpsmanVitalData block;
    std::vector<char> reply(REPLY_VITAL);
    int result = UpsmanCommand("UPS_GET_VITALDATA", reply.data(), reply.size());
    // Replies with an agent error are parsed as well, because their field 1 carries the error code
    // that the status needs. Other failures leave the last values untouched.
    if (result != 0 && !((result & COMM_AGENT_ERROR) != 0 && result < AGENT_NOT_SUPPORTED)) return result;

    // Field 1 is the one field a reply must have; without it the block is thrown away and the
    // earlier values and status remain.
    bool haveField1 = false;
    std::vector<std::string> fields = SplitUpsmanFields(reply.data());
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string& f = fields[i];
        switch (i) {
        case 1: block.errorCode = ParseUpsmanInt(f); haveField1 = true; break;
        case 3: block.load = ParseUpsmanDouble(f); break;
        case 4: block.batteryCapacity = ParseUpsmanDouble(f); break;
        case 5: block.inputVoltage = ParseUpsmanDouble(f); break;
        case 6: block.batteryTemperature = ParseUpsmanDouble(f); break;
        case 7: block.backupTime = ParseUpsmanInt(f); break;
        case 9: block.statusField = ParseUpsmanInt(f); break;
        case 14: block.batteryVoltage = ParseUpsmanDouble(f); break;
        case 15: block.inputFrequency = ParseUpsmanDouble(f); break;
        case 16: block.outputFrequency = ParseUpsmanDouble(f); break;
        case 23: block.outputVoltage = ParseUpsmanDouble(f); break;
        case 26: block.batteryLife = ParseUpsmanDouble(f); break;
        case 27: block.ambientAverage = ParseUpsmanDouble(f); break;
        case 28: block.rawStateA = ParseUpsmanInt(f); break;
        case 29: block.rawStateB = ParseUpsmanInt(f); break;
        case 30: block.rawStateC = ParseUpsmanInt(f); break;
        case 31: block.flags = ParseUpsmanInt(f); break;
        case 37: block.averageDays = ParseUpsmanInt(f); break;
        default: break;
        }
    }
    if (!haveField1) return COMM_INCOMPLETE;

    DataLock data(*this);
    // The old status field has to be saved before the block replaces it, since deriveStatus
    // compares the two to find bits that have just dropped. It also reads the old m_status before
    // the assignment changes it.
    m_prevStatusField = m_vital.statusField;
    m_vital = block;
    m_status = deriveStatus();
    return result;
}

// Reports a bit only after its condition has held for 3 polls in a row, or 5 for the card fault.
// True, true, true gives 0, 0, bit; one false sets the counter to 0 and the count starts over. The
// counter stops at the threshold, so it can't overflow.
uint32_t UPSMANIF::debounceBit(bool condition, uint32_t bit) {
    int index = -1;
    int threshold = kThreshold;
    if (bit == ST_CARD_FAULT) {
        index = kCardFaultCounter;
        threshold = kCardFaultThreshold;
    } else {
        for (size_t i = 0; i < std::size(kDebounced); ++i)
            if (kDebounced[i].bit == bit) index = static_cast<int>(i);
    }
    if (index < 0) return 0;
    if (!condition) {
        m_debounce[index] = 0;
        return 0;
    }
    if (m_debounce[index] < threshold) ++m_debounce[index];
    return m_debounce[index] >= threshold ? bit : 0;
}

// Call it once per new block and with the data lock held: every call moves the debounce counters
// on.
uint32_t UPSMANIF::deriveStatus() {
    const int32_t E = m_vital.errorCode;
    const uint32_t S = static_cast<uint32_t>(m_vital.statusField);
    const uint32_t A = static_cast<uint32_t>(m_vital.rawStateA);
    const uint32_t B = static_cast<uint32_t>(m_vital.rawStateB);
    const uint32_t C = static_cast<uint32_t>(m_vital.rawStateC);
    const uint32_t Sprev = static_cast<uint32_t>(m_prevStatusField);
    const uint32_t W = m_status.load();

    uint32_t N = 0;
    // The mask 0x1FA8 is the overload bit 0x08 plus the seven debounced masks of C. A fault
    // therefore ends ST_NORMAL at once, even while its own bit is still being counted.
    if (B == 1 && (C & 0x1FA8) == 0 && (S & 0x40) == 0) N |= ST_NORMAL;
    if (B & 0x02) N |= ST_STOPPED;
    if (B & 0x80) N |= ST_ON_BATTERY;
    if (B & 0x40) N |= ST_BATTERY_LOW;
    if (B & 0x08) N |= ST_SHUTDOWN_DELAY;
    if (C & 0x08) N |= ST_OVERLOAD;
    for (const DebouncedBit& d : kDebounced) {
        // debounceBit has to run for false conditions too, as that is what resets a counter.
        bool condition = d.conditionMask != 0 ? (C & d.conditionMask) != 0 : E == 5;
        N |= debounceBit(condition, d.bit);
    }
    // Considered only when nothing above was found, so its place in the order matters. Any bit set
    // so far resets its counter; the test and restore bits below don't.
    N |= debounceBit(N == 0 && ((A & 0x20) || (B & 0x10)), ST_CARD_FAULT);
    if (S & 0x40) N |= ST_BATTERY_TEST;
    // A test has ended when 0x40 was set in the previous block and is now clear; 0x10 then tells
    // how. From 0x40 to 0x10 gives ST_BATTERY_TEST_NG, from 0x40 to 0 gives ST_BATTERY_TEST_OK.
    if ((Sprev & 0x40) && !(S & 0x40)) N |= (S & 0x10) ? ST_BATTERY_TEST_NG : ST_BATTERY_TEST_OK;
    if ((Sprev & 0x08) && !(S & 0x08)) N |= ST_POWER_RESTORED;
    if ((W & ST_UPS_LOST) && E == 0) N |= ST_COMM_RESTORED;
    // With no bit found the old status stands. For example, B = 1 and C = 0x80 with all else 0 is
    // neither normal nor yet an input fault, so the first two polls keep the previous word.
    return N == 0 ? W : N;
}

// Takes no lock itself; getDataItems calls it with the data lock held. The texts lie in the
// caller's buffer, which must outlive the items that point into it.
int UPSMANIF::fillDataItems(DataItemList& list, char* textBuffer, int bufferLength) {
    if (!textBuffer || bufferLength < 1) return 0;
    // The first byte stays an empty text for items without room, so their pointer is still a valid
    // string.
    textBuffer[0] = '\0';
    size_t used = 0;  // text bytes written after the buffer's first byte
    const uint32_t status = m_status.load();
    list.status = status;
    // The whole word is compared, so one of these bits set together with others doesn't mark the
    // values stale.
    const bool stale = status == ST_AGENT_LOST || status == ST_UPS_LOST ||
                       status == ST_AGENT_RESTART || status == ST_INTERNAL_ERROR;

    for (int32_t i = 0; i < list.count && list.items; ++i) {
        DataItem& item = list.items[i];
        item.flag = ITEMFLAG_VALID;
        item.text = nullptr;
        double real = 0;
        bool isReal = true;
        int32_t integer = 0;
        const std::string* text = nullptr;
        switch (item.id) {
        case DATA_INPUT_VOLTAGE: real = m_vital.inputVoltage; break;
        case DATA_OUTPUT_VOLTAGE: real = m_vital.outputVoltage; break;
        case DATA_INPUT_FREQUENCY: real = m_vital.inputFrequency; break;
        case DATA_OUTPUT_FREQUENCY: real = m_vital.outputFrequency; break;
        case DATA_LOAD: real = m_vital.load; break;
        case DATA_BATTERY_VOLTAGE: real = m_vital.batteryVoltage; break;
        case DATA_BATTERY_TEMPERATURE: real = m_vital.batteryTemperature; break;
        case DATA_BATTERY_CAPACITY: real = m_vital.batteryCapacity; break;
        case DATA_AMBIENT_AVERAGE: real = m_vital.ambientAverage; break;
        case DATA_BATTERY_LIFE:
            real = m_vital.batteryLife;
            // The agent's flag 0x400 marks this one value stale, whatever the status word says.
            if (m_vital.flags & 0x400) item.flag = ITEMFLAG_STALE;
            break;
        case DATA_BACKUP_TIME: isReal = false; integer = m_vital.backupTime; break;
        case DATA_AVERAGE_DAYS: isReal = false; integer = m_vital.averageDays; break;
        case DATA_MODEL: text = &m_info.model; break;
        case DATA_COMPUTER_NAME: text = &m_info.computerName; break;
        case DATA_MANUFACTURER: text = &m_manufacturer; break;
        default:
            item.flag = ITEMFLAG_UNAVAILABLE;
            item.value = 0;
            // Skips the end of the loop, so a stale status can't replace ITEMFLAG_UNAVAILABLE.
            continue;
        }
        if (text) {
            item.type = proto::ITEM_STRING;
            item.value = 0;
            const size_t needed = text->size() + 1;
            // The strict comparison accounts for the reserved first byte: in an empty buffer of
            // 16, a text needing 15 bytes fits at offsets 1 to 15, and one needing 16 does not. A
            // later, shorter text may still fit.
            if (needed + used < static_cast<size_t>(bufferLength)) {
                char* at = textBuffer + 1 + used;
                std::memcpy(at, text->c_str(), needed);
                used += needed;
                item.size = static_cast<int32_t>(needed);
                item.text = at;
            } else {
                item.size = 0;
                item.text = textBuffer;
                item.flag = ITEMFLAG_NO_ROOM;
                continue;  // no value to mark stale
            }
        } else if (isReal) {
            item.type = proto::ITEM_FLOAT;
            item.size = 4;
            item.SetFloat(ToSinglePrecision(real));
        } else {
            item.type = proto::ITEM_INT;
            item.size = 4;
            item.SetInt(integer);
        }
        // Comes last so that it overrides ITEMFLAG_VALID; the value itself is still delivered.
        if (stale) item.flag = ITEMFLAG_STALE;
    }
    return 1;
}
