#!/usr/bin/env bash
# The Windows stage, the SDK zips: the C example built from each unpacked zip alone, once through
# each import library (mingw's and the MSVC-style one), and run under wine against the simulators
# where that DLL runs natively; there too the zip's quendal.exe runs a sale, reads and reconciles its
# journal and serves as the simulated hosts; the x86_64 zip's quendal.exe serve answers the HTTP
# checks of the web bridge.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/windows.sh
source scripts/lib/version.sh
detect_32bit
wine_session

for arch in x86_64 i686; do
  dir="$(build_for "$arch")"
  wine="$(wine_for "$arch")"
  name="Quendal-$(build_version "$dir")-$([ "$arch" = i686 ] && echo win32 || echo win64)-sdk"
  echo "-- $arch: $name.zip"
  rm -rf "${scratch:?}"/*
  unzip -q "$dir/packages/$name.zip" -d "$scratch/unpacked"
  sdk="$scratch/unpacked/$name"
  for lib in libquendal.dll.a Quendal.lib; do
    "$arch-w64-mingw32-gcc" -Wall -Werror -I"$sdk/include" "$sdk/examples/c/card_trans_example.c" \
      "$sdk/$lib" -o "$sdk/example-${lib%%.*}.exe"
    # The keyed calls link by their decorated names on 32-bit, their plain ones on 64-bit.
    "$arch-w64-mingw32-gcc" -Wall -Werror -I"$sdk/include" "$sdk/examples/c/keyed_payment_example.c" \
      "$sdk/$lib" -o "$sdk/keyed-${lib%%.*}.exe"
  done
  if [ "$arch" = x86_64 ]; then
    # Wine's own services start with the first program of a session and keep the output they
    # were given: started here, with a file of their own, they never hold the check's pipes open.
    "$wine" "$sdk/quendal.exe" --version >"$scratch/wine-services.log" 2>&1 </dev/null
    # The web bridge from the zip: every rule of its gate, its limits and its files' refusals.
    WINE="$wine" timeout 900 python3 tests/serve/serve_check.py "$sdk/quendal.exe" --wine
    ran "$arch" "quendal.exe serve (the HTTP rules over loopback)"
  fi
  if [ "$arch" = i686 ] && [ "$mode32" != native ]; then
    skipped i686 "SDK example run (built only), quendal.exe" "$(native_only)"
    continue
  fi
  start_simulators "$scratch" 12
  for exe in example-libquendal.exe example-Quendal.exe; do
    out="$(cd "$sdk" && timeout 300 "$wine" "$exe" "$(cat "$scratch/request")" | tr -d '\r')" ||
      { echo "$exe: $out"; exit 1; }
    echo "$exe: $out"
    grep -q 'card_trans returned 0 (approved): APPROVED' <<<"$out" || exit 1
  done
  stop_simulators
  ran "$arch" "SDK example"
  tests/journal_cli_check.sh "$root/build/quendal" "$wine" "$sdk/quendal.exe"
  ran "$arch" "quendal.exe (run, journal, reconcile, sim-hosts)"
  tests/keyed_cli_check.sh "$root/build/quendal" "$wine" "$sdk/quendal.exe"
  ran "$arch" "quendal.exe keyed payments (run --key, status, journal rotate)"
done
