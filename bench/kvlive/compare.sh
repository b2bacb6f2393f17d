#!/usr/bin/env bash
# Compares two kv_live builds on every firmware image of a build: the same session (runs by
# step counts and by odd clock counts, serial bytes, key presses, a LIVE switch) must give the
# same transcript, byte for byte, events and clock totals included.
#
#   bench/kvlive/compare.sh OLD_KV_LIVE NEW_KV_LIVE IMAGE_DIR
#
# IMAGE_DIR is a build's firmware directory (build/firmware). Exits non-zero at the first
# difference and shows it.
set -euo pipefail
old=$1 new=$2 dir=$3
session() {
  local n=0
  for s in 1 2 3 10 97 1000 4999 20000 100000 333333 1000000 2500000 5000000; do
    echo "B $s"
    n=$((n + 1))
    echo "R $((n * 7919))"
    case $n in
      3) echo "S 41 42 43" ;;
      5) echo "K 01" ;;
      7) echo "U 5A" ;;
      9) echo "A 0" ;;
      10) echo "D" ;;
      11) echo "A 1" ;;
    esac
  done
  echo "LIVE"
  echo "R 200000"
  echo "S 55 AA"
  echo "R 300001"
  echo "D"
  echo "Q"
}
status=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Each image once as it is and once with keys scheduled at step numbers (the board's hook).
for img in "$dir"/*.img; do
  for keys in "" "--key 4000=01 --key 4001=02 --key 250000=04 --key 3000017=01"; do
    # shellcheck disable=SC2086
    session | "$old" "$img" $keys >"$tmp/old" 2>&1 || true
    # shellcheck disable=SC2086
    session | "$new" "$img" $keys >"$tmp/new" 2>&1 || true
    if cmp -s "$tmp/old" "$tmp/new"; then
      printf 'same      %s %s(%d lines)\n' "$(basename "$img")" "${keys:+with keys }" "$(wc -l <"$tmp/old")"
    else
      printf 'DIFFERENT %s %s\n' "$(basename "$img")" "$keys"
      diff "$tmp/old" "$tmp/new" | head -20
      status=1
    fi
  done
done
exit $status
