#!/usr/bin/env bash
# Wall-clock A/B of two kv_live builds on the busy benchmark firmware: the two run in turn,
# PAIRS times each, so that the machine's load falls on both alike. Prints every run, then the
# median of each and old/new, the speed-up of the new build.
#
#   bench/kvlive/ab.sh OLD_KV_LIVE NEW_KV_LIVE [IMAGE] [STEPS] [PAIRS]
#
# IMAGE defaults to build-rel/firmware/bench_busy.img, STEPS to 50000000, PAIRS to 7.
set -euo pipefail
old=$1 new=$2
img=${3:-build-rel/firmware/bench_busy.img}
steps=${4:-50000000}
pairs=${5:-7}
declare -a t_old t_new
for _ in $(seq "$pairs"); do
  for which in old new; do
    bin=$old
    [ "$which" = new ] && bin=$new
    t0=$(date +%s.%N)
    printf 'B %s\nQ\n' "$steps" | "$bin" "$img" >/dev/null
    t1=$(date +%s.%N)
    t=$(echo "$t1 - $t0" | bc -l)
    printf '%s %.3f s\n' "$which" "$t"
    if [ "$which" = old ]; then t_old+=("$t"); else t_new+=("$t"); fi
  done
done
median() { printf '%s\n' "$@" | sort -g | sed -n "$(( ($# + 1) / 2 ))p"; }
mo=$(median "${t_old[@]}")
mn=$(median "${t_new[@]}")
printf 'median old %.3f s, new %.3f s: new is %.2f x the speed of old\n' "$mo" "$mn" "$(echo "$mo / $mn" | bc -l)"
