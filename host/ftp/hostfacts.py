"""Facts of the simulated host and connections to its database, shared by the FTP server and hostjob.

The database part publishes its connection through the ODBC data source named in the facts file
(ODBCINI, RXHOST_DSN): the data source's Servername, Port and Database are where a host user signs on.
Explicit PGHOST/PGPORT/PGDATABASE facts, when present, take precedence.
"""

import configparser
import os


def read_facts(path):
    """KEY=VALUE lines of a facts file; an empty dict when the file is missing."""
    facts = {}
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if not line or line.startswith("#") or "=" not in line:
                    continue
                key, value = line.split("=", 1)
                if len(value) >= 2 and value[0] == value[-1] == "'":
                    value = value[1:-1]
                facts[key.strip()] = value
    except FileNotFoundError:
        pass
    return facts


def state_facts(state_dir):
    return read_facts(os.path.join(state_dir, "host.env"))


class HostDbError(Exception):
    pass


def db_target(facts):
    """(host, port, dbname) of the host's database, from the facts."""
    host = facts.get("PGHOST")
    port = facts.get("PGPORT")
    dbname = facts.get("PGDATABASE")
    ini_path = facts.get("ODBCINI")
    dsn = facts.get("RXHOST_DSN") or facts.get("RXHOST_ADDRESS")
    if ini_path and dsn and not (host and dbname):
        parser = configparser.RawConfigParser(strict=False, interpolation=None)
        parser.optionxform = str.lower
        try:
            with open(ini_path, encoding="utf-8") as f:
                parser.read_file(f)
        except OSError as e:
            raise HostDbError("cannot read the ODBC configuration %s: %s" % (ini_path, e))
        section = next((s for s in parser.sections() if s.lower() == dsn.lower()), None)
        if section is None:
            raise HostDbError("no data source %s in %s" % (dsn, ini_path))
        sec = parser[section]
        host = host or sec.get("servername") or sec.get("server")
        port = port or sec.get("port")
        dbname = dbname or sec.get("database")
    if not host or not dbname:
        raise HostDbError("the facts name no database (ODBCINI/RXHOST_DSN or PGHOST/PGDATABASE): "
                          "is the db part of the host running?")
    return host, int(port or 5432), dbname


def connect(facts, user, password, timeout=10):
    """A psycopg2 connection as the host user; the role name is tried as given in upper case,
    then in lower case, since host user names have no case."""
    import psycopg2
    host, port, dbname = db_target(facts)
    last = None
    tried = []
    for name in (user.upper(), user.lower()):
        if name in tried:
            continue
        tried.append(name)
        try:
            return psycopg2.connect(host=host, port=port, dbname=dbname, user=name, password=password,
                                    connect_timeout=timeout, application_name="rxhost")
        except psycopg2.OperationalError as e:
            last = e
    raise HostDbError(str(last).strip())
