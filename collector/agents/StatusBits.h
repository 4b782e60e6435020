// Kept for the collector's includes: the codes are shared with the viewer.
#pragma once

#include "common/StatusBits.h"
