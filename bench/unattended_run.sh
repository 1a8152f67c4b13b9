#!/usr/bin/env bash
# Wall time and peak memory of unattended print runs against the simulated host, and the time per workbook.
#   bench/unattended_run.sh [runs]        (default 5 runs of each invoice)
# Needs a build (RXBOOK_BUILD_DIR, default build/) and the simulated host (started here when it is not).
# Runs the real rxbook from a program folder of its own, like scripts/demo, on two invoices: THREE (three
# workbooks: .xlsx, .xls with two sheets, .xlsx) and SINGLE (one workbook). Each run starts its own office.
# Per workbook = (THREE - SINGLE) / 2 of the medians; the rest of a run (start, connection, invoice, office
# start) = SINGLE - per workbook. Peak memory is the larger of rxbook and its office (GNU time counts the
# waited-for descendants). Figures only; nothing is asserted.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${RXBOOK_BUILD_DIR:-$root/build}"
runs="${1:-5}"
env_file="${RXHOST_STATE:-$root/.host}/host.env"
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time is missing (Debian package time; scripts/setup)" >&2; exit 1; }
for tool in rxbook/rxbook tests/e2e/rxbook_folder; do
  [ -x "$build/$tool" ] || { echo "bench: $build/$tool is missing; run scripts/build first" >&2; exit 1; }
done
[ -s "$env_file" ] || "$root/host/start" >/dev/null 2>&1
fact() { grep -m1 "^$1=" "$env_file" | cut -d= -f2-; }
export ODBCSYSINI ODBCINI CUPS_SERVER QT_QPA_PLATFORM=offscreen RXBOOK_MESSAGE_SECONDS=5
ODBCSYSINI=$(fact ODBCSYSINI)
ODBCINI=$(fact ODBCINI)
CUPS_SERVER=$(fact CUPS_SERVER)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
RXBOOK_PASSWORD=$(fact RXHOST_PASSWORD) "$build/tests/e2e/rxbook_folder" "$work/rxbook" "$build/rxbook/rxbook" \
  "$(fact RXHOST_ADDRESS)" "$(fact RXHOST_LIBRARY)" "$(fact RXHOST_USER)"

# one_run NAME -> "seconds kbytes workbooks"
one_run() {
  rm -rf "$work/rxbook/Documents"
  /usr/bin/time -v -o "$work/time.txt" "$work/rxbook/rxbook" "$(fact "RXHOST_INVOICE_$1")" 2> "$work/stderr.txt" || {
    echo "bench: rxbook failed for $1:" >&2; cat "$work/stderr.txt" >&2; exit 1; }
  if grep -q '^rxbook message:' "$work/stderr.txt"; then
    echo "bench: rxbook showed a message for $1:" >&2; grep '^rxbook message:' "$work/stderr.txt" >&2; exit 1
  fi
  local wall rss count
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$work/time.txt")
  rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
  count=$(ls -1 "$work/rxbook/Documents" | wc -l)
  echo "$wall $rss $count"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "rxbook unattended, $runs runs per invoice ($(nproc) cores, $(date -u +%Y-%m-%dT%H:%MZ))"
printf '%-8s %4s %10s %12s %10s\n' invoice run "wall s" "peak RSS MB" workbooks
: > "$work/SINGLE"; : > "$work/THREE"
for i in $(seq "$runs"); do
  for inv in THREE SINGLE; do
    read -r wall rss count < <(one_run "$inv")
    printf '%-8s %4d %10.2f %12.1f %10d\n' "$inv" "$i" "$wall" "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')" "$count"
    echo "$wall $rss" >> "$work/$inv"
  done
done
t3=$(cut -d' ' -f1 "$work/THREE" | median)
t1=$(cut -d' ' -f1 "$work/SINGLE" | median)
m3=$(cut -d' ' -f2 "$work/THREE" | median)
awk -v t3="$t3" -v t1="$t1" -v m3="$m3" 'BEGIN {
  per = (t3 - t1) / 2
  printf "\nmedian wall time: THREE %.2f s, SINGLE %.2f s\n", t3, t1
  printf "per workbook (fetch, fill, save, print): %.2f s\n", per
  printf "rest of a run (start, connection, invoice, office start): %.2f s\n", t1 - per
  printf "median peak RSS of a three-workbook run: %.1f MB\n", m3 / 1024
}'
