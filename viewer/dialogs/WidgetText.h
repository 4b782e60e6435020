// Text at the widget boundary: the viewer keeps its texts in Shift_JIS
// (CP932) as they travel and rest in files; widgets hold QStrings. Every
// conversion between the two goes through these helpers.
#pragma once

#include <QString>

#include <cstddef>
#include <string>
#include <string_view>

// A CP932 text for a widget.
QString QStringFromCp932(std::string_view cp932);

// A widget's text in CP932 (characters CP932 can't hold become '?').
std::string Cp932FromQString(const QString& text);

// Length of a widget's text in CP932 bytes, as the viewer's limits count.
size_t Cp932Length(const QString& text);

// The text cut to at most maxBytes CP932 bytes, never inside a two-byte
// character.
std::string CutCp932(std::string_view cp932, size_t maxBytes);

// A string-table text for a widget.
QString LoadQString(uint32_t id);
