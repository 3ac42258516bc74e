#!/bin/sh
# Takes a 1320 x 860 screenshot of the page served by mock_api.py, with headless Chromium,
# inside a private network namespace (loopback only).
#   tests/browser/screenshot.sh [scenario] [out.png] [extra mock_api.py args...]
# Scenarios: fleet (default), empty, running, big.
set -eu
scenario=${1:-fleet}
out=${2:-/tmp/orlinde-page.png}
[ $# -gt 2 ] && shift 2 || set --
here=$(cd "$(dirname "$0")" && pwd)
export ORL_SHOT_SCENARIO="$scenario" ORL_SHOT_OUT="$out" ORL_SHOT_HERE="$here"
exec unshare --net sh -c '
  set -eu
  ip link set lo up
  profile=$(mktemp -d)
  log=$(mktemp)
  python3 "$ORL_SHOT_HERE/mock_api.py" --port 8765 --scenario "$ORL_SHOT_SCENARIO" "$@" >"$log" 2>&1 &
  mock=$!
  trap "kill $mock 2>/dev/null; rm -rf \"$profile\" \"$log\"" EXIT
  for i in $(seq 50); do [ -s "$log" ] && break; sleep 0.1; done
  url=$(head -n1 "$log")
  chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$profile" --window-size=1320,860 --hide-scrollbars \
    --virtual-time-budget=4000 --screenshot="$ORL_SHOT_OUT" "$url" >/dev/null 2>&1
  echo "$ORL_SHOT_OUT"
' sh "$@"
