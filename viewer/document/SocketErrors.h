// Socket failures as Windows Sockets error numbers (WSAECONNRESET 10054 ...),
// the numbers the viewer compares and shows, and the system's text for them.
#pragma once

#include <string>

constexpr int WSA_ERROR_BASE = 10000;
constexpr int WSA_ECONNRESET = 10054;

// The Windows Sockets number of an errno value; errno values without one
// are returned as they are.
int WinsockErrorFromErrno(int err);
// The errno value of a Windows Sockets number; 0 when there is none.
int ErrnoFromWinsockError(int wsaError);

// The system's text for an error number (a Windows Sockets number, or else
// an errno value) in the user's language as Shift_JIS, without line breaks
// and at most maxBytes long. False when the system has no text for it.
bool GetSystemErrorText(int code, std::string& text, size_t maxBytes = 255);
