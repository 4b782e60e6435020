// Process entry of the collector and the wiring of its components into the
// service thread's start and stop order.
#include "collector/service/ServiceHost.h"

void WireServiceSteps(Brantel& service) {
    ServiceSteps steps;
    // Each layer plugs its start and stop calls in here.
    service.SetSteps(std::move(steps));
}

int main(int argc, char** argv) {
    WireServiceSteps(g_service);
    return ServiceDispatch(argc, argv);
}
