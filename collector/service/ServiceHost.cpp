#include "collector/service/ServiceHost.h"

#include <strings.h>

#include "collector/service/ServiceLog.h"
#include "platform/ProgramFolder.h"
#include "platform/ServiceControl.h"

std::atomic<int> g_bStopListen{0};
std::atomic<int> g_bStopSession{0};

ServiceBase* g_pService = nullptr;
Brantel g_service;

namespace {

// Code of the service thread's own log lines.
constexpr uint32_t kServiceThreadCode = 0x60000;
// Default rotation size of the collector log.
constexpr int kLogSize = 0x100000;
// How long the service thread waits for the engine thread on the way down.
constexpr uint32_t kEngineJoinMs = 20000;

// The longest stop sequence: the listener waits up to 10 x 30 s for the
// sessions' slots, then the service thread up to 20 s for the engine thread
// (320 s), plus a margin for the clean-up.
constexpr int kStopTimeoutSec = 360;

constexpr const char* kDescription = "複数の無停電電源 (UPS) を監視します。";

// SIGINT / SIGTERM: the stop control of this platform.
void StopControl() {
    if (g_pService)
        g_pService->Stop();
}

}  // namespace

ServiceBase::ServiceBase() { g_pService = this; }

ServiceBase::~ServiceBase() {
    if (g_pService == this)
        g_pService = nullptr;
}

// systemd learns of the stop from the process exit; the status text is all
// there is to report. Outside systemd the report simply fails.
void ServiceBase::ReportStopped() {
    if (!plat::NotifyServiceManager("STATUS=Stopped"))
        m_nLastError = 1;
}

int Brantel::ServiceThread() {
    int exitCode = 0;
    g_serviceLog.Open(nullptr, kLogSize);
    WriteLog(LOG_SERVICE, 1, GetServiceName());

    ReadServiceLimits(m_limits);
    if (m_steps.initErrorLog)
        m_steps.initErrorLog(m_limits);
    if (m_steps.loadTree)
        m_steps.loadTree(m_limits);
    if (m_steps.initSessions)
        m_steps.initSessions(m_limits);
    if (m_steps.startEngine) {
        m_steps.startEngine(m_limits);
        // A stop that came in while the service was starting may have reached
        // the engine before it ran; tell the new engine thread again.
        if (m_stopRequested && m_steps.stopEngine)
            m_steps.stopEngine();
    }
    if (m_underManager)
        plat::NotifyServiceManager("READY=1");

    if (m_steps.runListener) {
        if (!m_steps.runListener(m_limits)) {
            // A service that can't take viewers must not look healthy: it
            // stops itself and reports the failure in its exit code.
            WriteLog(LOG_ERROR, kServiceThreadCode,
                     "Brantel::ServiceThread the listener could not open its port, the service stops");
            exitCode = 1;
            Stop();
        }
    } else {
        m_stopped.Wait(plat::WAIT_FOREVER);
    }

    if (m_steps.joinEngine)
        m_steps.joinEngine(kEngineJoinMs);
    WriteLog(LOG_DEBUG, kServiceThreadCode,
             "Brantel::ServiceThread WaitForSingleObject(m_hUpsCollectThead,20000)");

    m_hEndMainThead.Wait(plat::WAIT_FOREVER);
    WriteLog(LOG_DEBUG, kServiceThreadCode,
             "Brantel::ServiceThread WaitForSingleObject(m_hEndMainThead,INFINITE)");

    WriteLog(LOG_SERVICE, 2, GetServiceName());
    ReportStopped();
    if (m_steps.afterListener)
        m_steps.afterListener();
    return exitCode;
}

void Brantel::Stop() {
    // Taken once: a stop signal after the service stopped itself changes nothing.
    if (m_stopRequested.exchange(true))
        return;
    if (m_underManager)
        plat::NotifyServiceManager("STOPPING=1");
    if (m_steps.stopEngine)
        m_steps.stopEngine();
    g_bStopSession = 1;
    g_bStopListen = 1;
    m_stopped.Set();
    m_hEndMainThead.Set();
}

int InstallEventSource() { return 1; }
int RemoveEventSource() { return 1; }

namespace {

int SetupVerb(const char* serviceName) {
    plat::ServiceUnit unit;
    unit.name = serviceName;
    unit.description = kDescription;
    unit.execPath = plat::GetExecutablePath();
    unit.stopTimeoutSec = kStopTimeoutSec;
    switch (plat::InstallService(unit)) {
    case plat::ServiceResult::Ok:
        break;
    case plat::ServiceResult::ManagerUnavailable:
        return 1;
    default:
        return 2;
    }
    InstallEventSource();
    return 0;
}

int DeleteVerb(const char* serviceName) {
    RemoveEventSource();
    switch (plat::RemoveService(serviceName)) {
    case plat::ServiceResult::Ok:
        return 0;
    case plat::ServiceResult::ManagerUnavailable:
        return 1;
    case plat::ServiceResult::ServiceFailed:
        return 2;
    case plat::ServiceResult::RemoveFailed:
        return 3;
    }
    return 3;
}

}  // namespace

int ServiceDispatch(int argc, char** argv) {
    const char* verb = argc > 1 && argv[1] ? argv[1] : "";
    Brantel& service = g_service;

    if (strcasecmp(verb, "delete") == 0)
        return DeleteVerb(service.GetServiceName());
    if (strcasecmp(verb, "setup") == 0)
        return SetupVerb(service.GetServiceName());
    if (strcasecmp(verb, "doexe") == 0) {
        plat::OnStopSignal(StopControl);
        return service.ServiceThread();
    }

    // Run by systemd. Started any other way there is no service manager to
    // talk to, and the program ends at once, as a service program does when
    // it is not started by its manager.
    if (!plat::NotifyServiceManager("STATUS=Starting"))
        return 0;
    const int init = service.Init(argc, argv);
    if (init != 0)
        return init;
    service.SetUnderServiceManager(true);
    plat::OnStopSignal(StopControl);
    return service.ServiceThread();
}
