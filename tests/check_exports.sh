#!/bin/sh
# The shared library must export its three calls and no other symbol of ours.
set -eu
lib="$1"
symbols=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^$' | sort)
if [ "$symbols" != "$(printf 'card_trans\ncard_trans_key\ncard_trans_status')" ]; then
  echo "unexpected exports of $lib:"
  echo "$symbols"
  exit 1
fi
echo "exports: $symbols"
