// The toolbar's 24 x 24 pictures, drawn here: a disk (save), a printer, a
// page under a magnifier (preview), a power sign (shutdown), a clock
// (schedules), a question mark (help topics), an arrow with a question mark
// (context help) and an "i" (version information).
#pragma once

#include <QIcon>

#include <cstdint>

// The picture of a toolbar command; an empty icon for any other id.
QIcon ToolBarIcon(uint32_t id);
