// The tests' stand-in for the outside schedule editor library. What it does
// is told by the environment:
//   VELMO_TEST_SCHEDULE_EDIT    "edit": append SCHEDULE_STANDIN_SUFFIX and
//                               report a change; anything else: report none
//   VELMO_TEST_SCHEDULE_RECORD  a file that receives the path it was given,
//                               a line break, and the bytes it found there
#pragma once

#define SCHEDULE_STANDIN_SUFFIX "\r\n;edited by the stand-in \x93\x8c\x8b\x9e\r\n"
