/*
 * Provides one function-local static mutex, which C++ constructs thread-safely on first use.
 */
#include "viewer/ui/ViewLock.h"

std::recursive_mutex& ViewLock() {
    static std::recursive_mutex lock;
    return lock;
}
