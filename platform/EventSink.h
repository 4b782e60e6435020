// Event log: events go to syslog (and so to the journal) under one ident.
#pragma once

#include <string>

namespace plat {

enum class EventType { Information, Warning, Error };

// Sends one event; text is CP932 and is converted to UTF-8 here.
// Returns false when nothing could be sent.
bool ReportSyslogEvent(const std::string& ident, EventType type, const std::string& textCp932);

}  // namespace plat
