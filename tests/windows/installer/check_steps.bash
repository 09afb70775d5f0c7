# The step reporting both installer tests share. Source it after setting
# `tag` (the prefix of every line); `failures` counts the failed checks.
failures=0

say() { echo "[$tag] $*"; }
fail() { echo "[$tag] FAIL: $*"; failures=$((failures + 1)); }
check() {  # description command...
  local what="$1"
  shift
  if "$@"; then say "ok: $what"; else fail "$what"; fi
}
