// The limits and switches read from UPSdef.ini at service start.
#pragma once

#include <cstdint>

struct ServiceLimits {
    int maxUsers = 10;
    int maxGroups = 100;
    int maxUps = 50;
    int maxPcPerUps = 16;
    int updateRate = 5000;      // ms
    int sessionTimeout = 300;
    int port = 49152;
    int errorLogSize = 0x100000;
};

// Reads [USER] [GROUP] [UPS] [PC] MAX, [UPDATE] UPDATERATE, [TIMEOUT] TIMEOUT,
// [PORT] PortNo and [ERRLOG] SIZE with their defaults and accepted ranges.
int ReadServiceLimits(ServiceLimits& limits);
