// Driver of UPSMAN agents (agent kind 1): the UPSMAN text protocol over TCP.
// Each poll is one connection: connect, LOGON, UPS_GET_INFO,
// UPS_GET_VITALDATA, LOGOFF, close. Besides polling the driver shuts the UPS
// down, wakes it up (kind-2 link only) and reads or sends the agent's
// schedule file on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "collector/agents/UPSAgentIF.h"

// Port the UPSMAN agents listen on.
constexpr int UPSMAN_PORT = 5769;

// Result of a file transfer whose local file could not be opened, written,
// read or named.
constexpr int UPSMAN_LOCAL_FILE_ERROR = -1;
// Name of the agent's schedule file until a read reports another one.
constexpr const char* UPSMAN_DEFAULT_REMOTE_FILE = "dw_term.dat";
// Bytes per chunk: what the agent sends per READ_NETFILE chunk, what this
// driver sends per SEND_NETFILE chunk.
constexpr int UPSMAN_READ_CHUNK = 200;
constexpr int UPSMAN_SEND_CHUNK = 400;

// Fields of the last UPS_GET_VITALDATA reply that the driver keeps.
struct UpsmanVitalData {
    int32_t errorCode = 0;        // field 1 (E)
    double load = 0;              // 3
    double batteryCapacity = 0;   // 4
    double inputVoltage = 0;      // 5
    double batteryTemperature = 0;// 6
    int32_t backupTime = 0;       // 7
    int32_t statusField = 0;      // 9 (S)
    double batteryVoltage = 0;    // 14
    double inputFrequency = 0;    // 15
    double outputFrequency = 0;   // 16
    double outputVoltage = 0;     // 23
    double batteryLife = 0;       // 26
    double ambientAverage = 0;    // 27
    int32_t rawStateA = 0;        // 28
    int32_t rawStateB = 0;        // 29
    int32_t rawStateC = 0;        // 30
    int32_t flags = 0;            // 31 (0x400: battery life not valid)
    int32_t averageDays = 0;      // 37
};

// Texts of the last successful UPS_GET_INFO reply.
struct UpsmanInfo {
    std::string name;          // field 11, at most 63 characters
    std::string model;         // field 10, at most 63
    std::string computerName;  // field 5, at most 127
    std::string password;      // field 20 as the agent sent it, at most 63; never logged
};

class UPSMANIF : public UPSAgentIF {
public:
    UPSMANIF();
    ~UPSMANIF() override;

    int getDataFromTarget() override;
    int getAgentPassword(char* buffer, int length) override;
    bool logonTarget() override;
    int logoffTarget() override;
    int fillDataItems(DataItemList& list, char* textBuffer, int bufferLength) override;

    // Shutdown and wake-up. Each holds the command lock for its whole
    // conversation; the state pairs go OP_RUNNING, then OP_DONE with the result.
    // DoShutdown: SHUTDOWN_WITH_UPS, then LOGOFF and close.
    int DoShutdown(ShutdownParams& params) override;
    // DoShutdown, and on agent error 1 or 4 UPS_SHUTDOWN / UPS_SHUTDOWNRESTORE.
    // The connection stays open: the caller closes it.
    int DoShutdownGenerex(ShutdownParams& params);
    // UPS_RESTORE; the connection stays open: the caller closes it.
    int DoUPSWakeUpGenerex();
    int getShutdownStatus(AgentOpStatus& out) override;
    int getWakeUpStatus(AgentOpStatus& out) override;

    // Schedule-file transfers. Start a read into / a send from localPath on a
    // thread of its own: 1 when started, 0 while a read or send of this
    // driver runs (or when the driver is not held by a std::shared_ptr, which
    // the thread needs to keep it alive). An empty read path lets the driver
    // pick a temporary file named after the agent's file.
    int getScheduleFile(const char* localPath) override;
    int setScheduleFile(const char* localPath) override;
    // Bodies of the two transfer threads.
    void getScheduleFileThread();
    void setScheduleFileThread();
    // The read itself (command lock taken here); localPath may be replaced
    // by the file the driver chose, remoteName gets the agent's file name.
    int readNETFILE(std::string& localPath, std::string& remoteName);
    // The chunks of a send after its announcement (caller holds the lock);
    // the last result, UPSMAN_LOCAL_FILE_ERROR when the file can't be read.
    int sendNETFILE(const std::string& localPath);
    // True from a successful start until the transfer thread let go of it.
    bool isTransferRunning() const { return m_readBusy.load() || m_sendBusy.load(); }
    // Where the last read put the file, and the agent file name a send uses.
    // Only meaningful while no transfer runs.
    std::string localReadPath() const { return m_localReadPath; }
    std::string remoteFileName() const { return m_remoteFileName; }

    // The last component of an agent's file name, to name a local file with:
    // '/' and '\' separate (a '\' that is the second byte of a Shift_JIS
    // character does not); empty when nothing usable is left ("", ".", "..").
    static std::string AgentFileBaseName(std::string_view name);

    // Conversation layer (the caller holds the command lock).
    bool connectTarget();
    // One request and its whole reply: the bytes up to the reply's zero byte,
    // however many segments they come in, within timeout/1000 seconds. A
    // reply longer than the buffer is cut to replySize - 1 bytes and its
    // rest dropped. 0, COMM_SEND_FAILED, or COMM_RECV_FAILED when no whole
    // reply came (the bytes that did are left in the buffer).
    int sendReceive(const char* request, size_t length, char* reply, size_t replySize);
    int UpsmanCommand(const char* command, char* reply, size_t replySize);
    int getUPSInfo(UpsmanInfo& info);

    // Poll and status word.
    int getDataInfoUPSMAN();
    uint32_t deriveStatus();
    uint32_t debounceBit(bool condition, uint32_t bit);

    // Result of the last connectTarget (0 or a COMM_* code).
    int lastConnectResult() const { return m_lastConnectResult; }
    int clientId() const { return m_clientId; }
    const std::string& manufacturer() const { return m_manufacturer; }

    // Process-wide settings.
    // Port used for every UPSMAN connection instead of the entry's port;
    // 0 (the default) uses the port given to setTarget. For tests and bench.
    static void SetAgentPort(int port);
    static int GetAgentPort();
    // Key of the per-byte restore (XOR) of the agent password field; default 0.
    static void SetPasswordRestoreKey(uint8_t key);
    static uint8_t GetPasswordRestoreKey();
    // Restores one password text as reported by an agent.
    static std::string RestoreAgentPassword(const std::string& reported);

    // Reply code of an UPSMAN reply of `length` bytes: 0, COMM_AGENT_ERROR + n,
    // or COMM_INCOMPLETE when the reply is too short to carry a code.
    static int ReplyCode(const char* reply, size_t length);

private:
    int effectivePort() const;
    // Drops input that arrived unasked before a request; false when the
    // connection is closed, broken or keeps flooding.
    bool dropStaleInput();
    // Reads on into reply (after the text already there) until the zero byte
    // ending the reply, for at most `waits` seconds; see sendReceive.
    int receiveReply(char* reply, size_t replySize, int waits);
    // One request; keepOnReceiveFailure leaves the connection open after
    // COMM_RECV_FAILED, for a caller that waits for the late reply itself.
    int runCommand(const char* command, char* reply, size_t replySize, bool keepOnReceiveFailure);
    // Up to 100 one-second waits for (the rest of) a reply that was late;
    // its reply code, or COMM_RECV_FAILED (the connection is then closed).
    int waitLateReply(char* reply, size_t replySize);
    int shutdownWithUps(ShutdownParams& params, bool fallbackFollows);
    int startTransfer(bool read, const char* localPath);
    // The header and chunks of a read; the caller holds the lock.
    int readFileChunks(std::string& localPath, std::string& remoteName);

    int32_t m_clientId = 0;
    UpsmanVitalData m_vital;
    UpsmanInfo m_info;
    int32_t m_prevStatusField = 0;  // S': field 9 of the previous stored reply
    std::string m_remoteFileName = UPSMAN_DEFAULT_REMOTE_FILE;
    std::atomic<bool> m_readBusy{false};
    std::atomic<bool> m_sendBusy{false};
    std::mutex m_transferStart;  // the busy check and set of a transfer start
    int32_t m_debounce[16] = {};
    std::string m_localReadPath;
    std::string m_localSendPath;
    std::string m_manufacturer;  // from kelda.dat
    int m_lastConnectResult = 0;
};

// Thread procedures of the transfers; the thread's reference keeps the driver
// alive until the transfer has ended.
void ScheduleReadThreadProc(std::shared_ptr<UPSMANIF> agent);
void ScheduleSendThreadProc(std::shared_ptr<UPSMANIF> agent);
