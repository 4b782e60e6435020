// The agent interface: what the engine, the sessions, the scan and the
// password cache use to talk to the network agent beside a UPS, whatever its
// kind. One driver class per agent kind derives from it.
//
// Drivers are shared objects: whoever creates one holds it in a
// std::shared_ptr and every thread that uses it (poll, batch worker, file
// transfer thread) keeps its own reference, so a driver never goes away under
// a running operation.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "collector/agents/AgentKinds.h"
#include "collector/agents/StatusBits.h"
#include "common/AgentCodes.h"
#include "common/Protocol.h"
#include "platform/Socket.h"
#include "platform/Sync.h"

// Timeout given to a new driver, milliseconds.
constexpr int AGENT_DEFAULT_TIMEOUT = 10000;
// Longest host text kept by a driver.
constexpr size_t AGENT_HOST_MAX = 255;

// One measured value. The first five words (id, type, flag, size, value) are
// the record the viewer protocol carries for numeric items; write them field
// by field, never by copying the struct. For ITEM_STRING the value word is 0
// and `text` points at the text inside the caller's text buffer.
struct DataItem {
    int32_t id = 0;     // DATA_*
    int32_t type = 0;   // proto ITEM_INT, ITEM_FLOAT or ITEM_STRING
    int32_t flag = 0;   // ITEMFLAG_*
    int32_t size = 4;   // value bytes: 4 for numbers, text length + 1 for texts
    int32_t value = 0;  // integer, or the bits of a single-precision float
    const char* text = nullptr;

    void SetInt(int32_t v) { value = v; }
    void SetFloat(float f) { std::memcpy(&value, &f, sizeof value); }
    int32_t AsInt() const { return value; }
    float AsFloat() const {
        float f;
        std::memcpy(&f, &value, sizeof f);
        return f;
    }
};

// The request block of getDataItems: count items, and the driver's status
// word written back with them.
struct DataItemList {
    int32_t count = 0;
    uint32_t status = 0;
    DataItem* items = nullptr;
};

// The shutdown parameter block handed to DoShutdown (six 32-bit words).
struct ShutdownParams {
    int32_t mode = 0;         // 1 stay off, 2 restart after restartTime, 3 by the agent's schedule
    int32_t delay = -1;       // minutes before the shutdown; -1 the agent's default
    int32_t restartTime = 0;  // minutes (mode 2)
    int32_t reserved = 0;     // taken from the request, read by nobody
    int32_t errorFlag = 0;    // written by the driver: 1 refused or unreachable
    int32_t lastUpsId = 0;    // UPS to shut down after all others (0 none); engine only
};

// {state, result} of a shutdown or wake-up; {state, percent} of a transfer.
struct AgentOpStatus {
    int32_t state = 0;
    int32_t result = 0;
};
struct TransferStatus {
    int32_t state = 0;
    int32_t percent = 0;
};

class UPSAgentIF : public std::enable_shared_from_this<UPSAgentIF> {
public:
    UPSAgentIF();
    virtual ~UPSAgentIF();
    UPSAgentIF(const UPSAgentIF&) = delete;
    UPSAgentIF& operator=(const UPSAgentIF&) = delete;

    // Host (at most 255 characters kept), port, access string (agent
    // password or SNMP community), timeout in ms. Returns 0. Call once,
    // before the driver is shared with other threads.
    virtual int setTarget(const char* host, int port, const char* access, int timeoutMs);
    // logoffTarget, then CloseSocket. Returns 1.
    virtual int closeTarget();
    // One poll; non-zero when it counts as successful.
    virtual int getDataFromTarget() = 0;
    // Fills the caller's items under the data lock (fillDataItems).
    virtual int getDataItems(DataItemList& list, char* textBuffer, int bufferLength);
    virtual int setBusy();
    virtual int clearBusy();
    // Start a read / send of the agent's schedule file; 1 when started.
    virtual int getScheduleFile(const char* localPath);
    virtual int setScheduleFile(const char* localPath);
    virtual int reservedQuery(int first, int second);
    virtual int DoShutdown(ShutdownParams& params);
    virtual int DoUPSWakeUp();
    virtual int getShutdownStatus(AgentOpStatus& out);
    virtual int getWakeUpStatus(AgentOpStatus& out);
    virtual void prepareShutdown();
    virtual void prepareWakeUp();
    // The password the agent reports; 1 when copied (zero-terminated).
    virtual int getAgentPassword(char* buffer, int length);
    virtual int cancelTransfer();
    virtual bool isConnected();
    virtual bool logonTarget();
    virtual int logoffTarget();
    virtual int fillDataItems(DataItemList& list, char* textBuffer, int bufferLength);

    // Ends all waiting of the driver for good (engine stop).
    virtual void Discontinuance();
    void CloseSocket();

    // The two locks: data (values and status word as a unit) and command (one
    // whole conversation). Order: command, then data; never the reverse.
    void lockData() { m_dataEvent.Wait(plat::WAIT_FOREVER); }
    void unlockData() { m_dataEvent.Set(); }
    void lockCommand() { m_commandEvent.Wait(plat::WAIT_FOREVER); }
    void unlockCommand() { m_commandEvent.Set(); }

    bool isTransferBusy() const { return m_transferState.load() == TRANSFER_BUSY; }
    TransferStatus getTransferState() const { return {m_transferState.load(), m_transferPercent.load()}; }
    uint32_t getStatus() const { return m_status.load(); }
    const std::string& getHost() const { return m_host; }
    int getPort() const { return m_port; }
    int getTimeout() const { return m_timeout; }
    bool isDiscontinued() const { return m_discontinued.load(); }
    bool isBusy() const { return m_busy.load() != 0; }

protected:
    // Scoped holders of the two locks.
    class CommandLock {
    public:
        explicit CommandLock(UPSAgentIF& agent) : m_agent(agent) { m_agent.lockCommand(); }
        ~CommandLock() { m_agent.unlockCommand(); }
        CommandLock(const CommandLock&) = delete;
        CommandLock& operator=(const CommandLock&) = delete;

    private:
        UPSAgentIF& m_agent;
    };
    class DataLock {
    public:
        explicit DataLock(UPSAgentIF& agent) : m_agent(agent) { m_agent.lockData(); }
        ~DataLock() { m_agent.unlockData(); }
        DataLock(const DataLock&) = delete;
        DataLock& operator=(const DataLock&) = delete;

    private:
        UPSAgentIF& m_agent;
    };

    std::string m_host;
    int m_port = 0;
    std::string m_access;  // agent password / community: never logged
    int m_timeout = AGENT_DEFAULT_TIMEOUT;
    int m_timeOutCnt = 0;
    plat::TcpSocket m_socket;
    std::atomic<uint32_t> m_status{ST_UNKNOWN};
    std::atomic<int32_t> m_transferState{0};
    std::atomic<int32_t> m_transferPercent{0};
    std::atomic<int32_t> m_shutdownState{0};
    std::atomic<int32_t> m_shutdownResult{0};
    std::atomic<int32_t> m_wakeUpState{0};
    std::atomic<int32_t> m_wakeUpResult{0};
    std::atomic<bool> m_discontinued{false};
    std::atomic<bool> m_cancel{false};
    plat::Event m_dataEvent{false, true};
    plat::Event m_commandEvent{false, true};
    std::atomic<int> m_busy{0};
};

// Creates the driver of an agent kind (the caller then calls setTarget), or
// nullptr for a kind without a driver.
std::shared_ptr<UPSAgentIF> CreateUPSAgent(int kind);
