#!/usr/bin/python3
"""Sign-on server of the simulated IBM i host: counts the database's sign-ons.

    server.py --state <state dir>

PostgreSQL checks each host user's password itself (SCRAM: the password never crosses the wire, as with
IBM i's password encryption) and logs every sign-on (log_connections). This server follows that log,
<state>/pg/server.log, and counts each decision in profiles.py, where FTP sign-ons are counted too: a failed
password costs the profile one of its QMAXSIGN tries, a good one sets the count back. It records how far it
has counted in <state>/signon/counted.json, so that a tool can wait until every sign-on so far is counted.
"""

import argparse
import json
import logging
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "ftp"))

import hostfacts  # noqa: E402
import profiles  # noqa: E402

log = logging.getLogger("rxhost.signon")

FAILED = re.compile(r'FATAL:\s+password authentication failed for user "([^"]+)"')
AUTHORIZED = re.compile(r"LOG:\s+connection authorized: user=(\S+)")
POLL_SECONDS = 0.02


def write_counted(state, offset):
    path = os.path.join(profiles.signon_dir(state), "counted.json")
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        json.dump({"offset": offset, "pid": os.getpid()}, f)
    os.replace(path + ".tmp", path)


def follow(state):
    log_path = os.path.join(state, "pg", "server.log")
    offset = os.path.getsize(log_path) if os.path.exists(log_path) else 0
    write_counted(state, offset)
    pending = b""
    while True:
        try:
            size = os.path.getsize(log_path)
        except OSError:
            time.sleep(POLL_SECONDS)
            continue
        if size < offset:  # a new log: from its start
            offset, pending = 0, b""
        if size == offset:
            time.sleep(POLL_SECONDS)
            continue
        with open(log_path, "rb") as f:
            f.seek(offset)
            chunk = f.read(size - offset)
        offset += len(chunk)
        pending += chunk
        lines = pending.split(b"\n")
        pending = lines.pop()
        facts = hostfacts.state_facts(state)
        for raw in lines:
            line = raw.decode("utf-8", "replace")
            m = FAILED.search(line)
            authorized = False
            if not m:
                m = AUTHORIZED.search(line)
                authorized = True
            if not m or m.group(1) == "postgres":
                continue
            try:
                result = profiles.note_database(state, facts, m.group(1), authorized)
                log.info("sign-on of %s over the database: %s", m.group(1).upper(), result)
            except Exception as e:  # never let one line end the server
                log.exception("sign-on of %s could not be counted: %s", m.group(1), e)
        # Only complete lines are counted: a line still being written waits for the next turn.
        write_counted(state, offset - len(pending))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--state", required=True)
    ap.add_argument("--address")
    args = ap.parse_args()
    state = os.path.abspath(args.state)
    logging.basicConfig(filename=os.path.join(profiles.signon_dir(state), "server.log"), level=logging.INFO,
                        format="%(asctime)s %(levelname)s %(message)s")
    with open(os.path.join(profiles.signon_dir(state), "ready.json.tmp"), "w") as f:
        json.dump({"pid": os.getpid(), "address": args.address}, f)
    os.replace(os.path.join(profiles.signon_dir(state), "ready.json.tmp"),
               os.path.join(profiles.signon_dir(state), "ready.json"))
    follow(state)


if __name__ == "__main__":
    main()
