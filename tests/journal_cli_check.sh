#!/usr/bin/env bash
# quendal journal and quendal reconcile as a support desk meets them: an approved sale is settled,
# a sale whose bank host fails after the request reached the terminal is UNRESOLVED, reconciling it
# against the simulated terminal settles it, and misuse is refused.
#   journal_cli_check.sh QUENDAL                      the command on this machine
#   journal_cli_check.sh QUENDAL WINE QUENDAL_EXE     quendal.exe under wine (WINEPREFIX set): its
#                                                     run, journal, reconcile and sim-hosts, with
#                                                     this machine's simulated terminal on COM16
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/scratch.sh"
export LC_ALL=C.UTF-8
source "$(dirname "${BASH_SOURCE[0]}")/lib/cli_peers.sh"

# The first sale's relay is answered, the second's connection is closed unanswered.
start_peers --relays 1 -- --bank bytes:16,close
export QUENDAL_JOURNAL="$(path "$work/journal.jsonl")"
journal="$QUENDAL_JOURNAL"
request() {
  printf '1|%s|B0110001|12345|000000|VAL001|保单-42||%s|127.0.0.1|%s|5|127.0.0.1|%s|5' "$1" "$com" \
    "$bank" "$business"
}

cmd run "$(request REF000000000000)" >"$work/run.out" 2>&1 ||
  fail "the approved sale exited $?: $(cat "$work/run.out")"
grep -q '^approved: APPROVED' "$work/run.out" || fail "run: $(cat "$work/run.out")"
# The business reference was typed as UTF-8 and reached the business host as GBK, which the
# simulated host shows as text again.
grep -q 'text: .*保单-42' "$work/hosts.log" || fail "no GBK reference at the host: $(cat "$work/hosts.log")"

rc=0
cmd run "$(request REF000000000001)" >"$work/run.out" 2>&1 || rc=$?
[ "$rc" -eq 1 ] || fail "the sale with a failing bank host exited $rc: $(cat "$work/run.out")"

rc=0
cmd journal "$journal" >"$work/journal.out" 2>&1 || rc=$?
[ "$rc" -eq 1 ] || fail "journal with an unresolved sale exited $rc"
grep -q 'REF000000000000 .* 123\.45  approved ' "$work/journal.out" ||
  fail "the approved sale is not shown: $(cat "$work/journal.out")"
grep -q 'REF000000000001 .* 123\.45  unknown .*UNRESOLVED' "$work/journal.out" ||
  fail "the unknown sale is not shown unresolved: $(cat "$work/journal.out")"
rc=0
cmd journal --json "$journal" >"$work/journal.json" || rc=$?
# One JSON object per call, as a JSON reader takes them.
calls() {  # FILE: each call's reference, amount, COM port, outcome and id, one call a line
  python3 -c 'import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    c = json.loads(line)
    print(c["reference"], c["amount"], c["com"], c["outcome"], c["call"])' "$1"
}
calls "$work/journal.json" >"$work/calls" || fail "--json: $(cat "$work/journal.json")"
grep -q "^REF000000000001 12345 $com unknown " "$work/calls" || fail "--json: $(cat "$work/journal.json")"

cmd reconcile "$journal" >"$work/reconcile.out" 2>&1 ||
  fail "reconcile exited $?: $(cat "$work/reconcile.out")"
grep -q 'REF000000000001 123\.45: not-approved' "$work/reconcile.out" || fail "reconcile: $(cat "$work/reconcile.out")"
cmd journal "$journal" >"$work/journal.out" 2>&1 ||
  fail "journal after reconciling exited $?: $(cat "$work/journal.out")"
grep -q 'REF000000000001 .* declined (terminal)' "$work/journal.out" || fail "not settled: $(cat "$work/journal.out")"
# Reconciling again finds nothing left to do.
cmd reconcile "$journal" >"$work/reconcile.out" 2>&1 || fail "second reconcile exited $?"
[ ! -s "$work/reconcile.out" ] || fail "second reconcile queried again: $(cat "$work/reconcile.out")"

# A person's verdict: only on a call nothing else settles, never on a proven outcome.
approved_call=$(sed -n 's/^REF000000000000 .* approved //p' "$work/calls")
[ -n "$approved_call" ] || fail "no approved call in: $(cat "$work/calls")"
printf '%s\n' '{"record":"begin","format":2,"call":"by-hand","type":"30","reference":"REF9","amount":"700"}' \
  '{"record":"sent","format":2,"call":"by-hand"}' >>"$work/journal.jsonl"
rc=0
cmd settle "$journal" "$approved_call" not-approved --note "try" >"$work/settle.out" 2>&1 || rc=$?
[ "$rc" -eq 1 ] || fail "settling a proven approval exited $rc: $(cat "$work/settle.out")"
rc=0
cmd settle "$journal" by-hand not-approved >/dev/null 2>&1 || rc=$?
[ "$rc" -eq 2 ] || fail "settle without a note exited $rc"
cmd settle --note "the bank: no charge" -- "$journal" by-hand not-approved >"$work/settle.out" 2>&1 ||
  fail "settle exited $?: $(cat "$work/settle.out")"
cmd journal "$journal" >"$work/journal.out" 2>&1 || fail "journal after settling exited $?"
grep -q 'REF9 .* declined (hand)' "$work/journal.out" || fail "not settled by hand: $(cat "$work/journal.out")"

# A crafted reference cannot move the support desk's cursor or clear its screen; --json stays JSON.
printf '%s\n' '{"record":"begin","format":2,"call":"crafted","type":"30","reference":"X\u001b[2J\u001b[1A","amount":"700"}' \
  '{"record":"sent","format":2,"call":"crafted"}' >>"$work/journal.jsonl"
rc=0
cmd journal "$journal" >"$work/journal.out" 2>&1 || rc=$?
[ "$rc" -eq 1 ] || fail "journal with the crafted call exited $rc"
! grep -q $'\x1b' "$work/journal.out" || fail "an escape sequence reached the terminal"
grep -q 'X\\x1b\[2J' "$work/journal.out" || fail "the escape is not shown: $(cat -v "$work/journal.out")"
grep -q 'request sent at .*next: do not take the payment again' "$work/journal.out" ||
  fail "no evidence and next step: $(cat -v "$work/journal.out")"
cmd journal --json "$journal" >"$work/journal.json" || true
python3 -c 'import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    assert isinstance(json.loads(line), dict)' "$work/journal.json" || fail "--json is not JSON"

# Lines that are no record cost only themselves, and say so: a bare number, string or array, and
# a lone half of a surrogate pair; a whole pair is one character.
printf '%s\n' '{"record":"begin","format":2,"call":"smile","type":"30","reference":"\ud83d\ude00","amount":"700"}' \
  42 '"x"' '[1]' '{"record":"sent","format":2,"call":"lone","reference":"\ud800"}' \
  '{"record":"sent","format":2,"call":"smile"}' >"$work/odd.jsonl"
rc=0
cmd journal --json "$(path "$work/odd.jsonl")" >"$work/odd.json" 2>"$work/odd.err" || rc=$?
[ "$rc" -eq 1 ] || fail "journal with odd lines exited $rc: $(cat "$work/odd.err")"
for n in 2 3 4 5; do
  grep -q "line $n is not a record; ignored" "$work/odd.err" || fail "line $n: $(cat "$work/odd.err")"
done
python3 -c 'import json, sys
calls = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
assert [c["call"] for c in calls] == ["smile"], calls
assert calls[0]["reference"] == "\U0001F600", calls
assert calls[0]["evidence"].startswith("request sent"), calls' "$work/odd.json" ||
  fail "odd lines: $(cat "$work/odd.json")"

none="$(path "$work/none.jsonl")"
for args in "journal" "reconcile" "journal --bogus $journal" "journal $none" "reconcile $none" \
  "settle $journal by-hand maybe --note x" "journal $(path "$work")" "reconcile $(path "$work")"; do
  rc=0
  # shellcheck disable=SC2086
  cmd $args >/dev/null 2>&1 || rc=$?
  [ "$rc" -eq 2 ] || fail "quendal $args exited $rc, not 2"
done
if [ -z "$wine" ]; then
  # A FIFO would hang a reader that opened it: it is refused at once.
  mkfifo "$work/fifo"
  rc=0
  timeout 20 "$q" journal "$work/fifo" >/dev/null 2>&1 || rc=$?
  [ "$rc" -eq 2 ] || fail "journal on a FIFO exited $rc, not 2"
else
  # Wine gives a file the access list its mode bits say: 0644 lets Everyone read it, which the
  # doctor of quendal.exe fails by the library's rule; 0600 is its owner's alone.
  (umask 022 && : >"$work/open.log") && (umask 077 && : >"$work/mine.log")
  rc=0
  QUENDAL_TRACE="$(path "$work/open.log")" QUENDAL_STATUS_LOG="$(path "$work/mine.log")" \
    cmd doctor >"$work/doctor.out" 2>&1 || rc=$?
  [ "$rc" -eq 1 ] && grep -q '^FAIL  trace .*access list lets in Everyone' "$work/doctor.out" &&
    grep -q '^ok    status-log .*owner, system and Administrators only' "$work/doctor.out" ||
    fail "doctor on a log open to Everyone exited $rc: $(cat "$work/doctor.out")"
fi
echo "journal and reconcile serve a support desk${wine:+ (quendal.exe under wine, its own simulated hosts)}"
