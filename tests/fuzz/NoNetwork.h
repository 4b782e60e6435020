// For a fuzz target that must not reach the network: every IPv4/IPv6
// socket is refused and names are resolved only when they are numeric, for
// the program and the libraries it loads. Included by one file of a target.
#pragma once

#include <dlfcn.h>
#include <errno.h>
#include <netdb.h>
#include <sys/socket.h>

extern "C" int socket(int domain, int type, int protocol) {
    if (domain == AF_INET || domain == AF_INET6) {
        errno = EACCES;
        return -1;
    }
    using Real = int (*)(int, int, int);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "socket"));
    return real(domain, type, protocol);
}

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result) {
    using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    struct addrinfo numeric {};
    if (hints) numeric = *hints;
    numeric.ai_flags |= AI_NUMERICHOST | AI_NUMERICSERV;
    return real(node, service, &numeric, result);
}

extern "C" struct hostent* gethostbyname(const char*) {
    h_errno = HOST_NOT_FOUND;
    return nullptr;
}

extern "C" struct hostent* gethostbyname2(const char*, int) {
    h_errno = HOST_NOT_FOUND;
    return nullptr;
}

extern "C" struct hostent* gethostbyaddr(const void*, socklen_t, int) {
    h_errno = HOST_NOT_FOUND;
    return nullptr;
}
