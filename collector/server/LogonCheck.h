// A logon request judged apart from any session, so the listener can answer
// a refused logon before the connection has a session, and hand one that
// passes to a session that then answers it.
#pragma once

#include <cstdint>
#include <string>

#include "collector/server/SessionRequest.h"

class HarlowCommunication;

struct LogonCheck {
    int32_t result = 0;    // RC_OK or the refusal
    uint32_t number = 0;   // the user number when result is RC_OK
    std::string name;      // as given (at most 63 bytes)
    std::string password;  // plain text
};

// The allow list, the request's form and the name and password against the
// user list. The root user without a password is let in from the local
// machine (127.0.0.1) only. address: IPv4 in network byte order.
LogonCheck CheckLogon(uint32_t address, const SessionRequest& request);

// Answers the logon on the session after the check: refuses a user who is
// logged on with that password, logs the session on, sends the reply and
// writes the logon line. A wrong name or password slows the next logons from
// that address. Returns whether the session goes on.
bool FinishLogon(HarlowCommunication& session, const SessionRequest& request, const LogonCheck& check);
