#!/usr/bin/env bash
# Keyed payments from the command line: a keyed sale is answered again from the journal without
# the terminal, `quendal status` tells its state, `quendal journal rotate` carries its key into
# the new journal, and a journal replaced without rotating is refused before anything is sent.
#   keyed_cli_check.sh QUENDAL                      the command on this machine
#   keyed_cli_check.sh QUENDAL WINE QUENDAL_EXE     quendal.exe under wine (WINEPREFIX set), with
#                                                   this machine's simulated terminal on COM16
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/scratch.sh"
export LC_ALL=C.UTF-8
source "$(dirname "${BASH_SOURCE[0]}")/lib/cli_peers.sh"

start_peers --ledger "$work/ledger"
export QUENDAL_JOURNAL="$(path "$work/journal.jsonl")"
request() {
  printf '1|%s|B0110001|%s|000000|VAL001|POLICY-42||%s|127.0.0.1|%s|5|127.0.0.1|%s|5' "$1" "$2" \
    "$com" "$bank" "$business"
}
# What the bank would settle: the simulated terminal's ledger of approvals.
sales() { if [ -f "$work/ledger" ]; then wc -l <"$work/ledger"; else echo 0; fi; }

cmd status --json --key order-1 "$QUENDAL_JOURNAL" >"$work/status.json" ||
  fail "status of an unknown key: $(cat "$work/status.json")"
python3 -c 'import json,sys; j=json.load(open(sys.argv[1])); assert j["state"]=="not-found", j' \
  "$work/status.json" || fail "status before: $(cat "$work/status.json")"

cmd run --key order-1 --json "$(request REF000000000001 12345)" >"$work/run1.json" 2>"$work/run1.err" ||
  fail "the keyed sale failed: $(cat "$work/run1.json" "$work/run1.err")"
before=$(sales)
[ "$before" = 1 ] || fail "the ledger holds $before approvals after one sale"
cmd run --key order-1 --json "$(request REF000000000001 12345)" >"$work/run2.json" 2>"$work/run2.err" ||
  fail "the replay failed: $(cat "$work/run2.json" "$work/run2.err")"
# The ending is the last line (the live status texts come before it).
last() { tail -n 1 "$1"; }
[ "$(last "$work/run1.json")" = "$(last "$work/run2.json")" ] || fail "the replay differs: $(cat "$work/run1.json" "$work/run2.json")"
[ "$(sales)" = "$before" ] || fail "the replay reached the terminal"

rc=0
cmd run --key order-1 "$(request REF000000000001 99999)" >"$work/other.out" 2>&1 || rc=$?
[ "$rc" = 1 ] && grep -q '支付键已用于其他交易' "$work/other.out" ||
  fail "the key of another payment: $rc $(cat "$work/other.out")"

cmd status --key order-1 "$QUENDAL_JOURNAL" >"$work/status.out" || fail "status: $(cat "$work/status.out")"
grep -q '^order-1: approved: APPROVED' "$work/status.out" || fail "status after: $(cat "$work/status.out")"

# Rotated: the key is answered from the new journal.
cmd journal rotate --to "$(path "$work/old.jsonl")" "$QUENDAL_JOURNAL" >"$work/rotate.out" ||
  fail "rotate: $(cat "$work/rotate.out")"
[ -s "$work/old.jsonl" ] || fail "rotate left no old journal"
cmd run --key order-1 --json "$(request REF000000000001 12345)" >"$work/run3.json" 2>"$work/run3.err" ||
  fail "the replay after rotating failed: $(cat "$work/run3.json" "$work/run3.err")"
[ "$(last "$work/run1.json")" = "$(last "$work/run3.json")" ] || fail "after rotating: $(cat "$work/run3.json")"
[ "$(sales)" = "$before" ] || fail "after rotating, the replay reached the terminal"

# Replaced without rotating: refused, nothing sent.
mv "$work/journal.jsonl" "$work/moved.jsonl"
cmd run "$(request REF000000000002 500)" >/dev/null 2>&1 || fail "an unkeyed sale on a new journal"
after=$(sales)
rc=0
cmd run --key order-2 "$(request REF000000000003 700)" >"$work/replaced.out" 2>&1 || rc=$?
[ "$rc" = 1 ] && grep -q '交易日志已被替换' "$work/replaced.out" ||
  fail "a replaced journal: $rc $(cat "$work/replaced.out")"
[ "$(sales)" = "$after" ] || fail "a keyed sale went out on a replaced journal"

# Misuse.
rc=0
cmd status "$QUENDAL_JOURNAL" >/dev/null 2>"$work/usage.err" || rc=$?
[ "$rc" = 2 ] && grep -q 'no --key' "$work/usage.err" || fail "status without a key: $rc"
echo "keyed payments from the command line: ok"
