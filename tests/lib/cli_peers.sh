# The command checks' peers: sourced (after scratch.sh) by a check that runs the quendal command,
# or quendal.exe under wine, against this machine's simulated terminal and hosts.
#   $1 QUENDAL      the command on this machine (it always runs the simulated terminal)
#   $2 WINE, $3 QUENDAL_EXE   when given: the command under test is quendal.exe under wine
#                   (WINEPREFIX set), its terminal on COM16 and its own simulated hosts
# Defines cmd (the command under test), path (a file's name as that command takes it), com, tty,
# and start_peers TERMINAL_OPTIONS... -- HOSTS_OPTIONS..., which leaves bank and business set to
# the hosts' ports.
q="$1"
wine="${2:-}"
exe="${3:-}"
if [ -n "$wine" ]; then
  # Windows output ends its lines with CR LF; the checks read it without the CR.
  cmd() { "$wine" "$exe" "$@" | tr -d '\r'; return "${PIPESTATUS[0]}"; }
  # exec: run in the background, the hosts are then the process whose id the cleanup holds.
  hosts() { exec "$wine" "$exe" sim-hosts "$@"; }
  path() { printf 'Z:%s' "${1//\//\\}"; }
  com=16
  tty="$WINEPREFIX/dosdevices/com$com"
else
  cmd() { "$q" "$@"; }
  hosts() { exec "$q" sim-hosts "$@"; }
  path() { printf '%s' "$1"; }
  com=1
  tty="$work/tty"
  export QUENDAL_COM1="$tty"
fi

start_peers() {
  local terminal_options=() hosts_options=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do terminal_options+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  hosts_options=("$@")
  "$q" sim-terminal --link "$tty" --seconds 600 "${terminal_options[@]}" >"$work/terminal.log" 2>&1 &
  pids+=($!)
  hosts --bank-port 0 --business-port 0 --seconds 600 "${hosts_options[@]}" >"$work/hosts.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 600); do
    [ -L "$tty" ] && grep -q 'business host on' "$work/hosts.log" && break
    sleep 0.1
  done
  local ports
  ports=$(sed -nE 's/.*127\.0\.0\.1:([0-9]+), .*127\.0\.0\.1:([0-9]+).*/\1 \2/p' "$work/hosts.log")
  read -r bank business <<<"$ports"
  [ -n "$business" ] || fail "the simulated hosts did not start: $(cat "$work/hosts.log")"
}
