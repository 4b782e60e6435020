// The service object and the command-line verbs of the collector.
#pragma once

#include <atomic>
#include <functional>

#include "collector/service/ServiceLimits.h"
#include "platform/Sync.h"

// Stop flags, polled by the listener and by every session loop.
extern std::atomic<int> g_bStopListen;
extern std::atomic<int> g_bStopSession;

// The components that the service thread starts and stops, in its fixed order.
// The executable wires the real components; tests may wire their own. An
// empty function is skipped. The results of loadTree, initSessions and
// startEngine don't change the order: those components log their own failures.
// Without runListener the service thread simply waits for the stop.
struct ServiceSteps {
    std::function<void(const ServiceLimits&)> initErrorLog;      // step 4: alarm log
    std::function<bool(const ServiceLimits&)> loadTree;          // step 5: tree limits and upssys.krd
    std::function<bool(const ServiceLimits&)> initSessions;      // step 6: user list, session settings
    std::function<bool(const ServiceLimits&)> startEngine;       // step 7: engine thread
    // step 8: runs the listener until g_bStopListen; false when the port could
    // not be opened (the service then stops itself and exits non-zero).
    std::function<bool(const ServiceLimits&)> runListener;
    std::function<uint32_t(uint32_t ms)> joinEngine;             // step 9: wait for the engine thread
    std::function<void()> stopEngine;                            // first action of Stop
    std::function<void()> afterListener;                         // step 13: listener clean-up
};

class ServiceBase {
public:
    ServiceBase();
    virtual ~ServiceBase();
    virtual int ServiceThread() { return 0; }
    virtual void Pause(bool) {}
    virtual void Stop() {}
    virtual void Interrogate() {}
    virtual void OnControl(int) {}
    virtual int Init(int, char**) { return 0; }
    virtual const char* GetServiceName() const = 0;
    void ReportStopped();

protected:
    int m_nLastError = 0;
    plat::Event m_hEndMainThead{false, false};
};

class Brantel : public ServiceBase {
public:
    // Runs the start sequence, waits for the stop and runs the stop sequence.
    // Returns the process exit code (0, or non-zero when the service had to
    // stop itself, e.g. the listener could not bind its port).
    int ServiceThread() override;
    void Stop() override;
    const char* GetServiceName() const override { return "Brantelsrv"; }

    void SetSteps(ServiceSteps steps) { m_steps = std::move(steps); }
    const ServiceLimits& Limits() const { return m_limits; }
    // Run by systemd: READY=1 after the start, STOPPING=1 on the stop.
    void SetUnderServiceManager(bool on) { m_underManager = on; }

private:
    ServiceSteps m_steps;
    ServiceLimits m_limits;
    bool m_underManager = false;
    std::atomic<bool> m_stopRequested{false};
    // Set by Stop; what the service thread waits on when no listener is wired.
    plat::Event m_stopped{true, false};
};

extern Brantel g_service;
// The single service object (set by the ServiceBase constructor); the stop
// signal handler reaches the service through it.
extern ServiceBase* g_pService;

// Event-source registration has no counterpart under syslog: both return 1.
int InstallEventSource();
int RemoveEventSource();

// Wires the real components into g_service (defined by the executable).
void WireServiceSteps(Brantel& service);

// The verbs: "setup", "delete", "doexe" (any case), none = run under systemd.
// Returns the process exit code.
int ServiceDispatch(int argc, char** argv);
