// Small helpers shared by both programs: version numbers, the system's name,
// '|'-separated fields, the program folder, temporary file names, ItemRecord
// writing and the ".." check. None of them keeps state of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// --- Text ----------------------------------------------------------------------

// printf-style formatting into a string of whatever length it needs.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// --- Version -----------------------------------------------------------------

// Reads a version text of the form "major, minor, a, b": major is the decimal
// number at the start, minor the number after the first ','. Returns 1 when a
// ',' is present, else 0 (major is stored even then, minor is set to 0).
// Both numbers keep their low 16 bits.
int ParseVersionText(std::string_view text, uint16_t& major, uint16_t& minor);

// The running program's version text of the given name ("FileVersion" or
// "ProductVersion") parsed as ParseVersionText does. Any other name: 0 and
// both numbers 0.
int GetModuleVersion(uint16_t& major, uint16_t& minor, std::string_view valueName);
int GetFileVersion(uint16_t& major, uint16_t& minor);
int GetProductVersion(uint16_t& major, uint16_t& minor);

// --- System --------------------------------------------------------------------

// The name of the operating system: "Linux <kernel release>". Returns true
// (this platform always counts as the family that forwards events to the
// system log); the text is empty only when uname fails.
bool GetOSName(std::string& name);

// True: forwarding to the system log is always available here.
bool IsWindowsNT();

// --- Text ------------------------------------------------------------------------

// Finds the first '|' in text (Shift_JIS aware: the trail byte of a two-byte
// character is never taken for it).
//  - found, field before it shorter than outputSize: the field is copied to
//    output, separatorPos is the position of the '|', returns 0;
//  - found, field outputSize bytes or longer: output is left as it was,
//    separatorPos is set, returns 1;
//  - not found: output is emptied, returns -1 (separatorPos untouched).
// The caller steps past the separator itself. outputSize counts the room for
// the terminating NUL of a C buffer, so at most outputSize-1 bytes are taken.
int SplitBarField(std::string_view text, std::string& output, size_t outputSize, size_t& separatorPos);
// The same into a C buffer of outputSize bytes (NUL-terminated when written).
int SplitBarField(std::string_view text, char* output, size_t outputSize, size_t& separatorPos);

// True when the path holds two consecutive dots (Shift_JIS aware).
bool HasDotDot(std::string_view path);

// --- Files -----------------------------------------------------------------------

// The program folder with a trailing '/', empty when it can't be had.
std::string GetModuleDir();

// Picks a free temporary file in the folder "TEMP" of the program folder (made
// when missing) and creates it empty (mode 0600), so no other caller, thread
// or process gets the same name. Only the name and extension of fileName are
// used (any folder part is dropped): for "temp.tmp" the candidates are
// temp.tmp, temp1.tmp, temp2.tmp ... temp9999.tmp. A candidate that exists as a
// regular file last modified more than 3600 s ago is stale: it is removed and
// created anew. Returns the full path, or false (and an empty path) when no
// candidate could be created or the name is unusable.
bool MakeTempFileName(std::string& path, std::string_view fileName);

// Age in seconds after which an existing temporary file is reused.
constexpr long TEMP_FILE_STALE_SECONDS = 3600;
constexpr int TEMP_FILE_MAX_INDEX = 9999;

// --- ItemRecord ---------------------------------------------------------------------

// Writes an ItemRecord (id, type, flag, length, data; no padding after the
// data). A length below 4 is raised to 4 and the raised value is written back
// to length; the data given (its original length) is followed by zero bytes
// up to 4. data may be null when the original length is 0.
//
// Buffer form: writes at buffer[position], returns the position just past the
// item, or 0 (nothing written, length unchanged) when the item doesn't fit in
// capacity bytes.
size_t AppendItem(uint8_t* buffer, size_t capacity, size_t position, uint32_t id, uint32_t type,
                  uint32_t flag, uint32_t& length, const void* data);
// Appending form: the item is added at the end of out.
void AppendItem(std::vector<uint8_t>& out, uint32_t id, uint32_t type, uint32_t flag, uint32_t& length,
                const void* data);
