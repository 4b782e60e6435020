// A user as the user commands put it on the wire: name, password list,
// three zero words and the groups the user has rights on.
#pragma once

#include <cstdint>

#include "common/Frame.h"

// Appends the user's record: 0, or RC_NO_USER (nothing written) for an
// unknown user number.
int32_t AppendUserRecord(proto::FrameWriter& out, uint32_t user);
