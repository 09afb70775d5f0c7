#!/usr/bin/env bash
# The run command on Linux: installs what is missing, builds a development
# build into build-run/ (the test build in build/ is left alone), starts the
# local stand-in of the service on 127.0.0.1 and then the Linux host.
# Ctrl-C (or closing the host through its tray "Выход") stops both.
#
#   scripts/run.sh [arguments for the application]
#   xvfb-run -a scripts/run.sh          # on a machine without a display
#
# Settings (environment):
#   TARLIX_RUN_BUILD_DIR   build folder (default build-run)
#   TARLIX_RUN_PORT        port of the local service (default 8787)
#   TARLIX_RUN_STATE_DIR   folder of the service's SQLite file (default
#                          $XDG_DATA_HOME/tarlix-local-service, else
#                          ~/.local/share/tarlix-local-service); kept between runs
#   TARLIX_RUN_DEV_AUTH_BYPASS  1 (default): the application signs itself in by
#                          device registration; 0: it shows the sign-in screen
#   TARLIX_RUN_PAY_MODE    mock (default): a checkout is confirmed at once;
#                          page: the browser opens the service's payment page
#   TARLIX_RUN_UPDATE      1: the build is 1.0.0+100, the service offers an
#                          update (its default, build 110) and serves a stand-in
#                          installer signed with the tests' update key, which
#                          this build then trusts; after the update the run
#                          waits for the restarted host (the stand-in installs
#                          nothing, so the restarted client offers it again)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${TARLIX_RUN_BUILD_DIR:-$root/build-run}"
port="${TARLIX_RUN_PORT:-8787}"
state="${TARLIX_RUN_STATE_DIR:-${XDG_DATA_HOME:-${HOME:?HOME is not set}/.local/share}/tarlix-local-service}"
bypass="${TARLIX_RUN_DEV_AUTH_BYPASS:-1}"
pay_mode="${TARLIX_RUN_PAY_MODE:-mock}"
case "$pay_mode" in mock|page) ;; *) echo "TARLIX_RUN_PAY_MODE must be mock or page" >&2; exit 2 ;; esac
update_demo="${TARLIX_RUN_UPDATE:-0}"
update_fixtures="$root/tests/client/screens/updates/fixtures"
update_key=""
# The build's version setting keeps its default (an earlier update demo's
# value is dropped from the cache) unless the demo needs an old build.
version_arg=(-UTARLIX_APP_VERSION)
service_update_args=()
if [[ "$update_demo" == 1 ]]; then
  update_key="$(cat "$update_fixtures/update_test_key.pub.b64")"
  version_arg=(-DTARLIX_APP_VERSION=1.0.0+100)
  service_update_args=(--update-enabled --update-file "$update_fixtures/demo_installer.sh"
                       --update-signing-key "$update_fixtures/update_test_key.pem")
fi

say() { echo "[run] $*"; }
fail() { echo "[run] $*" >&2; exit "${code:-1}"; }

if ! [[ "$port" =~ ^[0-9]+$ ]] || ((10#$port < 1 || 10#$port > 65535)); then
  code=2 fail "TARLIX_RUN_PORT must be a port number (1-65535), not \"$port\""
fi
port=$((10#$port))
case "$bypass" in
  1|on|ON|true) bypass=ON ;;
  0|off|OFF|false) bypass=OFF ;;
  *) code=2 fail "TARLIX_RUN_DEV_AUTH_BYPASS must be 1 or 0, not \"$bypass\"" ;;
esac

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && "${QT_QPA_PLATFORM:-}" != "offscreen" ]]; then
  echo "There is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "Run it under a virtual X server instead:  xvfb-run -a scripts/run.sh" >&2
  if ! command -v xvfb-run >/dev/null; then
    echo "xvfb-run comes with the package xvfb; bash scripts/deps.sh installs it with the rest." >&2
  fi
  exit 2
fi

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
port_taken_message() {
  local who=""
  if command -v ss >/dev/null; then
    who="$(ss -Hltnp "sport = :$port" 2>/dev/null | grep -o 'users:(([^)]*))' | head -n 1 || true)"
  fi
  echo "Port $port on 127.0.0.1 is already in use${who:+ ($who)}." \
       "Stop what listens there (an earlier run?) or choose another port: TARLIX_RUN_PORT=8788 scripts/run.sh"
}
# Checked before the long build, and again right before the service starts.
if port_in_use; then code=1 fail "$(port_taken_message)"; fi

bash "$root/scripts/deps.sh"
TARLIX_BUILD_DIR="$build" bash "$root/scripts/build.sh" \
  -DTARLIX_PACKAGE_NAME=TarlixVPN.dev \
  -DTARLIX_API_BASE_URL="http://127.0.0.1:$port" \
  -DTARLIX_DEV_AUTH_BYPASS="$bypass" \
  -DTARLIX_UPDATE_PUBLIC_KEY="$update_key" \
  "${version_arg[@]}" \
  -DTARLIX_BUILD_TESTS=OFF

service_bin="$build/local_service/tarlix-local-service"
host_bin="$build/linux/runner/tarlix-vpn"
for program in "$service_bin" "$host_bin" "$(dirname "$host_bin")/libapp.so"; do
  [[ -e "$program" ]] || fail "The build did not produce $program"
done

if port_in_use; then fail "$(port_taken_message)"; fi

mkdir -p "$state"
service_pid=""
host_pid=""

# The service and the host each run in a session of their own: a Ctrl-C in
# the terminal reaches only this script, which stops the host first (so that
# it can still reach the service while it disconnects) and then the service.
# Ending a child: SIGTERM, up to 10 s to finish, then SIGKILL; then whatever
# is left in its process group (the engine under a host that died) is ended.
child_status=0
end_child() {
  local pid="$1" name="$2"
  child_status=0
  [[ -n "$pid" ]] || return 0
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      echo "[run] the $name did not stop within 10 s; killing it" >&2
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  wait "$pid" 2>/dev/null || child_status=$?
  if kill -0 -- "-$pid" 2>/dev/null; then
    kill -TERM -- "-$pid" 2>/dev/null || true
    for _ in $(seq 1 30); do
      kill -0 -- "-$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "-$pid" 2>/dev/null || true
  fi
}
# A host that crashed cannot remove its kill switch table; without this the
# machine would stay cut off until the host's next start.
remove_left_kill_switch() {
  local nft
  nft="$(command -v nft || true)"
  [[ -n "$nft" && $(id -u) -eq 0 ]] || return 0
  if "$nft" list table inet tarlix_killswitch >/dev/null 2>&1; then
    "$nft" delete table inet tarlix_killswitch 2>/dev/null &&
      echo "[run] the host ended without removing its kill switch (nftables table inet tarlix_killswitch); removed it" >&2
  fi
}
host_status=""
stop() {
  trap '' INT TERM HUP
  trap - EXIT
  if [[ -n "$host_pid" ]]; then
    end_child "$host_pid" host
    host_status="${host_status:-$child_status}"
    host_pid=""
    # 0: the host ended by itself; 143 (SIGTERM) or 130: it ended as asked.
    case "$host_status" in
      0|130|143) ;;
      *) remove_left_kill_switch ;;
    esac
  fi
  if [[ -n "$service_pid" ]]; then
    end_child "$service_pid" "local service"
    service_pid=""
  fi
}
trap 'stop; exit 130' INT
trap 'stop; exit 143' TERM HUP
trap stop EXIT

say "local service data: $state/local-service.sqlite"
setsid "$service_bin" --db "$state/local-service.sqlite" --bind 127.0.0.1 --port "$port" --pay-mode "$pay_mode" "${service_update_args[@]}" &
service_pid=$!

# Wait until the service answers (or has ended).
ready=0
for _ in $(seq 1 150); do
  kill -0 "$service_pid" 2>/dev/null || break
  if port_in_use; then ready=1; break; fi
  sleep 0.1
done
if ((ready == 0)); then
  if kill -0 "$service_pid" 2>/dev/null; then
    fail "The local service did not answer on 127.0.0.1:$port within 15 s"
  fi
  status=0
  wait "$service_pid" || status=$?
  service_pid=""
  fail "The local service ended at start (exit $status); its message is above"
fi
say "local service on http://127.0.0.1:$port"

file_caps="$( (command -v getcap >/dev/null && getcap "$host_bin") 2>/dev/null || true)"
if [[ $(id -u) -ne 0 && "$file_caps" != *cap_net_admin* ]]; then
  say "the kill switch needs CAP_NET_ADMIN; without it its calls answer false." \
      "Give it with: sudo setcap cap_net_admin+ep $host_bin"
fi

setsid "$host_bin" "$@" &
host_pid=$!
say "Tarlix host started (pid $host_pid) on display ${DISPLAY:-${WAYLAND_DISPLAY:-}}; Ctrl-C stops the host and the service"

# Ends when the host ends (tray "Выход") or the service stops.
status=0
wait -n "$host_pid" "$service_pid" || status=$?
if ! kill -0 "$host_pid" 2>/dev/null; then
  host_status=$status
  say "the host ended (exit $status)"
  if [[ "$update_demo" == 1 && "$status" == 0 ]]; then
    # The updater helper runs the installer and starts the host again; the
    # service stays for it until that host ends too.
    say "waiting up to 60 s for the updater helper to restart the host"
    for _ in $(seq 1 60); do
      pgrep -x -u "$(id -u)" tarlix-vpn >/dev/null && break
      sleep 1
    done
    while pgrep -x -u "$(id -u)" tarlix-vpn >/dev/null; do sleep 1; done
  fi
else
  echo "[run] the local service stopped (exit $status); stopping the host" >&2
  status=1
fi
stop
exit "$status"
