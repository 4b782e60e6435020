#include "viewer/ui/ViewLock.h"

std::mutex& ViewLock() {
    static std::mutex lock;
    return lock;
}
