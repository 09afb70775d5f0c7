# Sourced by the wine steps: finds the mingw-w64 compiler ($cxx) and wine64
# ($wine) and sets up a quiet wine prefix whose processes end with the step;
# without either it prints why the step is skipped and ends the step with
# success.
# Usage: mingw_wine_setup "what the step checks"
mingw_wine_setup() {
  local what="$1"
  cxx="$(command -v x86_64-w64-mingw32-g++-posix || command -v x86_64-w64-mingw32-g++ || true)"
  wine="$(command -v wine64 || true)"
  [[ -z "$wine" && -x /usr/lib/wine/wine64 ]] && wine=/usr/lib/wine/wine64
  local missing=""
  [[ -z "$cxx" ]] && missing="mingw-w64 g++ is missing"
  [[ -z "$missing" && -z "$wine" ]] && missing="wine64 is missing"
  if [[ -n "$missing" ]]; then
    local line="## SKIPPED: $what - $missing ##"
    local bar
    bar="$(printf '#%.0s' $(seq 1 ${#line}))"
    printf '%s\n%s\n%s\n' "$bar" "$line" "$bar"
    exit 0
  fi
  export WINEPREFIX="${TARLIX_WINEPREFIX:-${TARLIX_BUILD_DIR:-$root/build}/wine-prefix}"
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  wine_end_on_exit
}

# Ends every process of $WINEPREFIX (the wineserver, a desktop window wine
# opened) when the step exits, however it exits: left running they would hold
# the step's output open after it ended. Needs $wine and WINEPREFIX set; keeps
# the step's exit status.
wine_end_on_exit() {
  wine_server="$(dirname "$wine")/wineserver"
  [[ -x "$wine_server" ]] || wine_server="$(command -v wineserver || true)"
  [[ -n "$wine_server" ]] || return 0
  trap wine_end_prefix EXIT
}

wine_end_prefix() {
  local wait_seconds=30
  "$wine_server" -k >/dev/null 2>&1 || true
  timeout "$wait_seconds" "$wine_server" -w >/dev/null 2>&1 || true
}
