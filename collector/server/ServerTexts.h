// The collector server's message texts (string resources), in CP932.
#pragma once

#include <string>

// String ids of the session and listener messages.
enum ServerTextId {
    IDS_LOGON = 61503,            // user logon
    IDS_LOGOFF = 61504,           // user logoff
    IDS_SESSION_TIMEOUT = 61505,  // idle session closed
    IDS_RECV_ERROR = 61506,       // socket receive error
    IDS_SOCKET_ERROR = 61507,     // socket error inside a frame
    IDS_BAD_COMMAND = 61508,      // unknown command
    IDS_COMMAND = 61509,          // "command:" label
    IDS_USER_NAME = 61510,        // "user name:" label
    IDS_PORT_OPEN_FAILED = 61512, // the listening port can't be opened
    IDS_FRAME_TOO_BIG = 61515,    // request of 5 MiB or more
    IDS_FRAME_SHORT = 61516,      // connection ended inside a frame
    IDS_NO_MEMORY = 61517,        // no memory for a request
    IDS_RECV_NO_DATA = 61518,     // the peer closed the connection
};

// The text of a string id in CP932 (empty for an unknown id).
const std::string& ServerText(int id);
