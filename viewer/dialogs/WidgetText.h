// Text at the widget boundary: the viewer keeps its texts in Shift_JIS
// (CP932) as they travel and rest in files; widgets hold QStrings. Every
// conversion between the two goes through these helpers.
#pragma once

#include <QString>

#include <cstddef>
#include <string>
#include <string_view>

#include "viewer/document/Cp932Text.h"

// A CP932 text for a widget.
QString QStringFromCp932(std::string_view cp932);

// A widget's text in CP932 (characters CP932 can't hold become '?').
std::string Cp932FromQString(const QString& text);

// Length of a widget's text in CP932 bytes, as the viewer's limits count.
size_t Cp932Length(const QString& text);

// What an edit limited to maxBytes keeps when the part of text before cursor
// was just typed or pasted: that part cut at its end until the whole fits,
// never inside a character (as a limited edit control takes only what fits);
// cursor then stands after what was kept. False, with text untouched, when
// the part after the cursor alone is too long. length: how the edit counts a
// text's bytes.
bool FitBeforeCursor(QString& text, qsizetype& cursor, size_t maxBytes,
                     size_t (*length)(const QString&) = Cp932Length);

// CutCp932 (a text cut to a byte limit, never inside a two-byte character)
// is the document's.

// A string-table text for a widget.
QString LoadQString(uint32_t id);
