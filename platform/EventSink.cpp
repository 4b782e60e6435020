/*
 * Sends an event to syslog after converting its text to UTF-8, reopening the log under one mutex
 * whenever the ident differs from the last one used.
 */
#include "platform/EventSink.h"

#include <mutex>
#include <syslog.h>

#include "platform/Cp932.h"

namespace plat {

namespace {

std::mutex g_mutex;
std::string g_ident;  // openlog keeps the pointer, so the text lives here

int PriorityOf(EventType type) {
    switch (type) {
    case EventType::Warning:
        return LOG_WARNING;
    case EventType::Error:
        return LOG_ERR;
    case EventType::Information:
        break;
    }
    return LOG_INFO;
}

}  // namespace

bool ReportSyslogEvent(const std::string& ident, EventType type, const std::string& textCp932) {
    if (ident.empty())
        return false;
    std::string text = Cp932ToUtf8(textCp932);
    std::lock_guard<std::mutex> lock(g_mutex);
    if (ident != g_ident) {
        // closelog comes first, since the assignment may free the buffer that openlog was given.
        closelog();
        g_ident = ident;
        openlog(g_ident.c_str(), LOG_PID, LOG_DAEMON);
    }
    syslog(LOG_DAEMON | PriorityOf(type), "%s", text.c_str());
    return true;
}

}  // namespace plat
