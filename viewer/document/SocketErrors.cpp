/*
 * Translates between errno values and Windows Sockets numbers by scanning one table in either
 * direction, and turns a number of either kind into the system's text in Shift_JIS. The text path
 * first reduces the code to an errno, then chooses a translated or untranslated message, converts
 * it, strips line breaks and cuts it to the limit. The caller's string is written only on success.
 */
#include "viewer/document/SocketErrors.h"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <string_view>

#include "platform/Cp932.h"
#include "viewer/document/Cp932Text.h"

namespace {

struct ErrorPair {
    int wsa;
    int err;
};

// Windows Sockets numbers and their POSIX counterparts.
constexpr ErrorPair kErrors[] = {
    {10004, EINTR},         {10009, EBADF},         {10013, EACCES},        {10014, EFAULT},
    {10022, EINVAL},        {10024, EMFILE},        {10035, EWOULDBLOCK},   {10036, EINPROGRESS},
    {10037, EALREADY},      {10038, ENOTSOCK},      {10039, EDESTADDRREQ},  {10040, EMSGSIZE},
    {10041, EPROTOTYPE},    {10042, ENOPROTOOPT},   {10043, EPROTONOSUPPORT}, {10044, ESOCKTNOSUPPORT},
    {10045, EOPNOTSUPP},    {10046, EPFNOSUPPORT},  {10047, EAFNOSUPPORT},  {10048, EADDRINUSE},
    {10049, EADDRNOTAVAIL}, {10050, ENETDOWN},      {10051, ENETUNREACH},   {10052, ENETRESET},
    {10053, ECONNABORTED},  {10054, ECONNRESET},    {10055, ENOBUFS},       {10056, EISCONN},
    {10057, ENOTCONN},      {10058, ESHUTDOWN},     {10059, ETOOMANYREFS},  {10060, ETIMEDOUT},
    {10061, ECONNREFUSED},  {10062, ELOOP},         {10063, ENAMETOOLONG},  {10064, EHOSTDOWN},
    {10065, EHOSTUNREACH},  {10066, ENOTEMPTY},     {10068, EUSERS},        {10069, EDQUOT},
    {10070, ESTALE},        {10071, EREMOTE},
};

bool IsUtf8OrAscii(std::string_view codeset) {
    return codeset == "UTF-8" || codeset == "utf8" || codeset == "ANSI_X3.4-1968" || codeset == "ASCII";
}

}  // namespace

int WinsockErrorFromErrno(int err) {
    // A write to a connection the peer has closed is a reset for the viewer.
    if (err == EPIPE) return WSA_ECONNRESET;
    for (const ErrorPair& pair : kErrors)
        if (pair.err == err) return pair.wsa;
    // EPERM, for example, has no row and comes back unchanged; GetSystemErrorText still
    // understands it, since codes below 10000 are taken as errno values.
    return err;
}

int ErrnoFromWinsockError(int wsaError) {
    for (const ErrorPair& pair : kErrors)
        if (pair.wsa == wsaError) return pair.err;
    return 0;
}

bool GetSystemErrorText(int code, std::string& text, size_t maxBytes) {
    const int err = code >= WSA_ERROR_BASE ? ErrnoFromWinsockError(code) : code;
    // A Windows Sockets number without a row has become 0 by now, so it fails here together with
    // negative codes and errno values unknown to the C library.
    if (err <= 0 || strerrordesc_np(err) == nullptr) return false;

    // The user's language where its texts come as UTF-8 (or plain ASCII);
    // otherwise the system's untranslated text.
    std::string utf8 = strerrordesc_np(err);
    if (locale_t user = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0))) {
        // The message is copied into utf8 before freelocale, because the pointer from strerror_l
        // may not outlive the locale.
        if (IsUtf8OrAscii(nl_langinfo_l(CODESET, user))) utf8 = strerror_l(err, user);
        freelocale(user);
    }
    std::string cp932 = plat::Utf8ToCp932(utf8);
    // Removing single bytes can't damage a two-byte character, as CP932 trail bytes start at 0x40.
    // It comes before the cut so that line breaks don't use up the limit.
    std::erase_if(cp932, [](char c) { return c == '\r' || c == '\n'; });
    text = CutCp932(cp932, maxBytes);
    return true;
}
