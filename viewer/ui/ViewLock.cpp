#include "viewer/ui/ViewLock.h"

plat::CriticalSection& ViewLock() {
    static plat::CriticalSection section;
    return section;
}
