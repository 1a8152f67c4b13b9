#!/usr/bin/env bash
# The server's open descriptors over many requests: Queuewarden (window on the offscreen platform, warm office)
# prints the THREE invoice for each request host/hostjob sends; after request 1, 2, 5, 10, 50, 100, ... the
# count of /proc/<pid>/fd is printed, and at the end what each descriptor is. Figures only.
#   bench/descriptors.sh [requests]   (default 300)
# Needs a build (RXBOOK_BUILD_DIR, default build/) and the simulated host (host/start). Run it under the turn
# lock (flock /tmp/queuewarden.turn bench/descriptors.sh) when other servers may run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${RXBOOK_BUILD_DIR:-$root/build}"
requests="${1:-300}"
[[ "$requests" =~ ^[1-9][0-9]*$ ]] || { echo "usage: bench/descriptors.sh [requests]" >&2; exit 2; }
env_file="${RXHOST_STATE:-$root/.host}/host.env"
[ -s "$env_file" ] || { echo "bench: the simulated host is not running (host/start)" >&2; exit 1; }
fact() { grep -m1 "^$1=" "$env_file" | cut -d= -f2-; }
export ODBCSYSINI ODBCINI CUPS_SERVER RXHOST_ENV="$env_file"
ODBCSYSINI=$(fact ODBCSYSINI)
ODBCINI=$(fact ODBCINI)
CUPS_SERVER=$(fact CUPS_SERVER)
export QT_QPA_PLATFORM=offscreen RXBOOK_MESSAGE_SECONDS=0
user=$(fact RXHOST_USER)
key=$(fact RXHOST_INVOICE_THREE)
work=$(mktemp -d)
folder="$work/rxbook"
server_pid=""
cleanup() {
  [ -z "$server_pid" ] || { kill -TERM "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
RXBOOK_PASSWORD=$(fact RXHOST_PASSWORD) "$build/tests/e2e/rxbook_folder" "$folder" "$build/rxbook/rxbook" \
  "$(fact RXHOST_ADDRESS)" "$(fact RXHOST_LIBRARY)" "$user"
cp "$build/queuewarden/Queuewarden" "$folder/Queuewarden"
export XDG_STATE_HOME="$work/state" XDG_CONFIG_HOME="$work/config"
(cd "$folder" && exec ./Queuewarden) > "$work/server.log" 2>&1 &
server_pid=$!
# Ready once a request is answered: the first one waits for the registration.
fds() { ls "/proc/$server_pid/fd" | wc -l; }
echo "descriptors of Queuewarden over $requests requests of invoice THREE ($(date -u +%Y-%m-%dT%H:%MZ))"
printf '%8s %6s\n' request fds
for n in $(seq "$requests"); do
  rm -rf "$folder/Documents"
  reply=$("$root/host/hostjob" send --user "$user" --program "$folder/rxbook" --key "$key" --wait 180 2>/dev/null) ||
    { echo "bench: request $n: no good reply (${reply:-none})" >&2; tail -20 "$work/server.log" >&2; exit 1; }
  case $n in 1 | 2 | 5 | 10 | *00 | *50 | "$requests") printf '%8s %6s\n' "$n" "$(fds)" ;; esac
done
echo "what they are:"
for f in /proc/"$server_pid"/fd/*; do readlink "$f"; done | sed -E 's/[0-9]+/N/g' | sort | uniq -c
