#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Two virtual serial links for trying Quorvane without hardware:
#   /dev/ttyV0 -> /dev/ttyV1   pick ttyV1 under J4: it hears what the "terminal" sends
#   /dev/ttyV2 -> /dev/ttyV3   pick ttyV3 under J5: it hears what the "modem" answers
# A short modem dialogue is fed into ttyV0 and ttyV2, with pauses, over and over, while the
# application runs.  Usage: tools/demo.sh BINARY   (needs socat, and sudo unless run as root)
# Only socat runs as root, to make the links in /dev; their pseudo-terminals belong to the user
# who started the demo, who feeds them and runs the application.
set -euo pipefail
binary=${1:?usage: tools/demo.sh BINARY}
user=$(id -un)
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo --)
  # Asks for the password here, in the foreground: the socat commands below run in the background.
  sudo -v
fi
links=(/dev/ttyV0 /dev/ttyV1 /dev/ttyV2 /dev/ttyV3)
pids=()
cleanup() {
  kill "${pids[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

for pair in "0 1" "2 3"; do
  set -- $pair
  "${sudo[@]}" socat "pty,raw,echo=0,link=/dev/ttyV$1,user=$user" \
    "pty,raw,echo=0,link=/dev/ttyV$2,user=$user" &
  pids+=($!)
done
for link in "${links[@]}"; do
  for _ in $(seq 50); do [ -w "$link" ] && break; sleep 0.1; done
  [ -w "$link" ] || { echo "demo: socat did not make $link for $user" >&2; exit 1; }
done

# The dialogue: what the terminal sends (J4), a pause, what the modem answers (J5).
feed() {
  exec 3>/dev/ttyV0 4>/dev/ttyV2
  while true; do
    printf 'AT\r' >&3; sleep 0.3; printf '\r\nOK\r\n' >&4; sleep 1
    printf 'ATI\r' >&3; sleep 0.3; printf '\r\nQV-56K v1.2\r\nOK\r\n' >&4; sleep 1.5
    printf 'ATDT5551234\r' >&3; sleep 2; printf '\r\nCONNECT 9600\r\n' >&4; sleep 0.5
    printf 'Hello from the far end\r\n' >&4; sleep 0.8
    printf '\x01\x02\x03\x7f\xff' >&3; sleep 3
  done
}
feed &
pids+=($!)

echo "demo: virtual ports ready: choose /dev/ttyV1 under J4 and /dev/ttyV3 under J5, then press Acquire"
"$binary"
