// The one lock the windows share around the UPS list's data: applying a
// live-data reply, sorting the UPS list and building its print and export
// rows each hold it for the operation only. All of them run on the
// user-interface thread; the lock keeps them whole should that change.
#pragma once

#include "platform/Sync.h"

// The process-wide section, made on first use and kept to the end.
plat::CriticalSection& ViewLock();
