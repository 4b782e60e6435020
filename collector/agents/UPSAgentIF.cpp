/*
 * Supplies what a driver does when it overrides nothing: optional operations answer that they are
 * not supported, logon succeeds without any traffic, and data requests run fillDataItems under the
 * data lock. The target settings, the socket and the operation states are shared with the derived
 * drivers. setTarget has to come before any traffic, and closeTarget ends a conversation.
 */
#include "collector/agents/UPSAgentIF.h"

#include <cerrno>
#include <cstdio>

#include "collector/agents/UPSMANIF.h"
#include "collector/agents/UPSSNMP318IF.h"
#include "collector/agents/UPSSNMPPrivIF.h"
#include "collector/agents/UPSSNMPStdIF.h"
#include "collector/service/ServiceLog.h"

UPSAgentIF::UPSAgentIF() = default;

// No logoff is sent here: the derived part is already destroyed, so a virtual call would reach the
// base logoffTarget only.
UPSAgentIF::~UPSAgentIF() {
    CloseSocket();
}

// A null host or access string is stored as empty text, and a host of 300 characters keeps its
// first 255.
int UPSAgentIF::setTarget(const char* host, int port, const char* access, int timeoutMs) {
    std::string h = host ? host : "";
    if (h.size() > AGENT_HOST_MAX) h.resize(AGENT_HOST_MAX);
    m_host = h;
    m_port = port;
    m_access = access ? access : "";
    m_timeout = timeoutMs;
    return 0;
}

int UPSAgentIF::closeTarget() {
    // The logoff goes first because a driver may have to send it over the connection that
    // CloseSocket ends.
    logoffTarget();
    CloseSocket();
    return 1;
}

int UPSAgentIF::getDataItems(DataItemList& list, char* textBuffer, int bufferLength) {
    DataLock lock(*this);
    return fillDataItems(list, textBuffer, bufferLength);
}

int UPSAgentIF::setBusy() {
    m_busy = 1;
    return 1;
}

int UPSAgentIF::clearBusy() {
    m_busy = 0;
    return 0;
}

int UPSAgentIF::getScheduleFile(const char*) {
    m_transferState = TRANSFER_UNSUPPORTED;
    return 0;
}

int UPSAgentIF::setScheduleFile(const char*) {
    m_transferState = TRANSFER_UNSUPPORTED;
    return 0;
}

int UPSAgentIF::reservedQuery(int, int) {
    return 0;
}

int UPSAgentIF::DoShutdown(ShutdownParams&) {
    return AGENT_NOT_SUPPORTED;
}

int UPSAgentIF::DoUPSWakeUp() {
    // The result is stored before the state, so a thread that sees OP_DONE also finds the result
    // that belongs to it.
    m_wakeUpResult = AGENT_NOT_SUPPORTED;
    m_wakeUpState = OP_DONE;
    return AGENT_NOT_SUPPORTED;
}

int UPSAgentIF::getShutdownStatus(AgentOpStatus&) {
    return AGENT_NOT_SUPPORTED;
}

int UPSAgentIF::getWakeUpStatus(AgentOpStatus&) {
    return AGENT_NOT_SUPPORTED;
}

void UPSAgentIF::prepareShutdown() {
    m_shutdownState = OP_REQUESTED;
}

void UPSAgentIF::prepareWakeUp() {
    m_wakeUpState = OP_REQUESTED;
}

int UPSAgentIF::getAgentPassword(char*, int) {
    return 0;
}

int UPSAgentIF::cancelTransfer() {
    m_cancel = true;
    return 1;
}

bool UPSAgentIF::isConnected() {
    return m_socket.IsOpen();
}

bool UPSAgentIF::logonTarget() {
    return true;
}

int UPSAgentIF::logoffTarget() {
    return 1;
}

int UPSAgentIF::fillDataItems(DataItemList&, char*, int) {
    return 0;
}

void UPSAgentIF::Discontinuance() {
    m_discontinued = true;
    char line[400];
    std::snprintf(line, sizeof line, "UPSAgentIF::Discontinuance() [%s]", m_host.c_str());
    WriteLog(LOG_DEBUG, 0x100100, line);
}

void UPSAgentIF::CloseSocket() {
    if (!m_socket.IsOpen()) return;
    // plat::TcpSocket shuts the connection down in both directions and closes
    // it; a failure there is not reported, so nothing is logged here.
    m_socket.Close();
}

// Creation through make_shared also sets up the ownership that shared_from_this depends on.
std::shared_ptr<UPSAgentIF> CreateUPSAgent(int kind) {
    switch (kind) {
    case AGENT_UPSMAN:
        return std::make_shared<UPSMANIF>();
    case AGENT_SNMP_PRIVATE:
        return std::make_shared<UPSSNMPPrivIF>();
    case AGENT_SNMP_UPSMIB:
        return std::make_shared<UPSSNMPStdIF>();
    case AGENT_SNMP_318:
        return std::make_shared<UPSSNMP318IF>();
    default:
        return nullptr;
    }
}
