#!/usr/bin/python3
"""Writes the seed corpora that come from the test peers and test files:

    make_corpus.py <tests/fuzz/corpus>

upsman_reply  the replies of the UPSMAN agent simulator (tests/peers), as it
              sends them for each command, with its zero byte
snmp_values   the agent files of the SNMP tests (tests/data/snmp), and a raw
              variant of some of them (see fuzz_snmp_values.cpp)
xml           the agent data files (tests/data/agents)

make_fuzz_corpus (make_corpus.cpp) writes the others.
"""

import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(TESTS, "peers"))

import upsman_sim  # noqa: E402


class Sim:
    """What an agent needs of its simulator: nothing, it is never started."""


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def upsman_seeds(folder):
    agent = upsman_sim.Agent(Sim(), "127.0.0.2")
    agent.file_data = b"schedule line 1\r\nschedule line 2\r\n"
    requests = {
        "logon": b"LOGON",
        "info": b"UPS_GET_INFO",
        "vitaldata": b"UPS_GET_VITALDATA",
        "shutdown": b"SHUTDOWN_WITH_UPS [default] [-1]",
        "shutdown_refused": b"SHUTDOWN_WITH_UPS [x] [y]",
        "read_header": b"READ_NETFILE [COPY_TERMINS]",
        "read_chunk": b"READ_NETFILE [READ_NETFILE_CHUNK]",
        "read_end": b"READ_NETFILE [READ_NETFILE_CHUNK]",
        "unknown": b"UNKNOWN",
    }
    for name, request in requests.items():
        command = request.split(b" ")[0].decode("ascii")
        handler = upsman_sim.COMMANDS.get(command)
        reply = handler(agent, request) if handler else b"0|1|"
        write(folder, name, reply + b"\0")
    write(folder, "vitaldata_lost", upsman_sim.error_reply(agent, "UPS_GET_VITALDATA", 5) + b"\0")
    write(folder, "error", upsman_sim.error_reply(agent, "LOGON", 8) + b"\0")


def snmp_seeds(folder):
    data = os.path.join(TESTS, "data", "snmp")
    for name in sorted(os.listdir(data)):
        if not name.endswith(".snmprec"):
            continue
        with open(os.path.join(data, name), "rb") as f:
            text = f.read()
        stem = name[: -len(".snmprec")]
        write(folder, stem, text)
        if stem in ("priv_normal", "std_battery", "e318_normal"):
            write(folder, stem + "_raw", b"#raw\n" + text)
    # A poll that goes on battery after a normal one, and one that times out.
    with open(os.path.join(data, "priv_normal.snmprec"), "rb") as f:
        normal = f.read()
    with open(os.path.join(data, "priv_battery.snmprec"), "rb") as f:
        battery = f.read()
    write(folder, "priv_normal_then_battery", normal + b"#poll\n" + battery)
    write(folder, "priv_timeout", b"#timeout=2\n" + normal)


def xml_seeds(folder):
    data = os.path.join(TESTS, "data", "agents")
    for name in sorted(os.listdir(data)):
        shutil.copyfile(os.path.join(data, name), os.path.join(folder, name))


def main():
    if len(sys.argv) != 2:
        print("usage: make_corpus.py <corpus folder>", file=sys.stderr)
        return 2
    corpus = sys.argv[1]
    upsman_seeds(os.path.join(corpus, "upsman_reply"))
    snmp_seeds(os.path.join(corpus, "snmp_values"))
    os.makedirs(os.path.join(corpus, "xml"), exist_ok=True)
    xml_seeds(os.path.join(corpus, "xml"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
