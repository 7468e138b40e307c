#!/usr/bin/env bash
# quendal support-bundle: full, Luhn-valid card numbers and expiries are planted in every input
# (journal, trace, status log), plain, in groups and as hex bytes; the archive must hold none of
# them, and must still hold the files, masked, the status log in UTF-8, and the doctor's report.
#   support_bundle_check.sh QUENDAL
set -euo pipefail
q="$1"
source "$(dirname "${BASH_SOURCE[0]}")/lib/scratch.sh"
export LC_ALL=C.UTF-8
unset QUENDAL_JOURNAL QUENDAL_TRACE QUENDAL_STATUS_LOG QUENDAL_TRACE_PAYLOADS

hex() { printf '%s' "$1" | od -An -tx1 | tr -d ' \n'; }            # 36303131...
spaced() { printf '%s' "$1" | od -An -tx1 | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'; }  # 36 30 31

# Card numbers 13 to 19 digits long, each passing the Luhn check, and two expiries.
cards=(4111111111111111 5500000000000004 6011111111111117 378282246310005 6222020000000000000
  4222222222222 6200000000000000000 5105105105105100 100000000000009)
{
  printf '{"record":"final","format":2,"call":"c1","card":"%s","expiry":"2907","text":"APPROVED"}\n' "${cards[0]}"
  printf '{"record":"settled","format":2,"call":"c1","note":"customer read out 5500 0000 0000 0004"}\n'
  printf '{"record":"final","format":2,"call":"c2","answer_hex":"0200%s3d3331303831303132"}\n' "$(hex "${cards[2]}")"
  # A number where the journal has one, Luhn-valid by chance: masked, and the line stays JSON.
  printf '{"record":"begin","format":2,"call":"c3","lock":%s,"type":"30"}\n' "${cards[8]}"
} >"$work/journal.jsonl"
{
  printf '12 terminal->library 64: final %s exp 3108\n' "${cards[3]}"
  printf '15 terminal->library 40: %s 20 32 39 30 37\n' "$(spaced "${cards[4]}")"
  printf '16 library->business 30: %s\n' "$(hex "${cards[6]}" | tr a-f A-F)"
  # A final answer traced with its payload: fixed-width fields, digits on both sides of the number.
  printf '17 terminal->library 48: %s\n' "$(spaced "20261213${cards[7]}   290712345620261213061234")"
} >"$work/trace.txt"
printf '卡号%s 有效期2907\n交易成功 %s\n' "${cards[5]}" "${cards[6]}" | iconv -f UTF-8 -t GBK >"$work/status.log"
chmod 600 "$work/journal.jsonl" "$work/trace.txt" "$work/status.log"
export QUENDAL_JOURNAL="$work/journal.jsonl" QUENDAL_TRACE="$work/trace.txt"
export QUENDAL_STATUS_LOG="$work/status.log"

"$q" support-bundle -- "$work/bundle.zip" >"$work/bundle.out" 2>&1 ||
  fail "support-bundle exited $?: $(cat "$work/bundle.out")"
[ "$(stat -c %a "$work/bundle.zip")" = 600 ] || fail "the archive is not owner-only"
unzip -tq "$work/bundle.zip" >/dev/null || fail "unzip finds the archive broken"
entries=$(unzip -Z1 "$work/bundle.zip" | sort | tr '\n' ' ')
[ "$entries" = "README.txt doctor.json doctor.txt journal.jsonl status-log.txt trace.txt versions.txt " ] ||
  fail "entries: $entries"
unzip -p "$work/bundle.zip" >"$work/all.txt"

for card in "${cards[@]}"; do
  for form in "$card" "$(hex "$card")" "$(hex "$card" | tr a-f A-F)" "$(spaced "$card")" \
    "$(printf '%s' "$card" | sed -E 's/(....)/\1 /g; s/ $//')"; do
    ! grep -qiF -- "$form" "$work/all.txt" || fail "card number $card survived as '$form'"
  done
done
for expiry in 2907 3108 "32 39 30 37" 32393037 33313038; do
  ! grep -qF -- "$expiry" "$work/all.txt" || fail "expiry $expiry survived"
done
# What was masked is still there, first six and last four digits kept.
for kept in '"card":"411111******1111"' '5500 00** **** 0004' '378282*****0005' '422222***2222' \
  '卡号422222***2222 有效期****' '交易成功 620000*********0000' '3630313131312a2a2a2a2a2a31313137' \
  '36 32 32 32 30 32 2A 2A'; do
  grep -qF -- "$kept" "$work/all.txt" || fail "'$kept' is not in the archive: $(cat "$work/all.txt")"
done
unzip -p "$work/bundle.zip" journal.jsonl | python3 -c '
import json, sys
for line in sys.stdin: json.loads(line)' || fail "the journal's lines are no longer JSON"
grep -qF '"lock":"100000*****0009"' "$work/all.txt" || fail "the lock number: $(cat "$work/all.txt")"
unzip -p "$work/bundle.zip" doctor.txt | grep -q '^ok    journal ' || fail "no doctor's report"
unzip -p "$work/bundle.zip" versions.txt | grep -q '^quendal [0-9]' || fail "no versions"
grep -q 'wrote .* (9 card numbers masked)' "$work/bundle.out" || fail "count: $(cat "$work/bundle.out")"

# A card number across the scrubber's megabyte pieces of a long line is still masked; a FIFO
# named as the status log is left out, never waited on.
{
  head -c 1048570 /dev/zero | tr '\0' x
  printf ' %s 2907 ' "${cards[0]}"
  head -c 100000 /dev/zero | tr '\0' x
  echo
} >"$work/long.txt"
mkfifo "$work/fifo"
QUENDAL_TRACE="$work/long.txt" QUENDAL_STATUS_LOG="$work/fifo" \
  "$q" support-bundle "$work/long.zip" >"$work/bundle.out" 2>&1 || fail "long line: $(cat "$work/bundle.out")"
grep -q 'status-log.txt: left out: .* is not a regular file' "$work/bundle.out" ||
  fail "the FIFO: $(cat "$work/bundle.out")"
unzip -p "$work/long.zip" trace.txt | grep -q 'x 411111\*\*\*\*\*\*1111 \*\*\*\* x' ||
  fail "the long line's card number: $(unzip -p "$work/long.zip" trace.txt | tail -c 100)"

# Lines of random digits and the bytes found around numbers (a fixed seed): no run of 13 to 19
# digits that passes the Luhn check, and no run of more than 19, is left in the archive.
python3 - "$work/random.txt" <<'PY'
import random, sys
random.seed(26)
alphabet = '0011223344556677889900112233445566778899 -="3:,}'
with open(sys.argv[1], 'w') as f:
    for _ in range(4000):
        f.write(''.join(random.choice(alphabet) for _ in range(random.randrange(1, 160))) + '\n')
    f.write('1' * 3000 + '\n')  # digits alone, which could also be read as hex
PY
QUENDAL_TRACE="$work/random.txt" "$q" support-bundle "$work/random.zip" >"$work/bundle.out" 2>&1 ||
  fail "random lines: $(cat "$work/bundle.out")"
unzip -p "$work/random.zip" trace.txt | python3 -c '
import re, sys
def luhn(d):
    return sum(int(c) if i % 2 == 0 else (2 * int(c) - 9 if int(c) > 4 else 2 * int(c))
               for i, c in enumerate(reversed(d))) % 10 == 0
left = [m.group() for line in sys.stdin for m in re.finditer(r"[0-9]+", line)
        if len(m.group()) > 19 or (len(m.group()) >= 13 and luhn(m.group()))]
assert not left, left[:5]' || fail "digit runs left unmasked"

# An existing file is never overwritten; a missing input is left out and said so; misuse exits 2.
rc=0
"$q" support-bundle "$work/bundle.zip" >/dev/null 2>&1 || rc=$?
[ "$rc" -eq 1 ] || fail "writing over an existing archive exited $rc"
rc=0
QUENDAL_TRACE="$work/none.txt" "$q" support-bundle "$work/second.zip" >"$work/bundle.out" 2>&1 || rc=$?
[ "$rc" -eq 0 ] && grep -q 'trace.txt: left out: .* does not exist' "$work/bundle.out" ||
  fail "a missing trace: $rc $(cat "$work/bundle.out")"
for args in "" "--bogus $work/x.zip" "$work/a.zip $work/b.zip" "--request 1|2 $work/c.zip"; do
  rc=0
  # shellcheck disable=SC2086
  "$q" support-bundle $args >/dev/null 2>&1 || rc=$?
  [ "$rc" -eq 2 ] || fail "support-bundle $args exited $rc, not 2"
done
echo "support-bundle: ${#cards[@]} planted card numbers and their expiries masked in every file"
