// The lock names the collector's managers use: a recursive critical section
// and the guard that holds it for one scope.
#pragma once

#include "platform/Sync.h"

using CriticalSection = plat::CriticalSection;
using ScopedLock = plat::ScopedLock;
