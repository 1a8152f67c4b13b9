#!/usr/bin/python3
"""FTP server of the simulated IBM i host.

    server.py --state <state dir> --address <ip> [--port 21] [--tls-cert <host.crt> --tls-key <host.key>]

Serves <state dir>/ftp/root read-only. Host users sign on with their database password (a sign-on
is a connection to the host's database as that user); the update account lives in
<state dir>/ftp/update-account.json. Folder names have no case, as in QSYS.LIB and the "root" file system. A name
in a library folder that is no object (a stream file such as TYLAN.xlsx) is refused as IBM i refuses it.

RCMD lines are recorded in <state dir>/ftp/rcmd.log (JSON lines). The known host commands:
    UASETLIBL COMPANY(c)
    SETRXBOOK USER(u) PCPATH('path' | *SAME) VERSION(v) [DQNAME(lib/queue)]
A SETRXBOOK registration is kept per user in <state dir>/ftp/registrations.json.

With a certificate the server offers explicit TLS (AUTH TLS, PBSZ 0, PROT P) and still serves sessions in
clear. Every sign-on and every file sent is recorded in <state dir>/ftp/sessions.log (JSON lines) with
whether the control connection was secured and the data connection protected.
"""

import argparse
import datetime
import json
import logging
import os
import re
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pyftpdlib.authorizers import AuthenticationFailed  # noqa: E402
from pyftpdlib.filesystems import AbstractedFS  # noqa: E402
from pyftpdlib.handlers import FTPHandler, TLS_DTPHandler, TLS_FTPHandler  # noqa: E402
from pyftpdlib.servers import ThreadedFTPServer  # noqa: E402

import hostfacts  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "signon"))
import profiles  # noqa: E402

log = logging.getLogger("rxhost.ftp")
_files_lock = threading.Lock()

READ_PERMS = "elr"
PASSIVE_PORTS = (30000, 30031)
OBJECT_NAME = re.compile(r"^[A-Z$#@][A-Z0-9$#@_.]{0,9}$")
# The library file system holds objects only: in /QSYS.LIB a library (X.LIB), in a library an object named with
# its type (X.FILE, X.SAVF, ...), in a file a member (X.MBR). A stream file such as TYLAN.xlsx is none of them.
QSYS_OBJECT_TYPES = {"FILE", "SAVF", "DTAQ", "PGM", "SRVPGM", "CMD", "USRSPC", "DTAARA", "OUTQ", "JOBD", "MSGQ"}
QSYS_NAME_COMMANDS = {"RETR", "STOR", "APPE", "SIZE", "MDTM", "DELE", "RNFR", "RNTO", "MKD", "XMKD", "RMD", "XRMD"}
UNKNOWN_EXTENSION = "501 Unknown extension in database file name."


def now_text():
    return datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="milliseconds")


def write_json_atomic(path, data):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(data, f, indent=2, sort_keys=True)
        f.write("\n")
    os.replace(tmp, path)


def logon_exit_rejects(state_dir):
    """The profiles the simulated logon exit program rejects (hostjob ftp-logon-exit)."""
    try:
        with open(os.path.join(state_dir, "ftp", "logon-exit.json"), encoding="utf-8") as f:
            return {str(p).upper() for p in json.load(f).get("reject", [])}
    except (OSError, ValueError, AttributeError):
        return set()


class HostAuthorizer:
    """Signs host users on against the host's database; the update account against its own file."""

    def __init__(self, state_dir, root):
        self.state_dir = state_dir
        self.root = root

    def _local_account(self, username):
        path = os.path.join(self.state_dir, "ftp", "update-account.json")
        try:
            with open(path, encoding="utf-8") as f:
                account = json.load(f)
        except (OSError, ValueError):
            return None
        if account.get("user", "").upper() == username.upper():
            return account
        return None

    def validate_authentication(self, username, password, handler):
        shown = username.upper()
        reject = AuthenticationFailed("Logon attempt by user %s rejected." % shown)
        if not username or not password:
            raise reject
        # The logon exit program (QIBM_QTMF_SVR_LOGON) decides before the password is checked: what it rejects
        # never reaches the profile's count of failed sign-ons.
        if shown in logon_exit_rejects(self.state_dir):
            log.info("sign-on of %s rejected by the logon exit program", shown)
            handler.record_session("logon exit rejected", user=shown)
            raise reject
        account = self._local_account(username)
        if account is not None:
            if password != account.get("password"):
                log.info("sign-on of %s refused: wrong password for the update account", shown)
                raise reject
            return
        # Counted where the database's sign-ons are counted: a wrong password here costs the profile as much.
        facts = hostfacts.state_facts(self.state_dir)
        # The database's sign-ons before this one are counted first, so that the count follows their order.
        profiles.wait_counted(self.state_dir, 5)
        result = profiles.check(self.state_dir, facts, username, password, "ftp")
        if result != profiles.OK:
            log.info("sign-on of %s refused: %s", shown, result)
            raise reject

    def get_home_dir(self, username):
        return self.root

    def has_user(self, username):
        return True

    def has_perm(self, username, perm, path=None):
        return perm in READ_PERMS

    def get_perms(self, username):
        return READ_PERMS

    def get_msg_login(self, username):
        return "%s logged on." % username.upper()

    def get_msg_quit(self, username):
        return "QUIT subcommand received."

    def impersonate_user(self, username, password):
        pass

    def terminate_impersonation(self, username):
        pass


class NoCaseFS(AbstractedFS):
    """Path names resolve without case, component by component, as QSYS.LIB names do."""

    def ftp2fs(self, ftppath):
        exact = AbstractedFS.ftp2fs(self, ftppath)
        if os.path.lexists(exact):
            return exact
        rel = os.path.relpath(exact, self.root)
        if rel == "." or rel.startswith(".."):
            return exact
        current = self.root
        for part in rel.split(os.sep):
            candidate = os.path.join(current, part)
            if not os.path.lexists(candidate):
                try:
                    match = next((n for n in sorted(os.listdir(current)) if n.lower() == part.lower()), None)
                except OSError:
                    match = None
                if match is None:
                    return exact
                candidate = os.path.join(current, match)
            current = candidate
        return current


def qsys_name_refusal(ftppath):
    """The reply of IBM i's FTP server to a path in the library file system that names no object there, or None
    (also for every path outside /QSYS.LIB)."""
    parts = [p for p in ftppath.split("/") if p]
    if not parts or parts[0].upper() != "QSYS.LIB":
        return None
    for depth, part in enumerate(parts[1:], start=1):
        name, dot, kind = part.rpartition(".")
        kind = kind.upper()
        if not dot:
            return UNKNOWN_EXTENSION
        if depth == 1:
            wanted = kind == "LIB"
        elif depth == 2:
            wanted = kind in QSYS_OBJECT_TYPES
        else:
            wanted = depth == 3 and kind == "MBR" and parts[2].upper().endswith(".FILE")
        if not wanted:
            return UNKNOWN_EXTENSION
    return None


def parse_params(text):
    """KEYWORD(value) pairs of a CL command's parameter text; a value may be a quoted string with
    doubled quotes inside. Raises ValueError on malformed text."""
    params = {}
    i, n = 0, len(text)
    while True:
        while i < n and text[i] == " ":
            i += 1
        if i >= n:
            return params
        m = re.compile(r"([A-Za-z][A-Za-z0-9]*)\(").match(text, i)
        if not m:
            raise ValueError("expected KEYWORD( at position %d" % (i + 1))
        key = m.group(1).upper()
        i = m.end()
        if i < n and text[i] == "'":
            i += 1
            value = []
            while True:
                if i >= n:
                    raise ValueError("unterminated quoted value of %s" % key)
                if text[i] == "'":
                    if i + 1 < n and text[i + 1] == "'":
                        value.append("'")
                        i += 2
                        continue
                    i += 1
                    break
                value.append(text[i])
                i += 1
            if i >= n or text[i] != ")":
                raise ValueError("expected ) after the value of %s" % key)
            value = "".join(value)
            quoted = True
        else:
            end = text.find(")", i)
            if end < 0:
                raise ValueError("missing ) after the value of %s" % key)
            value = text[i:end].strip()
            i = end
            quoted = False
        i += 1
        if key in params:
            raise ValueError("keyword %s given twice" % key)
        params[key] = (value, quoted)


class HostCommandError(Exception):
    pass


class RxHostCommands:
    """The host's own behaviour, for the clear and the TLS handler alike. Replies as IBM i's FTP server words
    them: a session starts in name format 0 with QGPL as its current library; SITE NAMEFMT 1 switches to path
    names (libcurl sends it when SYST names OS/400)."""
    auth_failed_timeout = 0.3
    state_dir = None
    host_name = "RXHOST"
    namefmt = 0

    def handle(self):
        self.on_connect()
        if not self._closed and not self._closing:
            self.push("220-QTCP at %s.\r\n" % self.host_name)
            self.respond("220 Connection will close if idle more than 5 minutes.")

    def pre_process_command(self, line, cmd, arg):
        # A stream file named in a library folder is refused before authority or existence are looked at, as the
        # host's own name check comes first. In name format 0 a relative name is file.member, not a path.
        path_name = self.namefmt == 1 or (arg or "").startswith("/")
        if self.authenticated and cmd.upper() in QSYS_NAME_COMMANDS and arg and path_name:
            refusal = qsys_name_refusal(self.fs.ftpnorm(arg))
            if refusal:
                self.logline("<- %s" % line)
                self.respond(refusal)
                return
        # In name format 0 only a library name is a place to go; a path needs name format 1. (Decided on the name
        # as sent: the handler turns it into a local path before ftp_CWD sees it.)
        if self.authenticated and cmd.upper() in ("CWD", "XCWD") and arg and self.namefmt == 0:
            if arg.startswith("/"):
                self.logline("<- %s" % line)
                self.respond("501 Path name %s not valid in name format 0: send SITE NAMEFMT 1 first." % arg)
                return
            arg = "/QSYS.LIB/%s.LIB" % arg.strip().upper()
        return super().pre_process_command(line, cmd, arg)

    def ftp_SYST(self, line):
        self.respond('215 OS/400 is the remote operating system. The TCP/IP version is "V7R5M0".')

    def ftp_PWD(self, line):
        cwd = self.fs.cwd
        m = re.match(r"^/QSYS\.LIB/([^/]+)\.LIB$", cwd, re.I)
        if self.namefmt == 0 and m:
            self.respond('257 "%s" is current library.' % m.group(1).upper())
        else:
            self.respond('257 "%s" is current directory.' % cwd.replace('"', '""'))

    def ftp_SITE_NAMEFMT(self, line):
        value = line.strip()
        if value == "":
            self.respond('215 Server name format is %d.' % self.namefmt)
        elif value in ("0", "1"):
            self.namefmt = int(value)
            self.respond('250 Now using naming format "%d".' % self.namefmt)
        else:
            self.respond("501 Name format %s not valid." % value)

    def ftp_CWD(self, path):
        # The host's words: "COUDATA" is current library in name format 0, the path in name format 1.
        said = []
        self.respond = said.append
        try:
            result = super().ftp_CWD(path)
        finally:
            del self.respond
        for reply in said:
            if reply.startswith("250 "):
                m = re.match(r"^/QSYS\.LIB/([^/]+)\.LIB$", self.fs.cwd, re.I)
                if self.namefmt == 0 and m:
                    reply = '250 "%s" is current library.' % m.group(1).upper()
                else:
                    reply = '250 "%s" is current directory.' % self.fs.cwd.replace('"', '""')
            self.respond(reply)
        return result

    def handle_auth_failed(self, msg, password):
        # The host's own refusal text, exactly, on every attempt.
        def reply(username):
            self.add_channel()
            if hasattr(self, "_closed") and not self._closed:
                self.attempted_logins += 1
                self.respond("530 " + msg)
                if self.attempted_logins >= self.max_login_attempts:
                    self.close_when_done()
                self.log("USER '%s' failed login." % username)
            self.on_login_failed(username, password)

        self.del_channel()
        self.ioloop.call_later(self.auth_failed_timeout, reply, self.username, _errback=self.handle_error)
        self.username = ""

    def on_login(self, username):
        self.namefmt = 0
        self.fs.cwd = "/QSYS.LIB/QGPL.LIB"
        self.record_session("login")

    def on_file_sent(self, file):
        self.record_session("sent", file=os.path.relpath(file, self.fs.root))

    def record_session(self, event, **more):
        entry = {"time": now_text(), "event": event, "user": (self.username or "").upper(),
                 "address": self.remote_ip, "secured": bool(getattr(self, "_ssl_established", False)),
                 "protected": bool(getattr(self, "_prot", False))}
        entry.update(more)
        with _files_lock:
            with open(os.path.join(self.state_dir, "ftp", "sessions.log"), "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    def ftp_RCMD(self, line):
        command = line.strip()
        try:
            reply = self.run_host_command(command)
        except HostCommandError as e:
            # As the host reports a failed command: the message, then the command that failed.
            self.record_command(command, "550 " + str(e))
            self.push("550-%s\r\n" % e)
            self.respond("550 Error occurred on command %s." % (command.split(" ")[0].upper() or "RCMD"))
            return
        self.record_command(command, reply)
        self.respond(reply)

    def run_host_command(self, command):
        m = re.match(r"([A-Za-z][A-Za-z0-9_$#@]*)\s*(.*)$", command, re.S)
        if not m:
            raise HostCommandError("Command %s not valid." % command)
        name, rest = m.group(1).upper(), m.group(2)
        if name not in ("UASETLIBL", "SETRXBOOK"):
            raise HostCommandError("Command %s in library *LIBL not found." % name)
        try:
            params = parse_params(rest)
        except ValueError as e:
            raise HostCommandError("Command %s not valid: %s." % (name, e))
        if name == "UASETLIBL":
            if set(params) != {"COMPANY"}:
                raise HostCommandError("Command UASETLIBL needs exactly the keyword COMPANY.")
            return "250 Command UASETLIBL successful: library list set for company %s." % params["COMPANY"][0]
        self.register(params)
        return "250 Command SETRXBOOK successful."

    def register(self, params):
        unknown = set(params) - {"USER", "PCPATH", "VERSION", "DQNAME"}
        if unknown:
            raise HostCommandError("Keyword %s not valid for command SETRXBOOK." % sorted(unknown)[0])
        if "USER" not in params or not params["USER"][0]:
            raise HostCommandError("Keyword USER of command SETRXBOOK missing.")
        if "PCPATH" not in params:
            raise HostCommandError("Keyword PCPATH of command SETRXBOOK missing.")
        user = params["USER"][0]
        pcpath, quoted = params["PCPATH"]
        same = not quoted and pcpath.upper() == "*SAME"
        if not quoted and not same:
            raise HostCommandError("Value of PCPATH must be a quoted path or *SAME.")
        dqname = None
        if "DQNAME" in params:
            dq = params["DQNAME"][0].upper()
            parts = dq.split("/")
            if len(parts) != 2 or not all(OBJECT_NAME.match(p) for p in parts):
                raise HostCommandError("Value %s of DQNAME is not a library/queue name." % params["DQNAME"][0])
            dqname = dq
        with _files_lock:
            path = os.path.join(self.state_dir, "ftp", "registrations.json")
            try:
                with open(path, encoding="utf-8") as f:
                    registrations = json.load(f)
            except (OSError, ValueError):
                registrations = {}
            key = user.upper()
            old = registrations.get(key, {})
            registrations[key] = {
                "user": user,
                "pcpath": old.get("pcpath", "") if same else pcpath,
                "version": params.get("VERSION", ("", False))[0],
                "dqname": dqname if dqname is not None else old.get("dqname", ""),
                "address": self.remote_ip,
                "login": (self.username or "").upper(),
                "time": now_text(),
            }
            write_json_atomic(path, registrations)

    def record_command(self, command, reply):
        entry = {"time": now_text(), "user": (self.username or "").upper(), "address": self.remote_ip,
                 "command": command, "reply": reply}
        with _files_lock:
            with open(os.path.join(self.state_dir, "ftp", "rcmd.log"), "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")


class HostTlsDataHandler(TLS_DTPHandler):
    """A protected data connection whose client starts its TLS handshake as soon as it connects, before the
    transfer command (libcurl does): the handshake's bytes are read then instead of being taken for a
    client that went away."""

    def readable(self):
        if self._ssl_accepting or self._ssl_want_read:
            return True
        return super().readable()


def handler_class(base):
    class RxHostHandler(RxHostCommands, base):
        proto_cmds = dict(base.proto_cmds)
        proto_cmds["RCMD"] = dict(perm=None, auth=True, arg=True,
                                  help="Syntax: RCMD <SP> host-command (run a host command).")
        proto_cmds["SITE NAMEFMT"] = dict(perm=None, auth=True, arg=None,
                                          help="Syntax: SITE NAMEFMT [0 | 1] (select the name format).")
    return RxHostHandler


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--state", required=True)
    ap.add_argument("--address", required=True)
    ap.add_argument("--port", type=int, default=21)
    ap.add_argument("--tls-cert")
    ap.add_argument("--tls-key")
    args = ap.parse_args()
    state = os.path.abspath(args.state)
    root = os.path.join(state, "ftp", "root")
    logging.basicConfig(filename=os.path.join(state, "ftp", "server.log"), level=logging.INFO,
                        format="%(asctime)s %(levelname)s %(message)s")
    tls = bool(args.tls_cert)
    RxHostHandler = handler_class(TLS_FTPHandler if tls else FTPHandler)
    if tls:
        RxHostHandler.certfile = args.tls_cert
        RxHostHandler.keyfile = args.tls_key
        RxHostHandler.dtp_handler = HostTlsDataHandler
    # Passive data connections use a small fixed range, so that a test's relay can carry them too.
    RxHostHandler.passive_ports = list(range(PASSIVE_PORTS[0], PASSIVE_PORTS[1] + 1))
    RxHostHandler.state_dir = state
    RxHostHandler.host_name = args.address
    RxHostHandler.authorizer = HostAuthorizer(state, root)
    RxHostHandler.abstracted_fs = NoCaseFS
    RxHostHandler.use_sendfile = False
    server = ThreadedFTPServer((args.address, args.port), RxHostHandler)
    server.max_cons = 64
    # Tells host/ftp/start that this process (not some other one) holds the port.
    write_json_atomic(os.path.join(state, "ftp", "ready.json"), {"pid": os.getpid(), "address": args.address,
                                                                  "port": args.port, "tls": tls})
    server.serve_forever()


if __name__ == "__main__":
    main()
