#!/usr/bin/python3
"""Simulated UPSMAN agents for tests (Python 3 standard library only).

Start:
    upsman_sim.py --agents 127.0.0.2,127.0.0.3 [--port P] [--control-port C] [--log FILE]

Every agent address must be an IPv4 loopback address (127.0.0.0/8); anything
else is refused (exit code 2). All agents listen on the same TCP port P
(default 0: a free port is picked and shared). A port P already taken on one
of the addresses ends the simulator with exit code 3. The control port listens on
127.0.0.1 only (default 0: a free port). Once everything listens the
simulator prints exactly one line to stdout and flushes it:

    READY <agent-port> <control-port>

Replies (raw ones included) go out with TCP_NODELAY, so split and bytewise
replies reach the collector in the segments they were sent in.

Agent protocol (what the collector speaks): each request is the text
"WINCLIENT <client id> <command text>" followed by one zero byte; each reply is
a text of fields each ended by '|' (followed by one zero byte unless nul=0).
Commands answered by default:
    LOGON               1|0|0|
    UPS_GET_INFO        1|0|0|... 22 fields (5 computer name, 10 model,
                        11 name, 20 agent password)
    UPS_GET_VITALDATA   1|0|... 40 fields (1 error code E, 3 load, 4 capacity,
                        5 input V, 6 battery temp, 7 backup min, 9 status S,
                        14 battery V, 15 input Hz, 16 output Hz, 23 output V,
                        26 battery life, 27 ambient avg, 28 A, 29 B, 30 C,
                        31 flags F, 37 average days)
    LOGOFF              1|0|0|
    SHUTDOWN_WITH_UPS [<delay>] [<mode>]
                        1|0|0| when <delay> is "default" or 0-99 and <mode>
                        is "-1", "schedule" or a decimal number, else 0|2|
    UPS_SHUTDOWN [<seconds>]
    UPS_SHUTDOWNRESTORE [<seconds>] [<restart seconds>]
                        1|0|0| for decimal numbers, else 0|2|
    UPS_RESTORE         1|0|0| (no argument), else 0|2|
    READ_NETFILE [COPY_TERMINS]
                        1|0|0|<file name>|<size>|200| and the read starts
                        at the file's first byte
    READ_NETFILE [READ_NETFILE_CHUNK]
                        1|0|<chunk number from 1>|<next 200 bytes>|, or 0|8|
                        when no read is going on or the file has no more bytes
    SEND_NETFILE [COPY_TERMINS] [<name>] [<size>] [400]
                        1|0|0|; starts a new received file (name, size)
    SEND_NETFILE [SEND_NETFILE_CHUNK] [<bytes>]
                        1|0|0|; the bytes between the first '[' after the
                        chunk keyword and the request's last ']' are
                        appended to the received file (0|2| for more than 400
                        bytes or without a started file)
    anything else       0|1|
An error reply is "0|<n>|"; for UPS_GET_VITALDATA it keeps the other fields
(field 0 becomes 0 and field 1 becomes n), as agents do when they have lost
their UPS (n = 5).

Control protocol: connect to 127.0.0.1:<control-port>, send one command per
line (LF-terminated), read one reply line per command ("OK ..." or
"ERR <reason>"). Values are percent-decoded (%XX) into bytes, so any byte
including blanks, '|' and Shift_JIS can be given.

    PING                              -> OK
    SET <addr> <key>=<value> ...      -> OK        (several keys at once)
        vital.<n>=<text>              field n of the UPS_GET_VITALDATA reply
        info.<n>=<text>               field n of the UPS_GET_INFO reply
        reply.<CMD>=ok                answer normally (default)
        reply.<CMD>=silent            read the request, never answer
        reply.<CMD>=close             close the connection without answering
        reply.<CMD>=error:<n>         error reply with number n
        reply.<CMD>=raw:<text>        answer exactly <text> (percent-decoded,
                                      no zero byte is added)
        times.<CMD>=<n>               the reply.<CMD> override holds for the
                                      next n requests of CMD, then reverts to ok
        after.<CMD>=<n>               the next n requests of CMD are answered
                                      normally before the reply.<CMD>
                                      override applies (and before times.<CMD>
                                      starts counting)
        file=<bytes>                  the schedule file READ_NETFILE serves
                                      (default empty)
        filename=<bytes>              its name in the header (default
                                      dw_term.dat)
        filesize=<n>|auto             the size the header announces (default
                                      auto: the real size)
        delay.<CMD>=<ms>              wait before answering CMD
        delay=<ms>                    wait before answering any command
        split.<CMD>=<ms>              send the reply to CMD in two TCP
                                      segments: its first half, then after
                                      <ms> milliseconds the rest (0: off)
        split=<ms>                    the same for every command
        bytewise.<CMD>=<ms>           send the reply to CMD one byte per
                                      segment, <ms> milliseconds apart (0: off;
                                      takes precedence over split)
        bytewise=<ms>                 the same for every command
        accept=normal|close|silent    close: close each connection at once;
                                      silent: accept, never answer
        listen=0|1                    0: stop listening (connections are refused)
        nul=0|1                       append a zero byte to replies (default 1)
    RESET <addr>                      -> OK   defaults again (listening), log kept
    LOG <addr>                        -> one line "> <request text>" per
                                         received request (bytes below 0x20,
                                         above 0x7E and '%' as %XX), then "END"
    CLEARLOG <addr>                   -> OK
    STATS <addr>                      -> OK connections=<n> requests=<m>
    FILE <addr>                       -> OK name=<name> size=<n> chunks=<k> data=<bytes>
                                         the file received by SEND_NETFILE:
                                         the announced name and size, the
                                         number of chunks and the bytes put
                                         together (name and bytes percent-
                                         encoded: every byte but A-Z a-z 0-9
                                         . _ - ~ as %XX); size=-1 when no
                                         file was announced
    ADD <addr>                        -> OK   one more agent on the same port
    QUIT                              -> OK, then the simulator exits

With --log FILE every received request is also appended to FILE as
"<addr> <request text>".

New commands are added to COMMANDS (name -> handler returning the reply bytes).
"""

import argparse
import errno
import ipaddress
import re
import socket
import sys
import threading
import time
import urllib.parse

MAX_REQUEST = 65536

DEFAULT_VITAL = [
    "1", "0", "0", "35.0", "100.0", "101.0", "25.0", "60", "0", "0",     # 0-9
    "0", "0", "0", "0", "27.3", "50.0", "50.0", "0", "0", "0",           # 10-19
    "0", "0", "0", "100.0", "0", "0", "36.0", "24.5", "0", "1",          # 20-29
    "0", "0", "0", "0", "0", "0", "0", "7", "0", "0",                    # 30-39
]


def default_info(address):
    info = ["0"] * 22
    info[0] = "1"
    info[5] = "SIMHOST-" + address.split(".")[-1]
    info[10] = "SIM-UPS 1000"
    info[11] = "simups"
    info[20] = "upsman"
    return [f.encode("ascii") for f in info]


def join_fields(fields):
    return b"".join(f + b"|" for f in fields)


def escape(data):
    out = []
    for b in data:
        if b < 0x20 or b > 0x7E or b == 0x25:
            out.append("%%%02X" % b)
        else:
            out.append(chr(b))
    return "".join(out)


def encode_all(data):
    """Percent-encodes every byte except A-Z a-z 0-9 . _ - ~."""
    out = []
    for b in data:
        c = chr(b)
        if c.isascii() and (c.isalnum() or c in "._-~"):
            out.append(c)
        else:
            out.append("%%%02X" % b)
    return "".join(out)


def require_loopback(address):
    try:
        ip = ipaddress.ip_address(address)
    except ValueError:
        return False
    return ip.version == 4 and ip.is_loopback


# ---- command table --------------------------------------------------------

def cmd_logon(agent, text):
    return b"1|0|0|"


def cmd_logoff(agent, text):
    return b"1|0|0|"


def cmd_get_info(agent, text):
    with agent.lock:
        return join_fields(agent.info)


def cmd_get_vitaldata(agent, text):
    with agent.lock:
        return join_fields(agent.vital)


OK_REPLY = b"1|0|0|"
BAD_ARGUMENT = b"0|2|"
NO_MORE_DATA = b"0|8|"
READ_CHUNK = 200
SEND_CHUNK = 400

SHUTDOWN_WITH_UPS = re.compile(rb"SHUTDOWN_WITH_UPS \[(default|[0-9]|[0-9][0-9])\] \[(-1|schedule|[0-9]+)\]")
UPS_SHUTDOWN = re.compile(rb"UPS_SHUTDOWN \[[0-9]+\]")
UPS_SHUTDOWNRESTORE = re.compile(rb"UPS_SHUTDOWNRESTORE \[[0-9]+\] \[[0-9]+\]")
SEND_ANNOUNCE = re.compile(rb"SEND_NETFILE \[COPY_TERMINS\] \[(.*)\] \[(-?[0-9]+)\] \[400\]", re.S)
SEND_CHUNK_PREFIX = b"SEND_NETFILE [SEND_NETFILE_CHUNK] ["


def cmd_shutdown_with_ups(agent, text):
    return OK_REPLY if SHUTDOWN_WITH_UPS.fullmatch(text) else BAD_ARGUMENT


def cmd_ups_shutdown(agent, text):
    return OK_REPLY if UPS_SHUTDOWN.fullmatch(text) else BAD_ARGUMENT


def cmd_ups_shutdownrestore(agent, text):
    return OK_REPLY if UPS_SHUTDOWNRESTORE.fullmatch(text) else BAD_ARGUMENT


def cmd_ups_restore(agent, text):
    return OK_REPLY if text == b"UPS_RESTORE" else BAD_ARGUMENT


def cmd_read_netfile(agent, text):
    with agent.lock:
        if text == b"READ_NETFILE [COPY_TERMINS]":
            size = len(agent.file_data) if agent.file_size is None else agent.file_size
            agent.read_offset = 0
            agent.read_chunk = 0
            return (b"1|0|0|" + agent.file_name + b"|" + str(size).encode("ascii") + b"|" +
                    str(READ_CHUNK).encode("ascii") + b"|")
        if text == b"READ_NETFILE [READ_NETFILE_CHUNK]":
            if agent.read_offset is None or agent.read_offset >= len(agent.file_data):
                return NO_MORE_DATA
            chunk = agent.file_data[agent.read_offset:agent.read_offset + READ_CHUNK]
            agent.read_offset += len(chunk)
            agent.read_chunk += 1
            return b"1|0|" + str(agent.read_chunk).encode("ascii") + b"|" + chunk + b"|"
    return b"0|1|"


def cmd_send_netfile(agent, text):
    with agent.lock:
        match = SEND_ANNOUNCE.fullmatch(text)
        if match:
            agent.received_name = match.group(1)
            agent.received_size = int(match.group(2))
            agent.received = b""
            agent.received_chunks = 0
            return OK_REPLY
        if text.startswith(SEND_CHUNK_PREFIX) and text.endswith(b"]"):
            data = text[len(SEND_CHUNK_PREFIX):-1]
            if agent.received_size < 0 or len(data) > SEND_CHUNK:
                return BAD_ARGUMENT
            agent.received += data
            agent.received_chunks += 1
            return OK_REPLY
    return BAD_ARGUMENT


COMMANDS = {
    "LOGON": cmd_logon,
    "LOGOFF": cmd_logoff,
    "UPS_GET_INFO": cmd_get_info,
    "UPS_GET_VITALDATA": cmd_get_vitaldata,
    "SHUTDOWN_WITH_UPS": cmd_shutdown_with_ups,
    "UPS_SHUTDOWN": cmd_ups_shutdown,
    "UPS_SHUTDOWNRESTORE": cmd_ups_shutdownrestore,
    "UPS_RESTORE": cmd_ups_restore,
    "READ_NETFILE": cmd_read_netfile,
    "SEND_NETFILE": cmd_send_netfile,
}


def send_reply(conn, data, split, bytewise):
    """Sends a reply whole, in two halves split seconds apart, or one byte
    per segment bytewise seconds apart."""
    if bytewise > 0 and len(data) > 1:
        for i in range(len(data)):
            if i > 0:
                time.sleep(bytewise)
            conn.sendall(data[i:i + 1])
    elif split > 0 and len(data) > 1:
        half = len(data) // 2
        conn.sendall(data[:half])
        time.sleep(split)
        conn.sendall(data[half:])
    else:
        conn.sendall(data)


def error_reply(agent, command, number):
    if command == "UPS_GET_VITALDATA":
        with agent.lock:
            fields = list(agent.vital)
        fields[0] = b"0"
        fields[1] = str(number).encode("ascii")
        return join_fields(fields)
    return b"0|" + str(number).encode("ascii") + b"|"


# ---- one simulated agent ------------------------------------------------------

class Agent:
    def __init__(self, sim, address):
        self.sim = sim
        self.address = address
        self.lock = threading.Lock()
        self.listener = None
        self.log = []
        self.connections = 0
        self.requests = 0
        self.reset()

    def reset(self):
        with self.lock:
            self.vital = [f.encode("ascii") for f in DEFAULT_VITAL]
            self.info = default_info(self.address)
            self.replies = {}     # CMD -> (mode, argument)
            self.times = {}       # CMD -> remaining count
            self.after = {}       # CMD -> normal answers before the override
            self.delays = {}      # CMD or "*" -> seconds
            self.splits = {}      # CMD or "*" -> seconds between the two halves
            self.bytewise = {}    # CMD or "*" -> seconds between single bytes
            self.accept_mode = "normal"
            self.nul = True
            # the schedule file served by READ_NETFILE
            self.file_name = b"dw_term.dat"
            self.file_data = b""
            self.file_size = None     # announced size; None: the real one
            self.read_offset = None   # None until a header was asked
            self.read_chunk = 0
            # the file received by SEND_NETFILE
            self.received_name = b""
            self.received_size = -1
            self.received = b""
            self.received_chunks = 0

    # listening
    def listen(self, port):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind((self.address, port))
            s.listen(64)
        except OSError:
            s.close()
            raise
        s.settimeout(0.2)
        with self.lock:
            self.listener = s
        threading.Thread(target=self.accept_loop, args=(s,), daemon=True).start()
        return s.getsockname()[1]

    def stop_listening(self):
        with self.lock:
            s, self.listener = self.listener, None
        if s is not None:
            # shutdown stops the listening at once, even while the accept
            # thread still polls the descriptor.
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    def accept_loop(self, listener):
        while True:
            with self.lock:
                if self.listener is not listener:
                    return
            try:
                conn, _ = listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with self.lock:
                self.connections += 1
                mode = self.accept_mode
            if mode == "close":
                conn.close()
                continue
            threading.Thread(target=self.serve, args=(conn, mode), daemon=True).start()

    # one connection
    def serve(self, conn, mode):
        conn.settimeout(None)
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        buffer = b""
        try:
            while True:
                data = conn.recv(4096)
                if not data:
                    return
                if mode == "silent":
                    continue
                buffer += data
                while b"\0" in buffer:
                    request, buffer = buffer.split(b"\0", 1)
                    if not self.answer(conn, request):
                        return
                if len(buffer) > MAX_REQUEST:
                    return
        except OSError:
            return
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def answer(self, conn, request):
        """Answers one request; False when the connection is to be closed."""
        with self.lock:
            self.requests += 1
            self.log.append(request)
        self.sim.write_log(self.address, request)
        parts = request.split(b" ", 2)
        text = parts[2] if len(parts) == 3 else b""
        command = text.split(b" ", 1)[0].decode("latin-1")

        with self.lock:
            mode, argument = self.replies.get(command, ("ok", None))
            if mode != "ok" and self.after.get(command, 0) > 0:
                self.after[command] -= 1
                mode, argument = "ok", None
            elif mode != "ok" and command in self.times:
                self.times[command] -= 1
                if self.times[command] <= 0:
                    del self.times[command]
                    self.replies.pop(command, None)
            delay = self.delays.get(command, self.delays.get("*", 0.0))
            split = self.splits.get(command, self.splits.get("*", 0.0))
            bytewise = self.bytewise.get(command, self.bytewise.get("*", 0.0))
            nul = self.nul
        if delay > 0:
            time.sleep(delay)

        if mode == "silent":
            return True
        if mode == "close":
            return False
        if mode == "error":
            reply = error_reply(self, command, argument)
        elif mode == "raw":
            send_reply(conn, argument, split, bytewise)
            return True
        else:
            handler = COMMANDS.get(command)
            reply = handler(self, text) if handler else b"0|1|"
        send_reply(conn, reply + (b"\0" if nul else b""), split, bytewise)
        return True

    # control
    def set(self, key, value):
        """Applies one key; returns an error text or None."""
        def field_index(k):
            n = int(k.split(".", 1)[1])
            if n < 0 or n > 200:
                raise ValueError("field number out of range")
            return n

        with self.lock:
            if key.startswith("vital.") or key.startswith("info."):
                fields = self.vital if key.startswith("vital.") else self.info
                n = field_index(key)
                while len(fields) <= n:
                    fields.append(b"0")
                fields[n] = value
            elif key.startswith("reply."):
                command = key[6:]
                v = value.decode("latin-1")
                if v in ("ok", "silent", "close"):
                    self.replies[command] = (v, None)
                elif v.startswith("error:"):
                    self.replies[command] = ("error", int(v[6:]))
                elif value.startswith(b"raw:"):
                    self.replies[command] = ("raw", value[4:])
                else:
                    return "bad reply mode"
                if v == "ok":
                    self.replies.pop(command, None)
                    self.times.pop(command, None)
            elif key.startswith("times."):
                self.times[key[6:]] = int(value)
            elif key.startswith("after."):
                self.after[key[6:]] = int(value)
            elif key == "file":
                self.file_data = value
            elif key == "filename":
                self.file_name = value
            elif key == "filesize":
                self.file_size = None if value == b"auto" else int(value)
            elif key == "delay":
                self.delays["*"] = int(value) / 1000.0
            elif key.startswith("delay."):
                self.delays[key[6:]] = int(value) / 1000.0
            elif key == "split":
                self.splits["*"] = int(value) / 1000.0
            elif key.startswith("split."):
                self.splits[key[6:]] = int(value) / 1000.0
            elif key == "bytewise":
                self.bytewise["*"] = int(value) / 1000.0
            elif key.startswith("bytewise."):
                self.bytewise[key[9:]] = int(value) / 1000.0
            elif key == "accept":
                v = value.decode("latin-1")
                if v not in ("normal", "close", "silent"):
                    return "bad accept mode"
                self.accept_mode = v
            elif key == "nul":
                self.nul = value != b"0"
            elif key == "listen":
                pass  # handled by the caller (outside the lock)
            else:
                return "unknown key " + key
        return None


# ---- the simulator ---------------------------------------------------------------

class Simulator:
    def __init__(self, log_path):
        self.agents = {}
        self.port = 0
        self.log_path = log_path
        self.log_lock = threading.Lock()
        self.quit = threading.Event()

    def write_log(self, address, request):
        if not self.log_path:
            return
        with self.log_lock:
            with open(self.log_path, "a", encoding="ascii") as f:
                f.write("%s %s\n" % (address, escape(request)))

    def start_agents(self, addresses, port):
        for attempt in range(20):
            agents = {}
            chosen = port
            try:
                for address in addresses:
                    agent = Agent(self, address)
                    chosen = agent.listen(chosen)
                    agents[address] = agent
            except OSError:
                for agent in agents.values():
                    agent.stop_listening()
                if port != 0:
                    raise
                continue
            self.agents = agents
            self.port = chosen
            return
        raise OSError("no common free port for the agents")

    def control(self, line):
        words = line.split()
        if not words:
            return "ERR empty"
        verb = words[0].upper()
        if verb == "PING":
            return "OK"
        if verb == "QUIT":
            self.quit.set()
            return "OK"
        if len(words) < 2:
            return "ERR missing address"
        address = words[1]
        if verb == "ADD":
            if not require_loopback(address):
                return "ERR not a loopback address"
            if address in self.agents:
                return "ERR exists"
            agent = Agent(self, address)
            try:
                agent.listen(self.port)
            except OSError as e:
                return "ERR %s" % e
            self.agents[address] = agent
            return "OK"
        agent = self.agents.get(address)
        if agent is None:
            return "ERR unknown agent"
        if verb == "SET":
            for item in words[2:]:
                if "=" not in item:
                    return "ERR bad item " + item
                key, value = item.split("=", 1)
                try:
                    raw = urllib.parse.unquote_to_bytes(value)
                    if key == "listen":
                        if raw == b"0":
                            agent.stop_listening()
                        elif agent.listener is None:
                            agent.listen(self.port)
                        continue
                    error = agent.set(key, raw)
                except (ValueError, OSError) as e:
                    return "ERR %s" % e
                if error:
                    return "ERR " + error
            return "OK"
        if verb == "RESET":
            agent.reset()
            if agent.listener is None:
                try:
                    agent.listen(self.port)
                except OSError as e:
                    return "ERR %s" % e
            return "OK"
        if verb == "LOG":
            with agent.lock:
                entries = list(agent.log)
            return "\n".join(["> " + escape(e) for e in entries] + ["END"])
        if verb == "CLEARLOG":
            with agent.lock:
                agent.log = []
            return "OK"
        if verb == "FILE":
            with agent.lock:
                return "OK name=%s size=%d chunks=%d data=%s" % (
                    encode_all(agent.received_name), agent.received_size,
                    agent.received_chunks, encode_all(agent.received))
        if verb == "STATS":
            with agent.lock:
                return "OK connections=%d requests=%d" % (agent.connections, agent.requests)
        return "ERR unknown command"

    def serve_control(self, conn):
        with conn:
            reader = conn.makefile("rb")
            for raw in reader:
                line = raw.decode("latin-1").strip()
                reply = self.control(line)
                try:
                    conn.sendall(reply.encode("latin-1") + b"\n")
                except OSError:
                    return
                if self.quit.is_set():
                    return


def main():
    parser = argparse.ArgumentParser(description="UPSMAN agent simulator")
    parser.add_argument("--agents", required=True, help="comma-separated 127.x.y.z addresses")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--control-port", type=int, default=0)
    parser.add_argument("--log", default="")
    args = parser.parse_args()

    addresses = [a.strip() for a in args.agents.split(",") if a.strip()]
    for address in addresses:
        if not require_loopback(address):
            print("refusing non-loopback address %s" % address, file=sys.stderr)
            return 2
    if not addresses:
        print("no agent address", file=sys.stderr)
        return 2

    sim = Simulator(args.log)
    try:
        sim.start_agents(addresses, args.port)
    except OSError as e:
        print("cannot listen: %s" % e, file=sys.stderr)
        return 3 if e.errno == errno.EADDRINUSE else 1

    control = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    control.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    control.bind(("127.0.0.1", args.control_port))
    control.listen(16)
    control.settimeout(0.2)

    sys.stdout.write("READY %d %d\n" % (sim.port, control.getsockname()[1]))
    sys.stdout.flush()

    while not sim.quit.is_set():
        try:
            conn, _ = control.accept()
        except socket.timeout:
            continue
        threading.Thread(target=sim.serve_control, args=(conn,), daemon=True).start()
    time.sleep(0.05)
    return 0


if __name__ == "__main__":
    sys.exit(main())
