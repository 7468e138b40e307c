#!/usr/bin/env bash
# The web bridge in a real browser: Debian's Chromium, headless, loads the example page
# (examples/web) and takes a payment through quendal serve against the simulated terminal and
# hosts; an origin not on the list, a foreign Host and the local network permission are tried too.
# The screenshot of the page after the payment is kept in build/serve-browser/.
set -euo pipefail
cd "$(dirname "$0")/../.."

source scripts/lib/packages.sh
install_missing chromium python3 fonts-wqy-microhei

python3 tests/serve/browser_check.py build/quendal . build/serve-browser
