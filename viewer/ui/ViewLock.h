// The one lock of the windows' live data: taken, for the length of the step
// only, while a live-data reply is applied, while the UPS list is sorted by a
// column and while its print and export rows are built. All three run on the
// user-interface thread; the lock keeps them from overlapping with anything
// a later thread might do with the same rows.
//
// The lock is recursive: a live-data reply is applied under it, and what
// follows the reply can show a modal message box whose event loop lets a
// click on the UPS list's header sort the list on the same thread.
#pragma once

#include <mutex>

// The process-wide lock (made on first use, alive until exit).
std::recursive_mutex& ViewLock();
