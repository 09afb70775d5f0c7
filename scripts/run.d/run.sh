#!/usr/bin/env bash
# The run command on Linux: installs what is missing, builds a development
# build into build-run/ (the test build in build/ is left alone), starts the
# local stand-in of the service on 127.0.0.1 and then the Linux host.
# Ctrl-C (or closing the host through its tray "Выход") stops both.
#
#   scripts/run.sh [arguments for the application]
#   xvfb-run -a scripts/run.sh          # on a machine without a display
#
# Settings (environment): TARLIX_RUN_BUILD_DIR (default build-run),
# TARLIX_RUN_PORT (default 8787), TARLIX_RUN_STATE_DIR (default
# <build dir>/state: the service's SQLite file lives there).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${TARLIX_RUN_BUILD_DIR:-$root/build-run}"
port="${TARLIX_RUN_PORT:-8787}"
state="${TARLIX_RUN_STATE_DIR:-$build/state}"

if ! [[ "$port" =~ ^[0-9]+$ ]] || ((port < 1 || port > 65535)); then
  echo "TARLIX_RUN_PORT must be a port number (1-65535)" >&2
  exit 2
fi

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && "${QT_QPA_PLATFORM:-}" != "offscreen" ]]; then
  echo "There is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "Run it under a virtual X server instead:  xvfb-run -a scripts/run.sh" >&2
  exit 2
fi

bash "$root/scripts/deps.sh"
TARLIX_BUILD_DIR="$build" bash "$root/scripts/build.sh" \
  -DTARLIX_PACKAGE_NAME=TarlixVPN.dev \
  -DTARLIX_API_BASE_URL="http://127.0.0.1:$port" \
  -DTARLIX_BUILD_TESTS=OFF

service_bin="$build/local_service/tarlix-local-service"
host_bin="$build/linux/runner/tarlix-vpn"
for program in "$service_bin" "$host_bin"; do
  if [[ ! -x "$program" ]]; then
    echo "The build did not produce $program" >&2
    exit 1
  fi
done

if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  echo "Something already listens on 127.0.0.1:$port; stop it or choose another port with TARLIX_RUN_PORT." >&2
  exit 1
fi

mkdir -p "$state"
service_pid=""
host_pid=""
stop() {
  trap - INT TERM EXIT
  if [[ -n "$host_pid" ]] && kill -0 "$host_pid" 2>/dev/null; then
    kill -TERM "$host_pid" 2>/dev/null || true
    wait "$host_pid" 2>/dev/null || true
  fi
  if [[ -n "$service_pid" ]] && kill -0 "$service_pid" 2>/dev/null; then
    kill -TERM "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
}
trap 'stop; exit 130' INT
trap 'stop; exit 143' TERM
trap stop EXIT

"$service_bin" --db "$state/local-service.sqlite" --bind 127.0.0.1 --port "$port" &
service_pid=$!

# Wait until the service answers (or has ended).
for _ in $(seq 1 100); do
  if ! kill -0 "$service_pid" 2>/dev/null; then
    echo "The local service ended at start." >&2
    exit 1
  fi
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  sleep 0.1
done
echo "[run] local service on http://127.0.0.1:$port (data in $state)"

file_caps="$( (command -v getcap >/dev/null && getcap "$host_bin") 2>/dev/null || true)"
if [[ $(id -u) -ne 0 && "$file_caps" != *cap_net_admin* ]]; then
  echo "[run] the kill switch needs CAP_NET_ADMIN; without it its calls answer false." \
       "Give it with: sudo setcap cap_net_admin+ep $host_bin"
fi

"$host_bin" "$@" &
host_pid=$!
echo "[run] Tarlix host started (Ctrl-C stops the host and the service)"

# Ends when the host ends (tray "Выход") or the service stops.
status=0
wait -n "$host_pid" "$service_pid" || status=$?
exit "$status"
