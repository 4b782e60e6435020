// Process entry of the collector and the wiring of its components into the
// service thread's start and stop order.
#include "collector/service/ServiceHost.h"
#include "collector/engine/Brantelcore.h"
#include "collector/engine/ErrorLog.h"
#include "collector/model/UPSTreeManager.h"
#include "collector/server/Harlow.h"
#include "collector/server/SessionSettings.h"
#include "platform/Snmp.h"

void WireServiceSteps(Brantel& service) {
    ServiceSteps steps;
    // Each layer plugs its start and stop calls in here.
    steps.initErrorLog = [](const ServiceLimits& limits) { InitErrorLog(limits.errorLogSize); };
    steps.loadTree = [](const ServiceLimits& limits) { return LoadTreeModel(limits); };
    steps.startEngine = [](const ServiceLimits& limits) {
        return g_collector.Start(limits.updateRate) != nullptr;
    };
    steps.joinEngine = [](uint32_t ms) {
        const uint32_t result = g_collector.WaitThread(ms);
        if (result == plat::WAIT_SIGNALED)
            g_collector.ReleaseMonitors();
        return result;
    };
    steps.stopEngine = [] { g_collector.Stop(); };
    steps.initSessions = [](const ServiceLimits& limits) {
        InitSessionSettings(limits.maxUsers, limits.sessionTimeout);
        return true;
    };
    steps.runListener = [](const ServiceLimits& limits) { return Harlow(limits.port).FrameRecieve(); };
    service.SetSteps(std::move(steps));
}

int main(int argc, char** argv) {
    // The SNMP layer is set up once, before any thread of the service runs
    // (it also takes the agent port from KELDA_SNMP_PORT).
    plat::SnmpInitialize();
    WireServiceSteps(g_service);
    return ServiceDispatch(argc, argv);
}
