#!/usr/bin/env bash
# Shows the collector polling one UPS: installs what is needed, builds the
# collector and the viewer, starts a simulated UPSMAN agent on 127.0.0.2,
# prepares a demo program folder whose tree holds that agent, and runs
# `kelda doexe` in the foreground. With a display ($DISPLAY or
# $WAYLAND_DISPLAY) it also starts `velmo` logged in to that collector (user
# admin, password demo; the demo's own viewer folder <folder>/velmo);
# without one it prints how to start it. Ctrl-C stops everything it started.
#
#     bash scripts/run-demo.sh [folder]        (default /tmp/kelda-demo)
#
# KELDA_DEMO_BUILD names the build folder (default build).
set -euo pipefail
cd "$(dirname "$0")/.."

PYTHON=/usr/bin/python3
AGENT_HOST=127.0.0.2
AGENT_PORT=5769
VIEWER_PORT=49152
MARKER=.kelda-demo

folder=$(realpath -m -- "${1:-/tmp/kelda-demo}")
build=${KELDA_DEMO_BUILD:-build}

# ---- the demo folder ----------------------------------------------------------------
# Only a new or empty folder, or one an earlier demo run prepared, is used:
# the demo writes settings into it.
if [ -e "$folder" ] && [ ! -d "$folder" ]; then
  echo "run-demo: $folder exists and is not a folder" >&2
  exit 1
fi
if [ -d "$folder" ] && [ ! -e "$folder/$MARKER" ] && [ -n "$(ls -A -- "$folder")" ]; then
  echo "run-demo: $folder is not empty and was not made by this script; name another folder" >&2
  exit 1
fi
mkdir -p -- "$folder"
touch -- "$folder/$MARKER"

# ---- install and build ---------------------------------------------------------
bash scripts/install-deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)" --target kelda make_demo_home velmo
kelda_bin=$(realpath "$build/bin/kelda")
prepare_bin=$(realpath "$build/bin/make_demo_home")
velmo_bin=$(realpath "$build/bin/velmo")

# ---- stopping everything this script started ----------------------------------------
sim_pid=""
kelda_pid=""
velmo_pid=""

# Waits up to $2 seconds for process $1 to end; true when it has ended.
wait_gone() {
  local pid=$1 tenths=$(($2 * 10))
  while ((tenths-- > 0)); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  ! kill -0 "$pid" 2>/dev/null
}

stop_one() {  # stop_one <pid> <seconds to wait before SIGKILL>
  local pid=$1
  [ -n "$pid" ] || return 0
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    wait_gone "$pid" "$2" || kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
}

# shellcheck disable=SC2317  # called through the traps
cleanup() {
  trap - INT TERM EXIT
  if [ -n "$kelda_pid" ] && kill -0 "$kelda_pid" 2>/dev/null; then
    echo "Stopping kelda (PID $kelda_pid)..."
  fi
  stop_one "$velmo_pid" 10
  # The collector may take a while to end its poll cycle and write its
  # "stopped" line.
  stop_one "$kelda_pid" 60
  stop_one "$sim_pid" 5
  kelda_pid=""
  sim_pid=""
  velmo_pid=""
}
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM
trap cleanup EXIT

# ---- the simulated agent ---------------------------------------------------------
# Waits for the simulator's "READY <agent port> <control port>" line.
start_simulator() {  # start_simulator <agent port>
  local out="$folder/agent-sim.out" tenths=100 line=""
  : >"$out"
  "$PYTHON" tests/peers/upsman_sim.py --agents "$AGENT_HOST" --port "$1" \
    --log "$folder/agent-requests.log" >"$out" 2>"$folder/agent-sim.err" &
  sim_pid=$!
  while ((tenths-- > 0)); do
    line=$(head -n 1 -- "$out")
    if [[ $line =~ ^READY\ ([0-9]+)\ ([0-9]+)$ ]]; then
      agent_port=${BASH_REMATCH[1]}
      control_port=${BASH_REMATCH[2]}
      return 0
    fi
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  stop_one "$sim_pid" 5
  sim_pid=""
  return 1
}

agent_port=""
control_port=""
if ! start_simulator "$AGENT_PORT"; then
  echo "Port $AGENT_PORT on $AGENT_HOST is taken; the simulated agent takes a free port."
  if ! start_simulator 0; then
    echo "run-demo: the simulated agent did not start:" >&2
    cat -- "$folder/agent-sim.err" >&2
    exit 1
  fi
fi

# ---- the viewer port ---------------------------------------------------------------------
# The viewer port: 49152 when nothing holds it, else a free one (the
# collector listens on every address with SO_REUSEADDR; so does the test).
viewer_port=$("$PYTHON" -c '
import socket, sys
def bindable(port):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(("0.0.0.0", port))
        return s.getsockname()[1]
    except OSError:
        return 0
    finally:
        s.close()
print(bindable(int(sys.argv[1])) or bindable(0))' "$VIEWER_PORT")

# ---- the demo login -------------------------------------------------------------------
# The root user "admin" with the password "demo" (when the folder has no user
# list yet), and a viewer folder of the demo's own whose profile logs in to
# this collector at start-up (when it has no profile yet). A password list
# holds the password's bytes scrambled (kind 1: (position + byte)^7 mod
# 60491, then the terminator, then random fillers), twelve numbers each
# followed by ",".
DEMO_USER=admin
DEMO_PASSWORD=demo
password_list=$("$PYTHON" -c '
import random, sys
text = sys.argv[1].encode()
values = [pow(i + b, 7, 60491) for i, b in enumerate(text)] + [pow(len(text), 7, 60491)]
values += [random.randint(1, 255) for _ in range(12 - len(values))]
print("".join("%d," % v for v in values))' "$DEMO_PASSWORD")
if [ ! -e "$folder/UserList.ini" ]; then
  (umask 077 && printf '[USERNUM]\nNUM=1\n[ROOTUSER]\nNAME=%s\nPASSWORD=%s\nACCESSRIGHT=0\n' \
    "$DEMO_USER" "$password_list" >"$folder/UserList.ini")
fi
export VELMO_HOME="$folder/velmo"
(umask 077 && mkdir -p -- "$VELMO_HOME")
if [ ! -e "$VELMO_HOME/velmo.ini" ]; then
  (umask 077 && printf '[LOGIN]\nnext=1\nautologin=1\nhost=127.0.0.1\nuser=%s\npassword=%s\n' \
    "$DEMO_USER" "$password_list" >"$VELMO_HOME/velmo.ini")
fi

# The collector's settings and tree, the viewer's port, and both searches
# (the collector's for agents, the viewer's for collectors) on loopback.
"$prepare_bin" "$folder" "$agent_port" "$viewer_port" "$VELMO_HOME"

# The viewer definition file the viewer downloads at login, and the
# viewer's messages.def, each when missing.
. scripts/install-data.sh
install_collector_data "$folder"
install_viewer_data

set_agent() {  # the one-line command that sends one control line
  printf "bash -c 'exec 3<>/dev/tcp/127.0.0.1/%s; echo \"SET %s %s\" >&3; head -n 1 <&3'" \
    "$control_port" "$AGENT_HOST" "$1"
}
decode='/usr/bin/python3 -u -c '\''import sys;[print(l.decode("cp932","replace"),end="") for l in sys.stdin.buffer]'\'

cat <<EOF

==============================================================================
 Demo program folder : $folder
 Simulated UPS agent : $AGENT_HOST port $agent_port (UPSMAN), PID $sim_pid,
                       control port 127.0.0.1:$control_port
 Collector           : viewer port $viewer_port, debug lines on

 Watch, each in another terminal:
   the polls (every 5 s: LOGON, UPS_GET_INFO, UPS_GET_VITALDATA, LOGOFF)
     tail -f $folder/agent-requests.log
   the collector's log (start, events, stop; texts are Shift_JIS)
     tail -f $folder/kelda.log
   ... or with the Japanese texts readable:
     tail -f $folder/kelda.log | $decode
   the alarm log (one record per alarm and per return to normal)
     tail -f $folder/error.log

 The viewer (user $DEMO_USER, password $DEMO_PASSWORD), logged in at its start:
   VELMO_HOME=$VELMO_HOME $velmo_bin
   ($( [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && echo "started by this script" ||
       echo "no display here: run it where one is, e.g. under xvfb-run" ))

 Both searches stay on loopback (127.0.0.x): the viewer's collector search
 (the login dialog's 検索 button) finds this collector, the agent search of
 the new-UPS dialog (UPS menu, 新しいUPS) the simulated agent.

 Put the UPS on battery (the next poll logs the backup event in kelda.log
 and a record with status word 16 in error.log; the viewer's UPS row turns
 red and stays red: running on battery needs no acknowledgement):
   $(set_agent vital.29=128)
 On battery with the battery low, an alarm that must be acknowledged (a
 record with status word 272; the UPS row blinks until acknowledged: select
 demo-ups in the viewer's tree, then UPS > 確認済みにする):
   $(set_agent vital.29=192)
 Back on mains:
   $(set_agent vital.29=1)

 Ctrl-C stops the collector, the simulated agent and the viewer.
==============================================================================

EOF

echo "Starting: KELDA_HOME=$folder $kelda_bin doexe"
KELDA_HOME="$folder" "$kelda_bin" doexe &
kelda_pid=$!
echo "kelda runs (PID $kelda_pid)."

# The viewer, once the collector takes connections.
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  tenths=300
  until (exec 3<>"/dev/tcp/127.0.0.1/$viewer_port") 2>/dev/null; do
    if ((tenths-- <= 0)) || ! kill -0 "$kelda_pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "Starting: VELMO_HOME=$VELMO_HOME $velmo_bin"
  "$velmo_bin" >"$folder/velmo.out" 2>&1 &
  velmo_pid=$!
  echo "velmo runs (PID $velmo_pid); closing its window leaves the collector running."
else
  echo "No display: start the viewer where there is one with"
  echo "  VELMO_HOME=$VELMO_HOME $velmo_bin"
fi
status=0
wait "$kelda_pid" || status=$?
kelda_pid=""
echo "kelda ended (exit status $status)."
exit "$status"
