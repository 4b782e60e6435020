/*
 * Maps errno values to Windows Sockets numbers, and those numbers to message text, through one
 * table that the three functions scan from the top. Several errno values can share a number, so
 * row order matters: a search by number stops at the first row and thereby picks the errno whose
 * message is shown.
 */
#include "viewer/document/SockError.h"

#include <cerrno>
#include <cstring>

namespace {

struct ErrorPair {
    int error;
    int code;
};

// errno -> socket error number; the first entry of a number is the errno its
// message comes from.
constexpr ErrorPair kPairs[] = {
    {EINTR, WSAEINTR},
    {EBADF, WSAEBADF},
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EINVAL, WSAEINVAL},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EWOULDBLOCK, WSAEWOULDBLOCK},
    {EAGAIN, WSAEWOULDBLOCK},
    {EINPROGRESS, WSAEINPROGRESS},
    {EALREADY, WSAEALREADY},
    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, WSAEDESTADDRREQ},
    {EMSGSIZE, WSAEMSGSIZE},
    {EPROTOTYPE, WSAEPROTOTYPE},
    {ENOPROTOOPT, WSAENOPROTOOPT},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT},
    {ESOCKTNOSUPPORT, WSAESOCKTNOSUPPORT},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EPFNOSUPPORT, WSAEPFNOSUPPORT},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ENETRESET, WSAENETRESET},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {EHOSTDOWN, WSAEHOSTDOWN},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
};

}  // namespace

int SockErrorFromErrno(int error) {
    if (error == 0) return 0;
    for (const ErrorPair& pair : kPairs)
        if (pair.error == error) return pair.code;
    // The fallback 10053 has a row of its own in the table, so IsSockError accepts the result for
    // every nonzero errno.
    return WSAECONNABORTED;
}

// No row has code 0, so the result that means no error gives false here.
bool IsSockError(int code) {
    for (const ErrorPair& pair : kPairs)
        if (pair.code == code) return true;
    return false;
}

std::string SockErrorMessage(int code) {
    for (const ErrorPair& pair : kPairs) {
        // 10013 has a row for EACCES and one for EPERM; EACCES comes first, so its message is
        // returned.
        if (pair.code != code) continue;
        char buffer[256] = {};
        // The GNU strerror_r returns the text (not always in buffer).
        const char* text = ::strerror_r(pair.error, buffer, sizeof buffer);
        // A std::string must not be built from a null pointer, hence the test.
        std::string message = text ? text : "";
        std::string out;
        for (char c : message)
            if (c != '\r' && c != '\n') out += c;
        return out;
    }
    return {};
}
