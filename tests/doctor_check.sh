#!/usr/bin/env bash
# quendal doctor against the simulators: a healthy till passes every check (exit 0), and each fault
# in turn fails (exit 1) on the line that names it; --json is one valid document; misuse exits 2.
#   doctor_check.sh QUENDAL
set -euo pipefail
q="$1"
source "$(dirname "${BASH_SOURCE[0]}")/lib/scratch.sh"
export LC_ALL=C.UTF-8
unset QUENDAL_JOURNAL QUENDAL_TRACE QUENDAL_STATUS_LOG QUENDAL_TRACE_PAYLOADS

"$q" sim-terminal --link "$work/tty" --seconds 600 >"$work/terminal.log" 2>&1 &
pids+=($!)
# A terminal that never answers its test.
"$q" sim-terminal --link "$work/mute" --no-test --seconds 600 >"$work/mute.log" 2>&1 &
pids+=($!)
"$q" sim-hosts --bank-port 0 --business-port 0 --seconds 600 >"$work/hosts.log" 2>&1 &
pids+=($!)
# Nothing listens on this bank port; this business host refuses the network test.
"$q" sim-hosts --bank-port 0 --business-port 0 --bank down --business refuse:网络维护 \
  --seconds 600 >"$work/bad-hosts.log" 2>&1 &
pids+=($!)
for _ in $(seq 600); do
  [ -L "$work/tty" ] && [ -L "$work/mute" ] && grep -q 'business host on' "$work/hosts.log" &&
    grep -q 'business host on' "$work/bad-hosts.log" && break
  sleep 0.1
done
ports() { sed -nE 's/.*127\.0\.0\.1:([0-9]+), .*127\.0\.0\.1:([0-9]+).*/\1 \2/p' "$1"; }
read -r bank business <<<"$(ports "$work/hosts.log")"
read -r down refusing <<<"$(ports "$work/bad-hosts.log")"
[ -n "$business" ] && [ -n "$refusing" ] || fail "the simulated hosts did not start"
request() { # bank port, business port
  printf '1|REF000000000001|B0110001|12345|000000|VAL001|POLICY-42||1|127.0.0.1|%s|3|127.0.0.1|%s|3' "$1" "$2"
}
healthy="$(request "$bank" "$business")"
export QUENDAL_COM1="$work/tty"
export QUENDAL_JOURNAL="$work/journal.jsonl" QUENDAL_TRACE="$work/trace.txt"
export QUENDAL_STATUS_LOG="$work/status.log"

# One sale makes the journal and the logs as a till has them (the status log made owner-only
# first, as the library makes it: quendal run's own opening of it is not what is checked here).
(umask 077 && : >"$QUENDAL_STATUS_LOG")
"$q" run "$healthy" >"$work/run.out" 2>&1 || fail "the sale failed: $(cat "$work/run.out")"
status_before=$(wc -c <"$QUENDAL_STATUS_LOG")

rc=0
"$q" doctor "$healthy" >"$work/doctor.out" 2>&1 || rc=$?
[ "$rc" -eq 0 ] || fail "doctor on a healthy till exited $rc: $(cat "$work/doctor.out")"
for check in version com-port terminal bank-host business-host journal journal-calls trace \
  status-log; do
  grep -q "^ok    $check " "$work/doctor.out" || fail "no ok line for $check: $(cat "$work/doctor.out")"
done
[ "$(wc -c <"$QUENDAL_STATUS_LOG")" -eq "$status_before" ] || fail "doctor wrote to the status log"

# The faults, one at a time: what to set up, the check that must fail, what its line says.
mkdir "$work/folder"
cp "$QUENDAL_JOURNAL" "$work/open.jsonl"
printf '%s\n' '{"record":"begin","format":2,"call":"c-open","type":"30","reference":"REFOPEN","amount":"700","com":"1"}' \
  '{"record":"sent","format":2,"call":"c-open"}' >>"$work/open.jsonl"
chmod 600 "$work/open.jsonl"
cp "$QUENDAL_TRACE" "$work/shared-trace.txt"
chmod 644 "$work/shared-trace.txt"
faults=(
  "COM device missing|QUENDAL_COM1=$work/none|com-port|does not exist"
  "COM device held|HOLD|com-port|is held by process [0-9]+ \(sleep\)"
  "terminal silent|QUENDAL_COM1=$work/mute|terminal|did not answer its test"
  "bank host down|BANK=$down|bank-host|127.0.0.1:$down took no connection"
  "business host down|BUSINESS=$down|business-host|127.0.0.1:$down took no connection"
  "bank port beyond the request's range|BANK=10001|bank-host|fields 9-11 are no valid endpoint"
  "business host refuses the test|BUSINESS=$refusing|business-host|refused the network test .*网络维护"
  "journal in a missing folder|QUENDAL_JOURNAL=$work/none/journal.jsonl|journal|cannot be written"
  "journal is a folder|QUENDAL_JOURNAL=$work/folder|journal|not a regular file"
  "journal relative|QUENDAL_JOURNAL=journal.jsonl|journal|is relative"
  "journal with an unresolved call|QUENDAL_JOURNAL=$work/open.jsonl|journal-calls|1 unresolved sale .*REFOPEN unknown"
  "trace readable by others|QUENDAL_TRACE=$work/shared-trace.txt|trace|may be read by other users \(0644\)"
)
for fault in "${faults[@]}"; do
  IFS='|' read -r name setting check says <<<"$fault"
  b="$bank" s="$business" env=()
  case "$setting" in
  BANK=*) b="${setting#BANK=}" ;;
  BUSINESS=*) s="${setting#BUSINESS=}" ;;
  HOLD) ;;
  *) env=("$setting") ;;
  esac
  holder=
  if [ "$setting" = HOLD ]; then
    # One process that holds the line's lock, as another caller's call would.
    (exec 9<>"$work/tty" && flock 9 && exec sleep 600) >/dev/null 2>&1 &
    holder=$!
    for _ in $(seq 100); do flock -n "$work/tty" true 2>/dev/null || break; sleep 0.05; done
  fi
  rc=0
  env "${env[@]}" "$q" doctor "$(request "$b" "$s")" >"$work/doctor.out" 2>&1 || rc=$?
  [ -z "$holder" ] || { kill "$holder"; wait "$holder" 2>/dev/null || true; }
  [ "$rc" -eq 1 ] || fail "$name: doctor exited $rc: $(cat "$work/doctor.out")"
  grep -Eq "^FAIL  $check +.*$says" "$work/doctor.out" ||
    fail "$name: no FAIL line for $check saying '$says': $(cat "$work/doctor.out")"
  fails=$(grep -c '^FAIL ' "$work/doctor.out")
  # A missing or held port also leaves the terminal untried; every other fault fails alone.
  [ "$fails" -eq 1 ] || fail "$name: $fails checks failed: $(cat "$work/doctor.out")"
  grep -q "^FAILED: $check\$" "$work/doctor.out" || fail "$name: summary: $(cat "$work/doctor.out")"
done

# --json: one document, its verdicts as the lines have them.
rc=0
QUENDAL_TRACE="$work/shared-trace.txt" "$q" doctor --json -- "$healthy" >"$work/doctor.json" || rc=$?
[ "$rc" -eq 1 ] || fail "doctor --json with a fault exited $rc"
python3 - "$work/doctor.json" <<'PY' || fail "--json: $(cat "$work/doctor.json")"
import json, sys
doc = json.load(open(sys.argv[1]))
assert doc["passed"] is False
verdicts = {c["check"]: c["verdict"] for c in doc["checks"]}
assert verdicts["trace"] == "FAIL" and verdicts["terminal"] == "ok", verdicts
assert len(doc["checks"]) == 10
PY

# Without a request line the till's own checks are skipped, not failed; misuse exits 2.
rc=0
"$q" doctor >"$work/doctor.out" 2>&1 || rc=$?
[ "$rc" -eq 0 ] && grep -q '^skip  terminal ' "$work/doctor.out" || fail "no request: $rc $(cat "$work/doctor.out")"
"$q" doctor --help | grep -q 'usage: quendal doctor' || fail "doctor --help"
for args in "--bogus" "1|2|3" "$healthy $healthy"; do
  rc=0
  # shellcheck disable=SC2086
  "$q" doctor $args >"$work/usage.out" 2>&1 || rc=$?
  [ "$rc" -eq 2 ] || fail "doctor $args exited $rc, not 2"
done
echo "doctor passes a healthy till and names each of ${#faults[@]} faults"
