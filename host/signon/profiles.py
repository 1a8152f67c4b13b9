"""User profiles of the simulated IBM i host and what a sign-on costs them.

One place counts every sign-on of a host user, whether it comes through the database (PostgreSQL checks the
password with SCRAM, which keeps it off the wire as IBM i's password encryption does, and logs every sign-on;
the sign-on server follows that log and calls note_database()) or through FTP (the FTP server calls check()
itself), as the host's security does for its host servers and FTP alike:
  - a wrong password counts one failed sign-on of the profile; at the system value QMAXSIGN (default 3) the
    profile is set *DISABLED (QMAXSGNACN 2);
  - a disabled profile is refused whatever password is given, until it is enabled again
    (hostjob enable-profile, the administrator's CHGUSRPRF STATUS(*ENABLED));
  - a good sign-on sets the profile's count of failed sign-ons back to 0.
A disabled profile's database role is made NOLOGIN, so that the database refuses it with its own text for a
role that may not sign on; a wrong password is refused as a failed authentication.

State: <state>/signon/profiles.json (passwords as salted PBKDF2 digests), every decision one JSON line in
<state>/signon/signon.log. The file is locked while it is read and written, so that the sign-on server and
the FTP server count into one number.
"""

import datetime
import fcntl
import hashlib
import hmac
import json
import os
import secrets
import subprocess

DEFAULT_QMAXSIGN = 3
PBKDF2_ROUNDS = 20000

ENABLED = "*ENABLED"
DISABLED = "*DISABLED"

# results of check()
OK = "ok"
WRONG_PASSWORD = "wrong-password"
DISABLED_PROFILE = "disabled"
UNKNOWN_PROFILE = "unknown-profile"


def signon_dir(state):
    return os.path.join(state, "signon")


def _paths(state):
    d = signon_dir(state)
    return os.path.join(d, "profiles.json"), os.path.join(d, "profiles.lock"), os.path.join(d, "signon.log")


def _now():
    return datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="milliseconds")


def _digest(salt, password):
    return hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), bytes.fromhex(salt), PBKDF2_ROUNDS).hex()


class _Locked:
    """The profiles, read under an exclusive lock and written back when changed."""

    def __init__(self, state):
        self.path, self.lock_path, self.log_path = _paths(state)

    def __enter__(self):
        self.lock = open(self.lock_path, "a")
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        with open(self.path, encoding="utf-8") as f:
            self.data = json.load(f)
        self.changed = False
        return self

    def save(self):
        self.changed = True

    def log(self, entry):
        entry = dict(entry, time=_now())
        with open(self.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, sort_keys=True) + "\n")

    def __exit__(self, *exc):
        try:
            if self.changed:
                tmp = self.path + ".tmp"
                with open(tmp, "w", encoding="utf-8") as f:
                    json.dump(self.data, f, indent=2, sort_keys=True)
                os.replace(tmp, self.path)
        finally:
            fcntl.flock(self.lock, fcntl.LOCK_UN)
            self.lock.close()
        return False


def _set_role_login(facts, profile, can_login):
    """Lets the profile's database roles (both spellings) sign on or not; through the superuser's socket."""
    socket_dir = facts.get("RXHOST_PG_SOCKET")
    port = facts.get("RXHOST_DB_PORT", "5432")
    if not socket_dir:
        return
    keyword = "LOGIN" if can_login else "NOLOGIN"
    sql = "".join('ALTER ROLE "%s" %s; ' % (name, keyword) for name in (profile.upper(), profile.lower()))
    subprocess.run(["runuser", "-u", "postgres", "--", "psql", "-X", "-q", "-h", socket_dir, "-p", port,
                    "-d", "postgres", "-c", sql], check=False, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=20)


def create(state, profiles, password, qmaxsign=DEFAULT_QMAXSIGN):
    """Every profile enabled with the password, no failed sign-on counted; the log starts empty."""
    os.makedirs(signon_dir(state), exist_ok=True)
    path, lock_path, log_path = _paths(state)
    data = {"qmaxsign": int(qmaxsign), "profiles": {}}
    for name in profiles:
        salt = secrets.token_hex(16)
        data["profiles"][name.upper()] = {"salt": salt, "digest": _digest(salt, password), "status": ENABLED,
                                          "failed": 0}
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(data, f, indent=2, sort_keys=True)
    os.replace(tmp, path)
    os.chmod(path, 0o600)
    open(log_path, "w").close()


def note_database(state, facts, user, authorized):
    """Counts one database sign-on the database decided: authorized (the password was right) or not."""
    # A disabled profile's role is NOLOGIN: the database turns the session away whatever the password.
    return _decide(state, facts, user, "database", lambda profile: authorized)


def check(state, facts, user, password, via):
    """Decides one sign-on (via: "database" or "ftp") and counts it; returns one of the results above."""
    return _decide(state, facts, user, via,
                   lambda profile: hmac.compare_digest(_digest(profile["salt"], password or ""), profile["digest"]))


def _decide(state, facts, user, via, password_right):
    """The one rule of every sign-on: an unknown or disabled profile is refused; a wrong password counts, and
    at QMAXSIGN failures the profile is disabled; a right one resets the count."""
    name = (user or "").strip().upper()
    with _Locked(state) as p:
        profile = p.data["profiles"].get(name)
        if profile is None:
            p.log({"profile": name, "via": via, "result": UNKNOWN_PROFILE})
            return UNKNOWN_PROFILE
        if profile["status"] == DISABLED:
            p.log({"profile": name, "via": via, "result": DISABLED_PROFILE})
            return DISABLED_PROFILE
        if not password_right(profile):
            profile["failed"] += 1
            entry = {"profile": name, "via": via, "result": WRONG_PASSWORD, "failed": profile["failed"]}
            if profile["failed"] >= p.data["qmaxsign"]:
                profile["status"] = DISABLED
                entry["disabled"] = True
                _set_role_login(facts, name, False)
            p.save()
            p.log(entry)
            return WRONG_PASSWORD
        if profile["failed"]:
            profile["failed"] = 0
            p.save()
        p.log({"profile": name, "via": via, "result": OK})
        return OK


def enable(state, facts, user):
    """CHGUSRPRF STATUS(*ENABLED): the profile signs on again; its count starts from 0."""
    name = user.strip().upper()
    with _Locked(state) as p:
        profile = p.data["profiles"].get(name)
        if profile is None:
            raise KeyError(name)
        profile["status"] = ENABLED
        profile["failed"] = 0
        _set_role_login(facts, name, True)
        p.save()
        p.log({"profile": name, "via": "admin", "result": "enabled"})


def _set_role_password(facts, profile, password):
    socket_dir = facts.get("RXHOST_PG_SOCKET")
    port = facts.get("RXHOST_DB_PORT", "5432")
    if not socket_dir:
        return
    quoted = password.replace("'", "''")
    sql = "".join("ALTER ROLE \"%s\" PASSWORD '%s'; " % (n, quoted) for n in (profile.upper(), profile.lower()))
    subprocess.run(["runuser", "-u", "postgres", "--", "psql", "-X", "-q", "-h", socket_dir, "-p", port,
                    "-d", "postgres"], input=sql.encode("utf-8"), check=False, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=20)


def change_password(state, user, password, facts=None):
    """CHGUSRPRF PASSWORD(...): the new password holds from the next sign-on; open sessions stay."""
    name = user.strip().upper()
    if facts is not None:
        _set_role_password(facts, name, password)
    with _Locked(state) as p:
        profile = p.data["profiles"].get(name)
        if profile is None:
            raise KeyError(name)
        profile["salt"] = secrets.token_hex(16)
        profile["digest"] = _digest(profile["salt"], password)
        p.save()
        p.log({"profile": name, "via": "admin", "result": "password-changed"})


def set_qmaxsign(state, value):
    with _Locked(state) as p:
        p.data["qmaxsign"] = int(value)
        p.save()


def wait_counted(state, seconds=10):
    """Waits until the sign-on server counted every database sign-on logged so far (bounded)."""
    import time
    log_path = os.path.join(state, "pg", "server.log")
    done_path = os.path.join(signon_dir(state), "counted.json")
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            size = os.path.getsize(log_path)
            with open(done_path, encoding="utf-8") as f:
                if json.load(f).get("offset", 0) >= size:
                    return True
        except (OSError, ValueError):
            pass
        time.sleep(0.05)
    return False


def status(state):
    """{profile: {"status", "failed"}} and QMAXSIGN."""
    with _Locked(state) as p:
        return p.data["qmaxsign"], {n: {"status": v["status"], "failed": v["failed"]}
                                    for n, v in p.data["profiles"].items()}


def log_entries(state):
    path = _paths(state)[2]
    try:
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]
    except FileNotFoundError:
        return []
