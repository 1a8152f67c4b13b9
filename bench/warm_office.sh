#!/usr/bin/env bash
# Request to reply through the real Queuewarden with the warm office (default settings) and without it
# ([Server] KeepOfficeWarm=0), against the naive way: one office per workbook (soffice -p). Figures only.
#   bench/warm_office.sh [runs] [burst]  (default 5 timed requests per mode, after one warm-up request; then,
#                                        with default settings, a burst of 20 requests queued at once; 0: none)
# Needs a build (RXBOOK_BUILD_DIR, default build/) and the simulated host (started here when it is not).
# The server runs from a program folder of its own (Queuewarden, rxbook, VIZADOZ.INI; offscreen) and prints the
# THREE invoice for requests that host/hostjob sends, each timed around the whole hostjob call (its start and
# sign-on included; their cost is measured apart). rxbook runs with RXBOOK_STEP_TIMES=1: its step marks and its
# own peak memory (VmHWM, without the office) come through the server's output. The naive way runs soffice -p
# once per saved workbook on a profile used once before. A failed request stops the benchmark. Only one
# Queuewarden may run on the machine: the script waits for another one to end, and never leaves its own running
# (also on Ctrl-C).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${RXBOOK_BUILD_DIR:-$root/build}"
runs="${1:-5}"
burst="${2:-20}"
[[ "$runs" =~ ^[1-9][0-9]*$ && "$burst" =~ ^[0-9]+$ ]] || {
  echo "usage: bench/warm_office.sh [runs] [burst]" >&2
  exit 2
}
env_file="${RXHOST_STATE:-$root/.host}/host.env"
hostjob="$root/host/hostjob"
soffice="${SOFFICE:-/usr/bin/soffice}"
# Bounds of the waits: generous, a busy machine must not stop the benchmark.
reply_wait=120
registration_wait=120
other_server_wait=600

for tool in rxbook/rxbook queuewarden/Queuewarden tests/e2e/rxbook_folder; do
  [ -x "$build/$tool" ] || { echo "bench: $build/$tool is missing; run scripts/build first" >&2; exit 1; }
done
[ -x "$soffice" ] || { echo "bench: $soffice is missing (Debian package libreoffice-calc)" >&2; exit 1; }
if [ ! -s "$env_file" ]; then
  "$root/host/start" > /dev/null 2>&1 || { echo "bench: the simulated host did not start" >&2; exit 1; }
fi
# The facts file holds KEY=VALUE lines; some values contain blanks, so it is read, not sourced.
fact() { grep -m1 "^$1=" "$env_file" | cut -d= -f2-; }
export ODBCSYSINI ODBCINI CUPS_SERVER RXHOST_ENV="$env_file"
ODBCSYSINI=$(fact ODBCSYSINI)
ODBCINI=$(fact ODBCINI)
CUPS_SERVER=$(fact CUPS_SERVER)
# No screen; a message box closes at once (its text goes to standard error and stops the benchmark).
export QT_QPA_PLATFORM=offscreen RXBOOK_MESSAGE_SECONDS=0 RXBOOK_STEP_TIMES=1
user=$(fact RXHOST_USER)
key=$(fact RXHOST_INVOICE_THREE)
[ -n "$key" ] || { echo "bench: the host has no fact RXHOST_INVOICE_THREE" >&2; exit 1; }

work=$(mktemp -d)
folder="$work/rxbook"
server_pid=""
job_pid=""

# Processes whose program or command line lies in the work folder: ours (an office left by a killed server).
processes_in_work() {
  local p exe cmd
  for p in /proc/[0-9]*; do
    exe=$(readlink "$p/exe" 2>/dev/null) || continue
    cmd=$(tr '\0' ' ' < "$p/cmdline" 2>/dev/null) || continue
    case "$exe $cmd" in *"$work/"*) echo "${p#/proc/}" ;; esac
  done
}

stop_server() {
  [ -n "$server_pid" ] || return 0
  if kill -0 "$server_pid" 2>/dev/null; then
    kill -TERM "$server_pid" 2>/dev/null || true
    for _ in $(seq 240); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.25; done
    kill -0 "$server_pid" 2>/dev/null && kill -KILL "$server_pid" 2>/dev/null
  fi
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

cleanup() {
  trap - INT TERM
  [ -z "$job_pid" ] || kill "$job_pid" 2>/dev/null || true
  stop_server
  local left
  left=$(processes_in_work)
  # shellcheck disable=SC2086 # one pid per word
  [ -z "$left" ] || kill -KILL $left 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "bench: interrupted" >&2; exit 130' INT TERM

fail() {
  echo "bench: $*" >&2
  if [ -n "$server_pid" ] && [ -s "$work/server.log" ]; then
    echo "bench: the server's last output:" >&2
    tail -n 30 "$work/server.log" >&2
    [ -z "$(server_log_file)" ] || tail -n 30 "$(server_log_file)" >&2
  fi
  exit 1
}

# The server writes rxbook's standard error into its log file (XDG_STATE_HOME, in the work folder), one line
# "<time> rxbook says: <line>" each.
server_log_file() { find "$work/state" -name Queuewarden.log 2>/dev/null | head -1; }
server_log_lines() {
  local f
  f=$(server_log_file)
  if [ -n "$f" ]; then wc -l < "$f"; else echo 0; fi
}
# rxbook's lines in the server's log after its first $1 lines.
rxbook_said() {
  local f
  f=$(server_log_file)
  [ -z "$f" ] || tail -n +$(($1 + 1)) "$f" | sed -n 's/^.*rxbook says: //p'
}

median() {
  sort -g | awk '{ v[NR] = $1 }
    END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]
          else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
now_ms() { awk -v t="$EPOCHREALTIME" 'BEGIN { printf "%.1f", t * 1000 }'; }
ms_since() { awk -v s="$1" -v t="$EPOCHREALTIME" 'BEGIN { printf "%.1f", t * 1000 - s }'; }

# Sets (value given) or removes (no value) KEY in [SECTION] of an INI file, keeping its line ends.
ini_set() {
  local file=$1 section=$2 name=$3 value=${4-}
  awk -v sec="$section" -v key="$name" -v val="$value" -v set="${4+1}" '
    function put() { if (set && !done) { print key "=" val eol; done = 1 } }
    { line = $0; eol = (sub(/\r$/, "", line) ? "\r" : eol) }
    line ~ /^[ \t]*\[/ {
      if (insec) put()
      insec = (tolower(line) ~ "^[ \t]*\\[" tolower(sec) "\\]")
      seen = seen || insec
    }
    insec && tolower(line) ~ "^[ \t]*" tolower(key) "[ \t]*=" { put(); next }
    { print }
    END { if (insec) put(); else if (set && !seen) { print "[" sec "]" eol; print key "=" val eol } }
  ' "$file" > "$file.new"
  mv "$file.new" "$file"
}

queuewardens() {
  local p exe
  for p in /proc/[0-9]*; do
    exe=$(readlink "$p/exe" 2>/dev/null) || continue
    exe=${exe##*/}
    [ "${exe,,}" = queuewarden ] && echo "${p#/proc/}"
  done
  return 0
}

registration_time() {
  "$hostjob" registrations --json | /usr/bin/python3 -c \
    "import json, sys; r = json.load(sys.stdin).get(sys.argv[1].upper(), {})
print(r.get('time', '') if r.get('dqname') else '')" "$user"
}

# start_server: one server from the folder, registered with the host.
start_server() {
  local others waited=0 before
  while others=$(queuewardens) && [ -n "$others" ]; do
    if [ "$waited" -eq 0 ]; then
      echo "   another Queuewarden runs (pid $others); waiting up to $other_server_wait s for it to end" >&2
    fi
    if [ "$waited" -ge $((other_server_wait * 2)) ]; then
      fail "Queuewarden (pid $others) still runs; only one may run per machine"
    fi
    sleep 0.5
    waited=$((waited + 1))
  done
  before=$(registration_time)
  : > "$work/server.log"
  (cd "$folder" && exec ./Queuewarden) >> "$work/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq $((registration_wait * 4))); do
    kill -0 "$server_pid" 2>/dev/null || fail "Queuewarden ended before it registered"
    local now
    now=$(registration_time)
    [ -n "$now" ] && [ "$now" != "$before" ] && return 0
    sleep 0.25
  done
  fail "Queuewarden did not register with the host within $registration_wait s"
}

# request OUT: one request through the server, timed around the whole hostjob call; appends to OUT
# "ms peak_kB" and writes rxbook's step lines of this request to OUT.steps.<n>.
request() {
  local out=$1 lines_before start took code peak n
  lines_before=$(server_log_lines)
  rm -rf "$folder/Documents"
  start=$(now_ms)
  # In the background and waited for: Ctrl-C then reaches the script at once (hostjob, in the foreground, would
  # take it as its own end and the script would go on).
  "$hostjob" send --user "$user" --program "$folder/rxbook" --key "$key" --wait "$reply_wait" \
    > "$work/reply.txt" 2> "$work/hostjob.err" &
  job_pid=$!
  set +e
  wait "$job_pid"
  code=$?
  set -e
  job_pid=""
  took=$(ms_since "$start")
  if [ "$code" -ne 0 ]; then
    fail "the request failed (hostjob exit code $code, reply \"$(cat "$work/reply.txt")\"): $(cat "$work/hostjob.err")"
  fi
  rxbook_said "$lines_before" > "$work/request.log"
  if grep -q '^rxbook message:' "$work/request.log"; then
    fail "rxbook showed a message: $(grep '^rxbook message:' "$work/request.log")"
  fi
  local count
  count=$(find "$folder/Documents" -maxdepth 1 -name "$key*" 2>/dev/null | wc -l)
  [ "$count" -eq 3 ] || fail "the request wrote $count workbooks, not 3"
  peak=$(awk '/^rxbook peak memory:/ { print $4 }' "$work/request.log" | tail -1)
  [ -n "$peak" ] || fail "rxbook reported no peak memory (RXBOOK_STEP_TIMES=1 not passed on?)"
  [ -n "$out" ] || return 0
  echo "$took $peak" >> "$out"
  n=$(wc -l < "$out")
  # "rxbook step: <ms> <step>"; a step that repeats per workbook gets the workbook's number.
  awk '/^rxbook step: / { ms = $3; $1 = $2 = $3 = ""; sub(/^ +/, ""); name = $0
         if (name == "fetched") wb++
         label = (name ~ /^(fetched|office ready|opened|filled|saved|printed|print: .*)$/) ? "workbook " wb ": " name : name
         print ms "\t" label }' "$work/request.log" > "$out.steps.$n"
}

# request_burst N: N requests written to the server's queue at once by one host job (one sign-on), then their N
# replies read; prints the time from the first entry sent to the first and to the last reply. The server answers
# them one after the other.
request_burst() {
  /usr/bin/python3 - "$hostjob" "$user" "$folder/rxbook" "$key" "$1" "$reply_wait" <<'EOF' || fail "the burst failed"
import runpy, sys, time, types
hostjob, user, program, key = sys.argv[1:5]
n, wait = int(sys.argv[5]), int(sys.argv[6])
job = runpy.run_path(hostjob, run_name="hostjob")
facts = job["load_facts"]()
library, queue = job["split_queue"](job["registration"](facts, user)["dqname"], facts.get("RXHOST_LIBRARY", ""))
replies = job["reply_queue_name"](queue)
conn = job["connect"](facts, types.SimpleNamespace(host_user=None))
if job["pending_replies"](conn, library, replies):
    sys.exit("%s/%s holds stale replies" % (library, replies))
data = job["to_host"]("EXEC=(%s)PARM=(%s)" % (program, key), 37)
start = time.monotonic()
for _ in range(n):
    job["send_entry"](conn, library, queue, data)
sent = time.monotonic() - start
times = []
for i in range(n):
    reply = job["receive_entry"](conn, library, replies, wait)
    if reply is None:
        sys.exit("no reply %d of %d within %d s" % (i + 1, n, wait))
    text = reply.decode(job["codec"](37)).rstrip()
    if text != "Process Terminated":
        sys.exit("reply %d of %d: %s" % (i + 1, n, text))
    times.append(time.monotonic() - start)
conn.close()
print("burst of %d requests: sent in %.0f ms, first reply after %.0f ms, last after %.0f ms (%.0f ms per request)"
      % (n, sent * 1000, times[0] * 1000, times[-1] * 1000, times[-1] * 1000 / n))
EOF
}

# measure MODE: the server with the folder's settings for MODE (warm or cold), one warm-up and the timed runs.
measure() {
  local mode=$1
  if [ "$mode" = cold ]; then
    ini_set "$folder/VIZADOZ.INI" Server KeepOfficeWarm 0
  else
    ini_set "$folder/VIZADOZ.INI" Server KeepOfficeWarm
  fi
  start_server
  printf '%-5s %6s' "$mode" warm-up
  request ""
  printf '  done\n'
  for i in $(seq "$runs"); do
    request "$work/$mode"
    read -r took peak < <(tail -1 "$work/$mode")
    printf '%-5s %6d %10.0f %12.1f\n' "$mode" "$i" "$took" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')"
  done
  if [ "$mode" = warm ] && [ "$burst" -gt 0 ]; then
    local lines_before
    lines_before=$(server_log_lines)
    echo "burst_load $(cut -d" " -f1-3 /proc/loadavg)" > "$work/burst.load"
    request_burst "$burst" > "$work/burst.txt"
    if rxbook_said "$lines_before" | grep -q '^rxbook message:'; then
      fail "rxbook showed a message in the burst: $(rxbook_said "$lines_before" | grep -m1 '^rxbook message:')"
    fi
  fi
  stop_server
}

# hostjob's own cost: a Python start with hostjob's imports, the host's facts, the sign-on and the query for
# stale replies, then sign-off: what every request pays before its entry is sent.
hostjob_overhead() {
  local start
  start=$(now_ms)
  /usr/bin/python3 - "$hostjob" "$user" > /dev/null <<'EOF'
import runpy, sys, types
job = runpy.run_path(sys.argv[1], run_name="hostjob")
facts = job["load_facts"]()
conn = job["connect"](facts, types.SimpleNamespace(host_user=None))
job["pending_replies"](conn, facts["RXHOST_LIBRARY"].upper(), "TMQ" + sys.argv[2].upper()[:6] + "O")
conn.close()
EOF
  ms_since "$start"
}

# The naive way: one office per workbook, each started by soffice -p on the profile PROFILE (a folder in the
# work folder). Prints the round's total; each file's time goes to naive.<profile>.<file>.
naive_round() {
  local profile=$1 total=0 f start took
  for f in "$work/naive/"*; do
    start=$(now_ms)
    "$soffice" -env:UserInstallation="file://$work/$profile" --headless --norestore -p "$f" \
      > /dev/null 2>> "$work/naive.err" || fail "soffice -p $f failed: $(cat "$work/naive.err")"
    took=$(ms_since "$start")
    echo "$took" >> "$work/naive.$profile.${f##*/}"
    total=$(awk -v a="$total" -v b="$took" 'BEGIN { print a + b }')
  done
  echo "$total"
}

# A profile used once before: made by one start of its own, not in the timed runs.
make_profile() {
  "$soffice" -env:UserInstallation="file://$work/$1" --headless --norestore --terminate_after_init \
    > /dev/null 2>&1 || true
  [ -s "$work/$1/user/registrymodifications.xcu" ] || fail "soffice did not make its profile $work/$1"
}

# A headless office never records in its profile the version it set the profile up for, so every start of it
# repeats the office's graphics self-test (user/GraphicsRenderTests.log, seconds of work). Recorded here as a
# start with a screen records it, so that the naive way is not slowed by what a shop would soon notice.
record_profile_version() {
  /usr/bin/python3 - "$work/$1/user/registrymodifications.xcu" <<'EOF'
import re, sys
xcd = open("/usr/lib/libreoffice/share/registry/main.xcd", encoding="utf-8").read()
version = re.search(r'oor:name="ooSetupVersion">\s*<value>([^<]+)</value>', xcd).group(1)
path = sys.argv[1]
text = open(path, encoding="utf-8").read()
if "ooSetupLastVersion" not in text:
    item = ('<item oor:path="/org.openoffice.Setup/Product"><prop oor:name="ooSetupLastVersion" oor:op="fuse">'
            "<value>%s</value></prop></item>\n" % version)
    open(path, "w", encoding="utf-8").write(text.replace("</oor:items>", item + "</oor:items>"))
EOF
}

echo "warm office benchmark: invoice THREE, $runs timed requests per mode after one warm-up"
echo "($(nproc) cores, load $(cut -d" " -f1-3 /proc/loadavg), $(date -u +%Y-%m-%dT%H:%MZ))"
RXBOOK_PASSWORD=$(fact RXHOST_PASSWORD) "$build/tests/e2e/rxbook_folder" "$folder" "$build/rxbook/rxbook" \
  "$(fact RXHOST_ADDRESS)" "$(fact RXHOST_LIBRARY)" "$user"
cp "$build/queuewarden/Queuewarden" "$folder/Queuewarden"
mkdir -p "$work/state"
export XDG_STATE_HOME="$work/state"  # the server's log file goes to the work folder

echo
echo "== request to reply through Queuewarden (hostjob send ... --wait; ms)"
printf '%-5s %6s %10s %12s\n' mode run "reply ms" "rxbook MB"
: > "$work/warm"; : > "$work/cold"
measure warm
measure cold

mkdir -p "$work/naive"
cp "$folder/Documents/$key"* "$work/naive/"
echo
echo "== one office per workbook: soffice --headless -p <file> for the three saved workbooks (ms)"
echo "   (a profile used once before, with its version recorded)"
make_profile naive-profile
record_profile_version naive-profile
: > "$work/naive.total"
for i in $(seq "$runs"); do
  total=$(naive_round naive-profile)
  echo "$total" >> "$work/naive.total"
  printf 'round %d: %8.0f ms\n' "$i" "$total"
done
for f in "$work/naive/"*; do
  printf '  %-34s median %6.0f ms\n' "${f##*/}" "$(median < "$work/naive.naive-profile.${f##*/}")"
done
make_profile headless-profile
headless_round=$(naive_round headless-profile)
printf 'one round on a profile as soffice --headless leaves it (self-test at every start): %.0f ms\n' "$headless_round"

: > "$work/overhead"
for _ in $(seq "$runs"); do hostjob_overhead >> "$work/overhead"; done

warm=$(cut -d' ' -f1 "$work/warm" | median)
cold=$(cut -d' ' -f1 "$work/cold" | median)
naive=$(median < "$work/naive.total")
echo
echo "== summary (medians of $runs)"
awk -v w="$warm" -v c="$cold" -v n="$naive" -v o="$(median < "$work/overhead")" \
    -v mw="$(cut -d' ' -f2 "$work/warm" | median)" -v mc="$(cut -d' ' -f2 "$work/cold" | median)" 'BEGIN {
  printf "request to reply, warm office (default settings):  %6.0f ms\n", w
  printf "request to reply, KeepOfficeWarm=0:                %6.0f ms\n", c
  printf "one office per workbook (soffice -p, three files): %6.0f ms\n", n
  printf "ratios: naive / warm %.2f, naive / cold %.2f\n", n / w, n / c
  printf "hostjob alone (Python start, imports, sign-on, one query, sign-off): %.0f ms, part of every reply time\n", o
  printf "rxbook peak memory (its own VmHWM, without the office): warm %.1f MB, cold %.1f MB\n", mw / 1024, mc / 1024
}'

if [ -s "$work/burst.txt" ]; then
  echo
  echo "== $burst requests queued at once (default settings; load before it: $(cut -d' ' -f2- "$work/burst.load"))"
  cat "$work/burst.txt"
fi

# Step table: per step the median of "ms since rxbook's start" and of the time since the step before.
echo
echo "== rxbook's steps (median ms since its process started, and since the step before)"
for mode in warm cold; do
  for n in $(seq "$runs"); do
    awk -F'\t' -v run="$n" '{ print run "\t" NR "\t" $1 "\t" ($1 - prev) "\t" $2; prev = $1 }' "$work/$mode.steps.$n"
  done > "$work/$mode.steps"
done
printf '%-30s %8s %8s   %8s %8s\n' step "warm at" took "cold at" took
cut -f2,5 "$work/warm.steps" | sort -n -u -t$'\t' -k1,1 | while IFS=$'\t' read -r _ label; do
  line=$(printf '%-30s' "$label")
  for mode in warm cold; do
    at=$(awk -F'\t' -v l="$label" '$5 == l { print $3 }' "$work/$mode.steps" | median)
    took=$(awk -F'\t' -v l="$label" '$5 == l { print $4 }' "$work/$mode.steps" | median)
    line="$line $(printf '%8.0f %8.0f  ' "$at" "$took")"
  done
  echo "$line"
done
for mode in warm cold; do
  closed=$(awk -F'\t' '$5 == "closed" { print $3 }' "$work/$mode.steps" | median)
  reply=$(cut -d' ' -f1 "$work/$mode" | median)
  awk -v m="$mode" -v r="$reply" -v c="$closed" 'BEGIN {
    printf "%s: request to reply %.0f ms - rxbook closed %.0f ms = %.0f ms outside its steps", m, r, c, r - c
    printf " (hostjob, queue, rxbook'"'"'s start and end, reply)\n" }'
done
