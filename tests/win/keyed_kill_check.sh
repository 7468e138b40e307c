#!/usr/bin/env bash
# A keyed sale through Quendal.dll under wine, killed at every step of its call and retried with
# the same key by a fresh process: the simulated terminal's ledger (what the bank would settle)
# holds at most one approval of the payment, the retry's answer agrees with it (approved when it
# holds one, no approval when it holds none), and a retry after the result was on the disk returns
# those very bytes. Two callers with one key at the same moment make one sale.
#   tests/win/keyed_kill_check.sh ARCH COM     ARCH x86_64 or i686, COM the port number to use
# Runs inside the Windows stage's wine session (52-windows-wine.sh), or on its own after
# 50-windows-build.sh and a native build, with a session of its own when no DISPLAY is set.
#
# The kill: SIGKILL of the wine process that runs the caller exe, which ends it as
# TerminateProcess does (no DLL detach, nothing flushed). Before the kill the process is checked to
# be the caller: its command line names the caller and the key, and it has the journal open; and
# wine's process list (winedbg "info proc") shows the journal's `begin` pid as the caller exe.
# After it, the same list must lose that pid (wineserver has cleaned up), and the retry must not
# find the key still in flight (the killed process's lock on the journal is gone).
#
# Where each kill lands: the caller stands still right after the library wrote the journal record
# of the row (QUENDAL_HOLD_AFTER, see caller.c), and the script kills it once it sees that record
# in the journal; steps a microsecond apart (`final`, `report-sending`) are hit as surely as the
# closing pause. The one point between two records, the terminal holding its final answer after
# approving, is reached through the terminal's own --hold-final and seen in its ledger.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/windows.sh
arch="${1:?usage: keyed_kill_check.sh ARCH COM}"
com="${2:?usage: keyed_kill_check.sh ARCH COM}"
quendal="$root/build/quendal"
wine="$(wine_for "$arch")"
dir="$(build_for "$arch")"
caller="$dir/tests/win/quendal_caller.exe"
dll="$(winpath "$dir/Quendal.dll")"
link="$WINEPREFIX/dosdevices/com$com"
key=order-42
# Long enough for the script to see the approval, check the caller and kill it on a busy machine.
hold_ms=10000
for f in "$quendal" "$caller" "$dir/Quendal.dll"; do
  [ -e "$f" ] || { echo "missing $f: build it first" >&2; exit 2; }
done

own_session=""
if [ -z "${DISPLAY:-}" ]; then
  wine_session
  own_session=yes
  work="$scratch"
else
  work="$(mktemp -d)"
fi
hosts_pid="" terminal_pid=""
cleanup() {
  stop_terminal
  [ -z "$hosts_pid" ] || kill "$hosts_pid" 2>/dev/null || true
  # Whatever else of ours still runs is a caller left standing by a failure; only this shell's
  # own unreaped children are named here.
  local pid
  for pid in $(jobs -p); do kill -KILL "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # QUENDAL_KEEP names a folder to keep the journals, ledgers and logs in, to be looked at.
  [ -z "${QUENDAL_KEEP:-}" ] || cp -r "$work/." "$QUENDAL_KEEP"
  if [ -n "$own_session" ]; then wine_session_end; else rm -rf "$work"; fi
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL ($arch, $row): $*"
  failures=$((failures + 1))
}
gbk() { printf '%s' "$1" | iconv -f UTF-8 -t GBK; }
# An error text as the caller gets it: its GBK bytes, then spaces up to 555.
padded() { # FILE
  local n
  n=$(stat -c %s "$1")
  head -c $((555 - n)) /dev/zero | tr '\0' ' ' >>"$1"
}
shown() { head -c 60 "$1" | iconv -f GBK -t UTF-8 2>/dev/null | sed 's/ *$//' || true; }

# --- the simulators ------------------------------------------------------------------------------
"$quendal" sim-hosts --bank-port 0 --business-port 0 >"$work/hosts.log" 2>&1 &
hosts_pid=$!
for _ in $(seq 100); do grep -q 'business host on' "$work/hosts.log" && break; sleep 0.1; done
read -r bank business < <(sed -nE 's/.*127\.0\.0\.1:([0-9]+), .*127\.0\.0\.1:([0-9]+).*/\1 \2/p' \
  "$work/hosts.log")
[ -n "${business:-}" ] || { echo "the simulated hosts did not start: $(cat "$work/hosts.log")"; exit 1; }

# A fresh terminal for each row: its memory of the last transaction and its ledger are the row's.
start_terminal() { # ROW-DIR [OPTION...]
  local at="$1"
  shift
  stop_terminal
  "$quendal" sim-terminal --link "$link" --relays 1 --ledger "$at/ledger" "$@" \
    >"$at/terminal.log" 2>&1 &
  terminal_pid=$!
  for _ in $(seq 100); do [ -L "$link" ] && [ -e "$at/ledger" ] && return 0; sleep 0.05; done
  echo "the simulated terminal did not start: $(cat "$at/terminal.log")"
  exit 1
}
stop_terminal() {
  [ -n "$terminal_pid" ] || return 0
  kill "$terminal_pid" 2>/dev/null || true
  wait "$terminal_pid" 2>/dev/null || true
  terminal_pid=""
}
approvals() { wc -l <"$1/ledger"; }

new_row() { # NAME: the row's folder, with its request
  row="$1"
  at="$work/$1"
  mkdir -p "$at"
  printf '1|REF000000000001|B0110001|12345|STAMP0|VAL001|POLICY-42||%s|127.0.0.1|%s|5|127.0.0.1|%s|5' \
    "$com" "$bank" "$business" >"$at/request"
}

# --- the caller ----------------------------------------------------------------------------------
# Starts a keyed call of the row's request in the background; caller_pid is its wine process.
start_caller() { # RESULT-NAME HOLD-AFTER-RECORD (empty: none)
  QUENDAL_JOURNAL="$(winpath "$at/journal.txt")" QUENDAL_HOLD_AFTER="$2" \
    "$wine" "$caller" "$dll" --key "$key" "$(winpath "$at/request")" "$(winpath "$at/$1")" \
    >>"$at/caller.log" 2>&1 &
  caller_pid=$!
}
# One keyed call to its end; its exit status (the call's return value, 2 when not made).
call() { # RESULT-NAME
  local status=0
  start_caller "$1" ""
  wait "$caller_pid" || status=$?
  return "$status"
}
running() { # PID: alive and not yet reaped (a zombie has ended)
  local state
  state="$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)" || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}
has_record() { grep -q "^{\"record\":\"$1\"" "$at/journal.txt" 2>/dev/null; }
# Polls CONDITION every 20 ms for up to two minutes, while the caller lives.
wait_for() { # WHAT CONDITION...
  local what="$1"
  shift
  for _ in $(seq 6000); do
    "$@" && return 0
    running "$caller_pid" || { fail "the caller ended before $what"; return 1; }
    sleep 0.02
  done
  fail "no $what in two minutes"
  return 1
}
windows_pid() { sed -n '1s/.*"pid":\([0-9]*\).*/\1/p' "$at/journal.txt"; }
# Wine's own list of the prefix's processes, from its server.
process_list() {
  WINEDLLOVERRIDES="mscoree,mshtml=" timeout 60 "$wine64" winedbg --command "info proc" 2>/dev/null |
    tr -d '\r'
}
listed() { # WINDOWS-PID: its line in the process list
  process_list | grep -E "^.$(printf '%08x' "$1") " || true
}

# Kills the caller, having made sure it is the caller, and waits until wine has let go of it.
kill_caller() {
  local fd holds="" wpid line status=0 command
  command="$(tr '\0' ' ' <"/proc/$caller_pid/cmdline")"
  [[ "$command" == *"quendal_caller.exe "*"--key $key "* ]] ||
    { fail "process $caller_pid is not the caller: $command"; return 1; }
  for fd in "/proc/$caller_pid/fd/"*; do
    [ "$(readlink "$fd" 2>/dev/null)" = "$at/journal.txt" ] && holds=yes
  done
  [ -n "$holds" ] || { fail "process $caller_pid does not have the journal open"; return 1; }
  wpid="$(windows_pid)"
  line="$(listed "$wpid")"
  [[ "$line" == *"'quendal_caller.exe'"* ]] ||
    { fail "wine lists no caller with the journal's pid $wpid: '$line'"; return 1; }
  kill -KILL "$caller_pid"
  { wait "$caller_pid"; } 2>/dev/null || status=$?
  [ "$status" -eq 137 ] || { fail "the caller ended by itself (status $status), not by the kill"; return 1; }
  for _ in $(seq 100); do
    [ -z "$(listed "$wpid")" ] && return 0
    sleep 0.1
  done
  fail "wine still lists the killed caller (pid $wpid) ten seconds on"
  return 1
}

# A row whose kill could not be made: its caller goes, and the row says so.
not_killed() {
  kill -KILL "$caller_pid" 2>/dev/null || true
  { wait "$caller_pid"; } 2>/dev/null || true
  table+=("$point -> NOT KILLED")
  stop_terminal
}

# --- the uninterrupted call ---------------------------------------------------------------------
texts="$work/texts"
mkdir -p "$texts"
gbk '前笔交易未决,请先处理' >"$texts/unresolved"
padded "$texts/unresolved"
gbk '该支付正在处理中' >"$texts/in-flight"

new_row reference
start_terminal "$at"
status=0
call result || status=$?
reference="$at/result"
if [ "$status" -ne 0 ] || [ "$(approvals "$at")" -ne 1 ] || [ "$(stat -c %s "$reference")" -ne 555 ]; then
  echo "the uninterrupted keyed sale did not go through: return $status, $(approvals "$at") approvals"
  cat "$at/caller.log" "$at/terminal.log"
  exit 1
fi

# --- the kill points -----------------------------------------------------------------------------
table=()
for point in begin sent held-final final report-sending report closing; do
  new_row "$point"
  if [ "$point" = held-final ]; then
    # Approved and written in the ledger, the final answer not yet on the line.
    start_terminal "$at" --hold-final "$hold_ms"
    start_caller killed ""
    wait_for "the terminal's approval" grep -q . "$at/ledger" || { not_killed; continue; }
    approved_at=$SECONDS
    if has_record final; then
      fail "the final answer was in the journal while the terminal held it"
    fi
  else
    start_terminal "$at"
    start_caller killed "$point"
    wait_for "a '$point' record" has_record "$point" || { not_killed; continue; }
  fi
  kill_caller || { not_killed; continue; }
  # What the killed call left on the disk; the retry adds its own records after it.
  cp "$at/journal.txt" "$at/killed.journal"
  last="$(sed -n 's/^{"record":"\([^"]*\)".*/\1/p' "$at/killed.journal" | tail -n 1)"
  expected="$point"
  [ "$point" != held-final ] || expected=sent
  [ "$last" = "$expected" ] || fail "killed after '$last', not after '$expected'"
  if [ "$point" = held-final ]; then
    # The held answer goes to a line nobody has open; the retry starts once it has gone.
    while [ $((SECONDS - approved_at)) -le $((hold_ms / 1000 + 1)) ]; do sleep 0.2; done
  fi

  status=0
  call retry || status=$?
  n="$(approvals "$at")"
  [ "$n" -le 1 ] || fail "the customer was charged twice: $n approvals in the ledger"
  if cmp -s -n "$(stat -c %s "$texts/in-flight")" "$at/retry" "$texts/in-flight"; then
    fail "the retry found the killed call's key still in flight: its lock outlived it"
  fi
  outcome=""
  case "$status" in
    0)
      outcome=approved
      [ "$n" -eq 1 ] || fail "the retry reported an approval the terminal never gave"
      cmp -s "$at/retry" "$reference" ||
        fail "the retry's bytes are not an uninterrupted call's: '$(shown "$at/retry")'"
      ;;
    1)
      outcome="no approval ($(shown "$at/retry"))"
      [ "$n" -eq 0 ] || fail "the terminal approved, the retry did not say so: '$(shown "$at/retry")'"
      cmp -s "$at/retry" "$texts/unresolved" ||
        fail "the retry answered '$(shown "$at/retry")', not that the earlier attempt is unresolved"
      ;;
    *)
      outcome="no call (exit status $status)"
      fail "the retry made no call: $(tail -n 5 "$at/caller.log")"
      ;;
  esac
  # Killed in its closing pause: the result was on the disk, and the retry returns those bytes.
  stored="$(sed -n 's/^{"record":"closing".*"result_hex":"\([0-9a-f]*\)".*/\1/p' "$at/killed.journal")"
  if [ -n "$stored" ]; then
    printf '%s' "$stored" | xxd -r -p >"$at/stored"
    padded "$at/stored"
    if cmp -s "$at/retry" "$at/stored"; then
      outcome="$outcome, the stored bytes"
    else
      fail "the retry did not return the bytes stored at 'closing'"
    fi
  fi
  table+=("$point -> $outcome, $n in the ledger")
  stop_terminal
done

# --- two callers, one key, one moment ------------------------------------------------------------
new_row race
start_terminal "$at"
start_caller first ""
first=$caller_pid
start_caller second ""
second=$caller_pid
s1=0 s2=0
wait "$first" || s1=$?
wait "$second" || s2=$?
n="$(approvals "$at")"
# The terminal's trace shows each sale request's text, "A030" and the reference.
sales="$(grep -c 'text: A030.REF000000000001' "$at/terminal.log" || true)"
[ "$n" -eq 1 ] || fail "two callers with one key: $n approvals in the ledger"
[ "$sales" -eq 1 ] || fail "two callers with one key: the terminal got $sales sale requests"
[ "$s1" -eq 0 ] || [ "$s2" -eq 0 ] || fail "neither of two callers with one key was approved ($s1, $s2)"
for s in "$s1" "$s2"; do [ "$s" -le 1 ] || fail "a racing caller made no call (exit status $s)"; done
table+=("two callers at once -> returns $s1 and $s2, $n in the ledger")
stop_terminal

line="keyed kill and retry, $arch DLL:"
for entry in "${table[@]}"; do line="$line $entry;"; done
echo "${line%;}"
[ "$failures" -eq 0 ]
