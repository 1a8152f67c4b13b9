#!/usr/bin/python3
"""Sign-on server of the simulated IBM i host: answers the database's RADIUS requests.

    server.py --state <state dir> --address <ip> [--port 1812]

PostgreSQL authenticates the host users through RADIUS (pg_hba "radius"), so that every database sign-on is
decided and counted in profiles.py, where FTP sign-ons are counted too. The shared secret is
<state>/signon/radius.secret. Only Access-Request (PAP) is served: User-Name, User-Password.
"""

import argparse
import hashlib
import json
import logging
import os
import socket
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "ftp"))

import hostfacts  # noqa: E402
import profiles  # noqa: E402

ACCESS_REQUEST, ACCESS_ACCEPT, ACCESS_REJECT = 1, 2, 3
USER_NAME, USER_PASSWORD = 1, 2

log = logging.getLogger("rxhost.signon")


def attributes(data):
    found = {}
    i = 0
    while i + 2 <= len(data):
        kind, length = data[i], data[i + 1]
        if length < 2:
            break
        found.setdefault(kind, data[i + 2:i + length])
        i += length
    return found


def decrypt_password(hidden, secret, authenticator):
    out = b""
    last = authenticator
    for i in range(0, len(hidden), 16):
        block = hidden[i:i + 16]
        key = hashlib.md5(secret + last).digest()
        out += bytes(a ^ b for a, b in zip(block, key))
        last = block
    return out.rstrip(b"\x00")


def reply(code, ident, authenticator, secret):
    length = 20
    header = struct.pack("!BBH", code, ident, length)
    response_auth = hashlib.md5(header + authenticator + secret).digest()
    return header + response_auth


def serve(state, address, port, secret):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((address, port))
    with open(os.path.join(profiles.signon_dir(state), "ready.json.tmp"), "w") as f:
        json.dump({"pid": os.getpid(), "address": address, "port": port}, f)
    os.replace(os.path.join(profiles.signon_dir(state), "ready.json.tmp"),
               os.path.join(profiles.signon_dir(state), "ready.json"))
    while True:
        data, peer = sock.recvfrom(4096)
        if len(data) < 20 or data[0] != ACCESS_REQUEST:
            continue
        ident = data[1]
        authenticator = data[4:20]
        attrs = attributes(data[20:])
        user = attrs.get(USER_NAME, b"").decode("utf-8", "replace")
        password = decrypt_password(attrs.get(USER_PASSWORD, b""), secret, authenticator).decode("utf-8", "replace")
        facts = hostfacts.state_facts(state)
        try:
            result = profiles.check(state, facts, user, password, "database")
        except Exception as e:  # never let one request end the server
            log.exception("sign-on of %s could not be decided: %s", user, e)
            result = profiles.UNKNOWN_PROFILE
        # A disabled profile's role is NOLOGIN: accepted here, the database refuses it with its own text.
        code = ACCESS_ACCEPT if result in (profiles.OK, profiles.DISABLED_PROFILE) else ACCESS_REJECT
        log.info("sign-on of %s over the database: %s", user.upper(), result)
        sock.sendto(reply(code, ident, authenticator, secret), peer)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--state", required=True)
    ap.add_argument("--address", required=True)
    ap.add_argument("--port", type=int, default=1812)
    args = ap.parse_args()
    state = os.path.abspath(args.state)
    logging.basicConfig(filename=os.path.join(profiles.signon_dir(state), "server.log"), level=logging.INFO,
                        format="%(asctime)s %(levelname)s %(message)s")
    with open(os.path.join(profiles.signon_dir(state), "radius.secret"), "rb") as f:
        secret = f.read().strip()
    serve(state, args.address, args.port, secret)


if __name__ == "__main__":
    main()
