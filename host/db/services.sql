-- IBM i SQL services of the simulated host, with IBM i's names and parameter names:
--   QSYS2.QCMDEXC (CRTDTAQ, DLTDTAQ), QSYS2.SEND_DATA_QUEUE, QSYS2.SEND_DATA_QUEUE_BINARY,
--   QSYS2.RECEIVE_DATA_QUEUE, and the user-space programs QSYS.QUSCRTUS, QUSLOBJ, QUSRTVUS, QUSDLTUS.
--   QSYS2.OBJECT_STATISTICS (data queues and files).
-- Helpers of our own are named tm_* so that they never clash with a name the host has.
-- Failures are reported as Db2 for i reports a failing CL command or API (tm_fail): SQLSTATE 38501 with a
-- message that names no reason; the host's message ("CPF9870: ...") is only in the second-level text.

CREATE SCHEMA qsys2;
CREATE SCHEMA qsys;
CREATE SCHEMA qgpl;

-- CCSID 37 <-> Latin-1, one byte each way (tables made with Python's cp037 codec)
CREATE FUNCTION qsys2.tm_ebcdic_encode(t text) RETURNS bytea LANGUAGE plpgsql IMMUTABLE STRICT AS $$
DECLARE
  map constant bytea := '\x00010203372d2e2f1605250b0c0d0e0f101112133c3d322618193f271c1d1e1f405a7f7b5b6c507d4d5d5c4e6b604b61f0f1f2f3f4f5f6f7f8f97a5e4c7e6e6f7cc1c2c3c4c5c6c7c8c9d1d2d3d4d5d6d7d8d9e2e3e4e5e6e7e8e9bae0bbb06d79818283848586878889919293949596979899a2a3a4a5a6a7a8a9c04fd0a107202122232415061728292a2b2c090a1b30311a333435360838393a3b04143eff41aa4ab19fb26ab5bdb49a8a5fcaafbc908feafabea0b6b39dda9b8bb7b8b9ab6465626663679e687471727378757677ac69edeeebefecbf80fdfefbfcadae594445424643479c4854515253585556578c49cdcecbcfcce170dddedbdc8d8edf';
  src bytea := convert_to(t, 'LATIN1');
  res bytea := src;
BEGIN
  FOR i IN 0 .. length(src) - 1 LOOP
    res := set_byte(res, i, get_byte(map, get_byte(src, i)));
  END LOOP;
  RETURN res;
END $$;

CREATE FUNCTION qsys2.tm_ebcdic_decode(b bytea) RETURNS text LANGUAGE plpgsql IMMUTABLE STRICT AS $$
DECLARE
  map constant bytea := '\x000102039c09867f978d8e0b0c0d0e0f101112139d8508871819928f1c1d1e1f80818283840a171b88898a8b8c050607909116939495960498999a9b14159e1a20a0e2e4e0e1e3e5e7f1a22e3c282b7c26e9eaebe8edeeefecdf21242a293bac2d2fc2c4c0c1c3c5c7d1a62c255f3e3ff8c9cacbc8cdcecfcc603a2340273d22d8616263646566676869abbbf0fdfeb1b06a6b6c6d6e6f707172aabae6b8c6a4b57e737475767778797aa1bfd0dddeae5ea3a5b7a9a7b6bcbdbe5b5dafa8b4d77b414243444546474849adf4f6f2f3f57d4a4b4c4d4e4f505152b9fbfcf9faff5cf7535455565758595ab2d4d6d2d3d530313233343536373839b3dbdcd9da9f';
  res bytea := b;
BEGIN
  FOR i IN 0 .. length(b) - 1 LOOP
    res := set_byte(res, i, get_byte(map, get_byte(b, i)));
  END LOOP;
  -- NUL cannot live in a PostgreSQL text; it reads as a blank, like a display of the field would show it
  RETURN replace(convert_from(res, 'LATIN1'), chr(0), ' ');
EXCEPTION WHEN others THEN
  RETURN convert_from(res, 'LATIN1');
END $$;

-- text of a fixed-length character field: EBCDIC, blank-padded (or cut) to len bytes
CREATE FUNCTION qsys2.tm_char_field(t text, len int) RETURNS bytea LANGUAGE sql IMMUTABLE AS $$
  SELECT qsys2.tm_ebcdic_encode(rpad(coalesce(t, ''), len, ' '))
$$;

-- 4-byte big-endian binary <-> integer
CREATE FUNCTION qsys2.tm_bin4(n bigint) RETURNS bytea LANGUAGE sql IMMUTABLE AS $$
  SELECT decode(lpad(to_hex(CASE WHEN n < 0 THEN n + 4294967296 ELSE n END), 8, '0'), 'hex')
$$;
CREATE FUNCTION qsys2.tm_int4(b bytea) RETURNS bigint LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE v bigint;
BEGIN
  IF b IS NULL OR length(b) < 4 THEN
    PERFORM qsys2.tm_fail('CPF3CF1', format('Error code parameter not valid: a binary parameter needs 4 bytes, got %s.',
                                             coalesce(length(b), 0)));
  END IF;
  v := get_byte(b, 0)::bigint * 16777216 + get_byte(b, 1) * 65536 + get_byte(b, 2) * 256 + get_byte(b, 3);
  RETURN CASE WHEN v >= 2147483648 THEN v - 4294967296 ELSE v END;
END $$;

-- an IBM i object name: at most 10 characters, a letter or $ # @ first, then letters, digits, $ # @ _ .
CREATE FUNCTION qsys2.tm_valid_name(n text) RETURNS boolean LANGUAGE sql IMMUTABLE AS $$
  SELECT n ~ '^[A-Z$#@][A-Z0-9$#@_.]{0,9}$'
$$;

CREATE FUNCTION qsys2.tm_library_exists(lib text) RETURNS boolean LANGUAGE sql STABLE AS $$
  SELECT upper(lib) = 'QTEMP' OR EXISTS (SELECT 1 FROM pg_namespace WHERE nspname = lower(lib))
$$;

-- A failing CL command or API reaches an SQL caller as SQL0443, SQLSTATE 38501, whose message says only that
-- the routine failed; the host's own message (id and text) is second-level text, which an ODBC driver need not
-- pass on. Here it is the HINT, which psqlODBC drops and psql shows: callers cannot decide by the message id.
CREATE FUNCTION qsys2.tm_fail(msgid text, msg text) RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  RAISE EXCEPTION 'SQL0443: Trigger program or external routine detected an error.'
    USING ERRCODE = '38501', HINT = msgid || ': ' || msg;
END $$;

-- Host user profiles (the FTP server and tests may look at them; passwords live only in the roles)
CREATE TABLE qsys2.user_info (
  authorization_name varchar(10) PRIMARY KEY,
  status varchar(10) NOT NULL DEFAULT '*ENABLED',
  text_description varchar(50) NOT NULL DEFAULT ''
);
INSERT INTO qsys2.user_info VALUES
  ('RXCLERK', '*ENABLED', 'Feed mill clerk: invoices and workbooks'),
  ('RXOPS', '*ENABLED', 'Operations: second user for tests');

------------------------------------------------------------------------------------------------------------
-- Data queues: one row per queue with its attributes, one row per entry; FIFO by entry id.
CREATE TABLE qsys2.tm_dtaq (
  library varchar(10) NOT NULL,
  name varchar(10) NOT NULL,
  maxlen integer NOT NULL,
  force_to_storage boolean NOT NULL,
  sender_id boolean NOT NULL,
  sequence varchar(6) NOT NULL,
  authority varchar(10) NOT NULL,
  text_description varchar(50) NOT NULL DEFAULT '',
  created timestamptz NOT NULL DEFAULT clock_timestamp(),
  created_by text NOT NULL DEFAULT session_user,
  -- the profile that created it owns it and has *ALL to it, whatever its public or private authorities say
  owner varchar(10) NOT NULL DEFAULT upper(session_user),
  -- Hosts differ in how a read that waited in vain ends: no row, or one row of NULLs. A test sets this to
  -- have the queue answer with the row of NULLs.
  timeout_null_row boolean NOT NULL DEFAULT false,
  PRIMARY KEY (library, name)
);
CREATE TABLE qsys2.tm_dtaq_entry (
  id bigserial PRIMARY KEY,
  library varchar(10) NOT NULL,
  name varchar(10) NOT NULL,
  data bytea NOT NULL,
  sender_job text NOT NULL DEFAULT '',
  sender_user text NOT NULL DEFAULT session_user,
  enqueued timestamptz NOT NULL DEFAULT clock_timestamp(),
  FOREIGN KEY (library, name) REFERENCES qsys2.tm_dtaq ON DELETE CASCADE
);
CREATE INDEX tm_dtaq_entry_queue ON qsys2.tm_dtaq_entry (library, name, id);

------------------------------------------------------------------------------------------------------------
-- Object authorities of the data queues, as IBM i keeps and checks them: the owner has *ALL; a profile with a
-- private authority (GRTOBJAUT USER(name)) has exactly that one, even when it is less than the public one; every
-- other profile has the public authority (AUT() of CRTDTAQ, GRTOBJAUT USER(*PUBLIC)). No profile of this host has
-- *ALLOBJ special authority or a group profile. Each row holds the specific authorities of one profile or
-- '*PUBLIC'.
CREATE TABLE qsys2.tm_dtaq_auth (
  library varchar(10) NOT NULL,
  name varchar(10) NOT NULL,
  profile varchar(10) NOT NULL,
  authorities text[] NOT NULL,
  PRIMARY KEY (library, name, profile),
  FOREIGN KEY (library, name) REFERENCES qsys2.tm_dtaq ON DELETE CASCADE
);

-- The specific authorities of an AUT() value: a system-defined one (*ALL, *CHANGE, *USE, *EXCLUDE,
-- *LIBCRTAUT, which takes the library's CRTAUT(*SYSVAL), the system value QCRTAUT as shipped: *CHANGE) or a list
-- of specific ones. NULL for a value that is neither.
CREATE FUNCTION qsys2.tm_authorities(aut text) RETURNS text[] LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
  words text[] := regexp_split_to_array(upper(trim(coalesce(aut, ''))), '\s+');
  specific constant text[] := ARRAY['*OBJOPR', '*OBJMGT', '*OBJEXIST', '*OBJALTER', '*OBJREF',
                                    '*READ', '*ADD', '*UPD', '*DLT', '*EXECUTE'];
BEGIN
  IF array_length(words, 1) = 1 THEN
    CASE words[1]
      WHEN '*ALL' THEN RETURN specific;
      WHEN '*CHANGE', '*LIBCRTAUT' THEN RETURN ARRAY['*OBJOPR', '*READ', '*ADD', '*UPD', '*DLT', '*EXECUTE'];
      WHEN '*USE' THEN RETURN ARRAY['*OBJOPR', '*READ', '*EXECUTE'];
      WHEN '*EXCLUDE' THEN RETURN ARRAY[]::text[];
      ELSE NULL;
    END CASE;
  END IF;
  IF words = ARRAY[''] OR NOT words <@ specific THEN
    RETURN NULL;
  END IF;
  RETURN ARRAY(SELECT DISTINCT w FROM unnest(words) AS w ORDER BY w);
END $$;

-- The name DSPOBJAUT shows for a set of specific authorities.
CREATE FUNCTION qsys2.tm_authority_name(auts text[]) RETURNS text LANGUAGE sql IMMUTABLE AS $$
  SELECT CASE
    WHEN auts @> qsys2.tm_authorities('*ALL') THEN '*ALL'
    WHEN auts @> qsys2.tm_authorities('*CHANGE') AND auts <@ qsys2.tm_authorities('*CHANGE') THEN '*CHANGE'
    WHEN auts @> qsys2.tm_authorities('*USE') AND auts <@ qsys2.tm_authorities('*USE') THEN '*USE'
    WHEN cardinality(auts) = 0 THEN '*EXCLUDE'
    ELSE 'USER DEFINED' END
$$;

-- The specific authorities the profile of this session has to the queue.
CREATE FUNCTION qsys2.tm_dtaq_granted(lib text, obj text) RETURNS text[] LANGUAGE sql STABLE SECURITY DEFINER AS $$
  SELECT CASE
    WHEN d.owner = upper(session_user) THEN qsys2.tm_authorities('*ALL')
    ELSE coalesce((SELECT a.authorities FROM qsys2.tm_dtaq_auth a
                    WHERE a.library = d.library AND a.name = d.name AND a.profile = upper(session_user)),
                  (SELECT a.authorities FROM qsys2.tm_dtaq_auth a
                    WHERE a.library = d.library AND a.name = d.name AND a.profile = '*PUBLIC'),
                  ARRAY[]::text[]) END
    FROM qsys2.tm_dtaq d WHERE d.library = lib AND d.name = obj
$$;

CREATE FUNCTION qsys2.tm_dtaq_allows(lib text, obj text, needed text[]) RETURNS boolean LANGUAGE sql STABLE AS $$
  SELECT coalesce(qsys2.tm_dtaq_granted(lib, obj) @> needed, false)
$$;

-- Fails as the data queue APIs and services do for a profile without the authorities the operation needs:
-- CPF9802 "Not authorized to object &2 in &3." (DLTDTAQ says CPF2189 "Not authorized to object &1 in &2 type
-- *&3.").
CREATE FUNCTION qsys2.tm_dtaq_require(lib text, obj text, needed text[], msgid text DEFAULT 'CPF9802')
RETURNS void LANGUAGE plpgsql STABLE AS $$
BEGIN
  IF NOT qsys2.tm_dtaq_allows(lib, obj, needed) THEN
    IF msgid = 'CPF2189' THEN
      PERFORM qsys2.tm_fail(msgid, format('Not authorized to object %s in %s type *DTAQ.', obj, lib));
    END IF;
    PERFORM qsys2.tm_fail(msgid, format('Not authorized to object %s in %s.', obj, lib));
  END IF;
END $$;

-- the queue named by DATA_QUEUE and DATA_QUEUE_LIBRARY (*LIBL: the one library that has it)
CREATE FUNCTION qsys2.tm_dtaq_resolve(q text, lib text, OUT rlib text, OUT rname text) LANGUAGE plpgsql STABLE SECURITY DEFINER AS $$
BEGIN
  rname := upper(trim(coalesce(q, '')));
  rlib := upper(trim(coalesce(lib, '*LIBL')));
  IF NOT qsys2.tm_valid_name(rname) THEN
    PERFORM qsys2.tm_fail('CPF9801', format('Object %s in library %s not found (the name is not valid).', rname, rlib));
  END IF;
  IF rlib IN ('*LIBL', '*CURLIB', '') THEN
    SELECT min(d.library) INTO rlib FROM qsys2.tm_dtaq d WHERE d.name = rname;
    IF rlib IS NULL THEN
      PERFORM qsys2.tm_fail('CPF9801', format('Object %s in library *LIBL not found.', rname));
    END IF;
  ELSIF NOT qsys2.tm_valid_name(rlib) OR NOT qsys2.tm_library_exists(rlib) THEN
    PERFORM qsys2.tm_fail('CPF9810', format('Library %s not found.', rlib));
  END IF;
  IF NOT EXISTS (SELECT 1 FROM qsys2.tm_dtaq d WHERE d.library = rlib AND d.name = rname) THEN
    PERFORM qsys2.tm_fail('CPF9801', format('Object %s in library %s not found.', rname, rlib));
  END IF;
END $$;

-- GRTOBJAUT and RVKOBJAUT of a data queue. The object's owner may grant and revoke any authority; a profile with
-- *OBJMGT to it only the authorities it has, never *OBJMGT; anyone else is refused. Specific authorities are added
-- to what the profile has unless REPLACE(*YES); AUT(*EXCLUDE) replaces. RVKOBJAUT AUT(*ALL) removes a private
-- authority (the profile then has the public one) or leaves *PUBLIC with *EXCLUDE. The owner keeps *ALL.
CREATE FUNCTION qsys2.tm_object_authority(verb text, params jsonb) RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  target text := coalesce(params->>'OBJ', '');
  lib text;
  obj text;
  d record;
  auts text[];
  mine text[];
  usr text;
  users text[];
  current_auts text[];
BEGIN
  IF target = '' THEN
    PERFORM qsys2.tm_fail('CPD0071', format('Value for parameter OBJ required in command %s.', verb));
  END IF;
  IF coalesce(params->>'OBJTYPE', '') <> '*DTAQ' THEN
    PERFORM qsys2.tm_fail('CPD0084', format('Value ''%s'' for parameter OBJTYPE not valid (this host grants authority to *DTAQ only).',
                                             coalesce(params->>'OBJTYPE', '')));
  END IF;
  lib := CASE WHEN position('/' IN target) > 0 THEN split_part(target, '/', 1) ELSE '*LIBL' END;
  obj := CASE WHEN position('/' IN target) > 0 THEN split_part(target, '/', 2) ELSE target END;
  SELECT r.rlib AS library, r.rname AS name INTO d FROM qsys2.tm_dtaq_resolve(obj, lib) r;
  users := regexp_split_to_array(coalesce(params->>'USER', ''), '\s+');
  IF users = ARRAY[''] THEN
    PERFORM qsys2.tm_fail('CPD0071', format('Value for parameter USER required in command %s.', verb));
  END IF;
  auts := qsys2.tm_authorities(coalesce(params->>'AUT', '*CHANGE'));
  IF auts IS NULL THEN
    PERFORM qsys2.tm_fail('CPD0084', format('Value ''%s'' for parameter AUT not valid.', params->>'AUT'));
  END IF;
  mine := qsys2.tm_dtaq_granted(d.library, d.name);
  IF NOT (SELECT q.owner = upper(session_user) FROM qsys2.tm_dtaq q WHERE q.library = d.library AND q.name = d.name)
     AND (NOT mine @> ARRAY['*OBJMGT'] OR '*OBJMGT' = ANY (auts) OR NOT mine @> auts) THEN
    PERFORM qsys2.tm_fail('CPF2227', format('One or more errors occurred during processing of command (not authorized '
                                             'to change the authority of object %s in %s type *DTAQ).', d.name, d.library));
  END IF;
  FOREACH usr IN ARRAY users LOOP
    IF usr <> '*PUBLIC' AND NOT EXISTS (SELECT 1 FROM qsys2.user_info u WHERE u.authorization_name = usr) THEN
      PERFORM qsys2.tm_fail('CPF2204', format('User profile %s not found.', usr));
    END IF;
    IF usr = (SELECT q.owner FROM qsys2.tm_dtaq q WHERE q.library = d.library AND q.name = d.name) THEN
      CONTINUE;
    END IF;
    SELECT a.authorities INTO current_auts FROM qsys2.tm_dtaq_auth a
     WHERE a.library = d.library AND a.name = d.name AND a.profile = usr;
    IF verb = 'GRTOBJAUT' THEN
      IF current_auts IS NOT NULL AND coalesce(params->>'REPLACE', '*NO') <> '*YES' AND cardinality(auts) > 0 THEN
        auts := ARRAY(SELECT DISTINCT w FROM unnest(current_auts || auts) AS w ORDER BY w);
      END IF;
      INSERT INTO qsys2.tm_dtaq_auth (library, name, profile, authorities) VALUES (d.library, d.name, usr, auts)
        ON CONFLICT (library, name, profile) DO UPDATE SET authorities = excluded.authorities;
    ELSIF current_auts IS NOT NULL THEN
      current_auts := ARRAY(SELECT w FROM unnest(current_auts) AS w WHERE NOT w = ANY (auts) ORDER BY w);
      IF usr = '*PUBLIC' THEN
        UPDATE qsys2.tm_dtaq_auth a SET authorities = current_auts
         WHERE a.library = d.library AND a.name = d.name AND a.profile = usr;
      ELSIF cardinality(current_auts) = 0 OR params->>'AUT' = '*ALL' THEN
        DELETE FROM qsys2.tm_dtaq_auth a WHERE a.library = d.library AND a.name = d.name AND a.profile = usr;
      ELSE
        UPDATE qsys2.tm_dtaq_auth a SET authorities = current_auts
         WHERE a.library = d.library AND a.name = d.name AND a.profile = usr;
      END IF;
    END IF;
  END LOOP;
END $$;

-- QCMDEXC: the CL commands the workstation programs send (CRTDTAQ, DLTDTAQ, GRTOBJAUT, RVKOBJAUT)
CREATE PROCEDURE qsys2.qcmdexc(command varchar) LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
  cmd text := trim(coalesce(command, ''));
  verb text;
  kw record;
  params jsonb := '{}';
  dtaq text;
  lib text;
  obj text;
  maxlen integer;
  seq text;
  m text[];
BEGIN
  verb := upper(split_part(cmd, ' ', 1));
  IF verb = '' THEN
    PERFORM qsys2.tm_fail('CPD0020', 'Character '' '' not valid for command name.');
  END IF;
  -- KEYWORD(value) pairs; a quoted value keeps its case, everything else is upper case as CL sees it
  FOR kw IN SELECT r[1] AS k, r[2] AS v FROM regexp_matches(substr(cmd, length(split_part(cmd, ' ', 1)) + 1),
                                                             '([A-Za-z]+)\s*\(((?:''[^'']*''|[^)])*)\)', 'g') AS r LOOP
    params := params || jsonb_build_object(upper(kw.k),
                CASE WHEN trim(kw.v) LIKE '''%''' THEN substr(trim(kw.v), 2, length(trim(kw.v)) - 2) ELSE upper(trim(kw.v)) END);
  END LOOP;

  IF verb IN ('GRTOBJAUT', 'RVKOBJAUT') THEN
    PERFORM qsys2.tm_object_authority(verb, params);
    RETURN;
  END IF;
  IF verb NOT IN ('CRTDTAQ', 'DLTDTAQ') THEN
    PERFORM qsys2.tm_fail('CPD0030', format('Command %s in library *LIBL not found.', verb));
  END IF;
  dtaq := params->>'DTAQ';
  IF dtaq IS NULL OR dtaq = '' THEN
    PERFORM qsys2.tm_fail('CPD0071', format('Value for parameter DTAQ required in command %s.', verb));
  END IF;
  IF position('/' IN dtaq) > 0 THEN
    lib := split_part(dtaq, '/', 1);
    obj := split_part(dtaq, '/', 2);
  ELSE
    lib := '*CURLIB';
    obj := dtaq;
  END IF;
  IF lib IN ('*CURLIB', '*LIBL') THEN
    lib := 'QGPL';
  END IF;
  IF NOT qsys2.tm_valid_name(obj) THEN
    PERFORM qsys2.tm_fail('CPD0074', format('Name %s not valid for parameter DTAQ.', obj));
  END IF;
  IF NOT qsys2.tm_valid_name(lib) OR NOT qsys2.tm_library_exists(lib) OR lib = 'QTEMP' THEN
    PERFORM qsys2.tm_fail('CPF9810', format('Library %s not found.', lib));
  END IF;

  IF verb = 'DLTDTAQ' THEN
    IF NOT EXISTS (SELECT 1 FROM qsys2.tm_dtaq WHERE library = lib AND name = obj) THEN
      PERFORM qsys2.tm_fail('CPF2105', format('Object %s in %s type *DTAQ not found.', obj, lib));
    END IF;
    PERFORM qsys2.tm_dtaq_require(lib, obj, ARRAY['*OBJEXIST'], 'CPF2189');
    DELETE FROM qsys2.tm_dtaq WHERE library = lib AND name = obj;
    RETURN;
  END IF;

  m := regexp_match(coalesce(params->>'MAXLEN', ''), '^([0-9]{1,5})$');
  IF m IS NULL THEN
    PERFORM qsys2.tm_fail('CPD0084', format('Value ''%s'' for parameter MAXLEN not valid.', coalesce(params->>'MAXLEN', '')));
  END IF;
  maxlen := m[1]::integer;
  IF maxlen < 1 OR maxlen > 64512 THEN
    PERFORM qsys2.tm_fail('CPD0085', format('Value %s for parameter MAXLEN exceeds the range 1 to 64512.', maxlen));
  END IF;
  seq := coalesce(params->>'SEQ', '*FIFO');
  IF seq NOT IN ('*FIFO', '*LIFO') THEN
    PERFORM qsys2.tm_fail('CPD0084', format('Value ''%s'' for parameter SEQ not valid.', seq));
  END IF;
  IF EXISTS (SELECT 1 FROM qsys2.tm_dtaq WHERE library = lib AND name = obj) THEN
    PERFORM qsys2.tm_fail('CPF9870', format('Object %s type *DTAQ already exists in library %s.', obj, lib));
  END IF;
  IF coalesce(params->>'AUT', '*LIBCRTAUT') NOT IN ('*LIBCRTAUT', '*CHANGE', '*ALL', '*USE', '*EXCLUDE') THEN
    PERFORM qsys2.tm_fail('CPD0084', format('Value ''%s'' for parameter AUT not valid.', params->>'AUT'));
  END IF;
  INSERT INTO qsys2.tm_dtaq (library, name, maxlen, force_to_storage, sender_id, sequence, authority, text_description)
  VALUES (lib, obj, maxlen, coalesce(params->>'FORCE', '*NO') = '*YES', coalesce(params->>'SENDERID', '*NO') = '*YES',
          seq, coalesce(params->>'AUT', '*LIBCRTAUT'), left(coalesce(params->>'TEXT', ''), 50));
  INSERT INTO qsys2.tm_dtaq_auth (library, name, profile, authorities)
  VALUES (lib, obj, '*PUBLIC', qsys2.tm_authorities(coalesce(params->>'AUT', '*LIBCRTAUT')));
END $$;

CREATE PROCEDURE qsys2.send_data_queue_binary(message_data bytea, data_queue varchar,
                                              data_queue_library varchar DEFAULT '*LIBL', key_data bytea DEFAULT NULL)
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
  q record;
  limit_len integer;
BEGIN
  SELECT * INTO q FROM qsys2.tm_dtaq_resolve(data_queue, data_queue_library);
  PERFORM qsys2.tm_dtaq_require(q.rlib, q.rname, ARRAY['*OBJOPR', '*ADD']);
  SELECT maxlen INTO limit_len FROM qsys2.tm_dtaq WHERE library = q.rlib AND name = q.rname;
  IF key_data IS NOT NULL THEN
    PERFORM qsys2.tm_fail('CPF9506', format('Key not allowed for data queue %s in %s: it is not keyed.', q.rname, q.rlib));
  END IF;
  IF message_data IS NULL OR length(message_data) = 0 OR length(message_data) > limit_len THEN
    PERFORM qsys2.tm_fail('CPF2498', format('Length %s of the entry not valid for data queue %s in %s (1 to %s).',
                                             coalesce(length(message_data), 0), q.rname, q.rlib, limit_len));
  END IF;
  -- An ODBC session runs in a database server job: its job is nnnnnn/QUSER/QZDASOINIT, the profile that signed
  -- on only its current user.
  INSERT INTO qsys2.tm_dtaq_entry (library, name, data, sender_job)
  VALUES (q.rlib, q.rname, message_data, lpad((pg_backend_pid() % 1000000)::text, 6, '0') || '/QUSER/QZDASOINIT');
END $$;

-- a character entry is kept in the host code page, as a host job's entry would be
CREATE PROCEDURE qsys2.send_data_queue(message_data varchar, data_queue varchar,
                                       data_queue_library varchar DEFAULT '*LIBL', key_data varchar DEFAULT NULL)
LANGUAGE plpgsql AS $$
BEGIN
  CALL qsys2.send_data_queue_binary(qsys2.tm_ebcdic_encode(message_data), data_queue, data_queue_library,
                                    qsys2.tm_ebcdic_encode(key_data));
END $$;

-- Removes and returns the first entry; waits up to WAIT_TIME seconds (negative: without limit) in short
-- sleeps, each of which sees what other sessions committed meanwhile. No row when the wait runs out, or one
-- row of NULLs for a queue marked timeout_null_row.
CREATE FUNCTION qsys2.receive_data_queue(data_queue varchar, data_queue_library varchar DEFAULT '*LIBL',
                                         remove varchar DEFAULT 'YES', wait_time bigint DEFAULT 0)
RETURNS TABLE (message_data varchar, message_data_utf8 varchar, message_data_binary bytea,
               sender_job_name varchar, sender_current_user varchar)
LANGUAGE plpgsql VOLATILE SECURITY DEFINER AS $$
DECLARE
  q record;
  e record;
  seq text;
  null_row boolean;
  keeps_sender boolean;
  deadline timestamptz;
  poll constant double precision := 0.05;
BEGIN
  SELECT * INTO q FROM qsys2.tm_dtaq_resolve(data_queue, data_queue_library);
  -- removing the entry needs no more than reading it
  PERFORM qsys2.tm_dtaq_require(q.rlib, q.rname, ARRAY['*OBJOPR', '*READ']);
  deadline := clock_timestamp() + make_interval(secs => greatest(coalesce(wait_time, 0), 0));
  LOOP
    SELECT d.sequence, d.timeout_null_row, d.sender_id INTO seq, null_row, keeps_sender FROM qsys2.tm_dtaq d
     WHERE d.library = q.rlib AND d.name = q.rname;
    IF NOT FOUND THEN
      PERFORM qsys2.tm_fail('CPF9801', format('Object %s in library %s not found (deleted during the wait).', q.rname, q.rlib));
    END IF;
    IF upper(coalesce(remove, 'YES')) = 'NO' THEN
      SELECT x.* INTO e FROM qsys2.tm_dtaq_entry x WHERE x.library = q.rlib AND x.name = q.rname
       ORDER BY CASE WHEN seq = '*LIFO' THEN -x.id ELSE x.id END LIMIT 1;
    ELSE
      DELETE FROM qsys2.tm_dtaq_entry x
       WHERE x.id = (SELECT y.id FROM qsys2.tm_dtaq_entry y WHERE y.library = q.rlib AND y.name = q.rname
                      ORDER BY CASE WHEN seq = '*LIFO' THEN -y.id ELSE y.id END LIMIT 1 FOR UPDATE SKIP LOCKED)
      RETURNING x.* INTO e;
    END IF;
    IF e.id IS NOT NULL THEN
      message_data := qsys2.tm_ebcdic_decode(e.data);
      message_data_utf8 := message_data;
      message_data_binary := e.data;
      -- as on the host: the sender only from a queue that saves it (SENDERID(*YES)), the profile in capitals
      sender_job_name := CASE WHEN keeps_sender THEN e.sender_job END;
      sender_current_user := CASE WHEN keeps_sender THEN upper(e.sender_user) END;
      RETURN NEXT;
      RETURN;
    END IF;
    EXIT WHEN wait_time >= 0 AND clock_timestamp() >= deadline;
    PERFORM pg_sleep(poll);
  END LOOP;
  IF null_row THEN
    RETURN NEXT;
  END IF;
  RETURN;
END $$;

-- CLEAR_DATA_QUEUE: removes every entry; needs *OBJOPR and *READ, as a receive does.
CREATE PROCEDURE qsys2.clear_data_queue(data_queue varchar, data_queue_library varchar DEFAULT '*LIBL',
                                        key_data varchar DEFAULT NULL, key_order varchar DEFAULT 'EQ')
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
  q record;
BEGIN
  SELECT * INTO q FROM qsys2.tm_dtaq_resolve(data_queue, data_queue_library);
  PERFORM qsys2.tm_dtaq_require(q.rlib, q.rname, ARRAY['*OBJOPR', '*READ']);
  IF key_data IS NOT NULL THEN
    PERFORM qsys2.tm_fail('CPF9506', format('Key not allowed for data queue %s in %s: it is not keyed.', q.rname, q.rlib));
  END IF;
  DELETE FROM qsys2.tm_dtaq_entry e WHERE e.library = q.rlib AND e.name = q.rname;
END $$;

-- DATA_QUEUE_ENTRIES-like view for tests and the host-job tool: on IBM i reading the entries needs *OBJOPR and
-- *READ; here the queues the session's profile may not read show none.
CREATE VIEW qsys2.data_queue_entries AS
  SELECT library AS data_queue_library, name AS data_queue_name,
         row_number() OVER (PARTITION BY library, name ORDER BY id) AS ordinal_position,
         qsys2.tm_ebcdic_decode(data) AS message_data, data AS message_data_binary, enqueued AS message_enqueue_timestamp,
         sender_job AS sender_job_name, sender_user AS sender_current_user
    FROM qsys2.tm_dtaq_entry
   WHERE qsys2.tm_dtaq_allows(library, name, ARRAY['*OBJOPR', '*READ']);
CREATE VIEW qsys2.data_queue_info AS
  SELECT d.library AS data_queue_library, d.name AS data_queue_name, d.maxlen AS maximum_message_length,
         d.sequence, d.force_to_storage, d.sender_id, d.authority, d.text_description,
         (SELECT count(*) FROM qsys2.tm_dtaq_entry e WHERE e.library = d.library AND e.name = d.name) AS current_messages
    FROM qsys2.tm_dtaq d
   WHERE qsys2.tm_dtaq_allows(d.library, d.name, ARRAY['*OBJOPR', '*READ']);

-- OBJECT_PRIVILEGES (DSPOBJAUT) of the data queues: the owner, *PUBLIC and every private authority. Only the
-- owner and a profile with *OBJMGT see every row of a queue; anyone else sees its own.
CREATE VIEW qsys2.object_privileges AS
  SELECT a.library::varchar(10) AS system_object_schema, a.name::varchar(10) AS system_object_name,
         '*DTAQ'::varchar(8) AS object_type, a.profile::varchar(10) AS authorization_name,
         qsys2.tm_authority_name(a.auts)::varchar(12) AS object_authority, a.owner::varchar(10) AS owner,
         (CASE WHEN '*OBJOPR' = ANY (a.auts) THEN 'YES' ELSE 'NO' END)::varchar(3) AS object_operational,
         (CASE WHEN '*OBJMGT' = ANY (a.auts) THEN 'YES' ELSE 'NO' END)::varchar(3) AS object_management,
         (CASE WHEN '*OBJEXIST' = ANY (a.auts) THEN 'YES' ELSE 'NO' END)::varchar(3) AS object_existence,
         (CASE WHEN '*READ' = ANY (a.auts) THEN 'YES' ELSE 'NO' END)::varchar(3) AS data_read,
         (CASE WHEN '*ADD' = ANY (a.auts) THEN 'YES' ELSE 'NO' END)::varchar(3) AS data_add,
         (CASE WHEN '*UPD' = ANY (a.auts) THEN 'YES' ELSE 'NO' END)::varchar(3) AS data_update,
         (CASE WHEN '*DLT' = ANY (a.auts) THEN 'YES' ELSE 'NO' END)::varchar(3) AS data_delete,
         (CASE WHEN '*EXECUTE' = ANY (a.auts) THEN 'YES' ELSE 'NO' END)::varchar(3) AS data_execute
    FROM (SELECT d.library, d.name, d.owner AS profile, qsys2.tm_authorities('*ALL') AS auts, d.owner, 0 AS rank
            FROM qsys2.tm_dtaq d
          UNION ALL
          SELECT p.library, p.name, p.profile, p.authorities, d.owner, CASE WHEN p.profile = '*PUBLIC' THEN 1 ELSE 2 END
            FROM qsys2.tm_dtaq_auth p JOIN qsys2.tm_dtaq d ON d.library = p.library AND d.name = p.name
           WHERE p.profile <> d.owner) a
   WHERE a.owner = upper(session_user) OR a.profile = upper(session_user)
      OR qsys2.tm_dtaq_allows(a.library, a.name, ARRAY['*OBJMGT'])
   ORDER BY a.library, a.name, a.rank, a.profile;

------------------------------------------------------------------------------------------------------------
-- The objects the list services find: the libraries' tables and views as *FILE, the data queues as *DTAQ.
CREATE VIEW qsys2.tm_objects AS
  SELECT upper(c.relname)::varchar(10) AS objname, upper(s.nspname)::varchar(10) AS objlib,
         '*FILE'::varchar(8) AS objtype, coalesce(obj_description(c.oid, 'pg_class'), '')::varchar(50) AS objtext
    FROM pg_class c JOIN pg_namespace s ON s.oid = c.relnamespace
   WHERE c.relkind IN ('r', 'v', 'p') AND s.nspname !~ '^(pg_|information_schema$|public$)'
     AND s.nspname NOT IN ('qsys', 'qsys2') AND c.relname !~ '^tm_'
  UNION ALL
  SELECT d.name, d.library, '*DTAQ', d.text_description FROM qsys2.tm_dtaq d;

-- OBJECT_STATISTICS(OBJECT_SCHEMA => lib, OBJTYPELIST => '*DTAQ *FILE', OBJECT_NAME => name): the objects of a
-- library (or of all: *ALL, *ALLUSR, *LIBL, *USRLIBL) of the listed types (blanks or commas between them, the
-- * optional; *ALL for every type), one named object with OBJECT_NAME. A library that does not exist fails.
CREATE FUNCTION qsys2.object_statistics(object_schema varchar, objtypelist varchar, object_name varchar DEFAULT '*ALL')
RETURNS TABLE (objname varchar, objtype varchar, objlib varchar, objtext varchar)
LANGUAGE plpgsql STABLE AS $$
DECLARE
  lib text := upper(trim(coalesce(object_schema, '')));
  obj text := upper(trim(coalesce(object_name, '*ALL')));
  types text[];
BEGIN
  SELECT array_agg(CASE WHEN t LIKE '*%' THEN t ELSE '*' || t END) INTO types
    FROM regexp_split_to_table(upper(trim(coalesce(objtypelist, ''))), '[ ,]+') AS t WHERE t <> '';
  IF types IS NULL THEN
    PERFORM qsys2.tm_fail('CPF3C31', 'Object type list is empty.');
  END IF;
  IF lib NOT IN ('*ALL', '*ALLUSR', '*LIBL', '*USRLIBL')
     AND (NOT qsys2.tm_valid_name(lib) OR NOT qsys2.tm_library_exists(lib) OR lib = 'QTEMP') THEN
    PERFORM qsys2.tm_fail('CPF9810', format('Library %s not found.', lib));
  END IF;
  RETURN QUERY
    SELECT o.objname, o.objtype, o.objlib, o.objtext FROM qsys2.tm_objects o
     WHERE ('*ALL' = ANY (types) OR o.objtype = ANY (types))
       AND (obj = '*ALL' OR o.objname = obj)
       AND (lib IN ('*ALL', '*LIBL', '*USRLIBL') OR o.objlib = lib
            OR (lib = '*ALLUSR' AND o.objlib NOT IN ('QSYS', 'QSYS2')))
     ORDER BY o.objlib, o.objname, o.objtype;
END $$;

------------------------------------------------------------------------------------------------------------
-- User spaces. QTEMP is one per job: here one per session, a temporary table made on first use.
CREATE FUNCTION qsys.tm_usrspc_table() RETURNS void LANGUAGE plpgsql AS $$
BEGIN
  IF to_regclass('pg_temp.tm_qtemp_usrspc') IS NULL THEN
    CREATE TEMP TABLE tm_qtemp_usrspc (
      library text NOT NULL,
      name text NOT NULL,
      attribute text NOT NULL,
      authority text NOT NULL,
      description text NOT NULL,
      fill bytea NOT NULL,
      data bytea NOT NULL,
      PRIMARY KEY (library, name));
  END IF;
END $$;

-- the 20-byte qualified name: object (10) then library (10), EBCDIC
CREATE FUNCTION qsys.tm_usrspc_name(qualified bytea, OUT lib text, OUT obj text) LANGUAGE plpgsql AS $$
BEGIN
  IF qualified IS NULL OR length(qualified) < 20 THEN
    PERFORM qsys2.tm_fail('CPF3C90', format('Literal value cannot be changed: the qualified user space name needs 20 bytes, got %s.',
                                             coalesce(length(qualified), 0)));
  END IF;
  obj := upper(rtrim(qsys2.tm_ebcdic_decode(substring(qualified FROM 1 FOR 10))));
  lib := upper(rtrim(qsys2.tm_ebcdic_decode(substring(qualified FROM 11 FOR 10))));
  IF lib = '*CURLIB' OR lib = '*LIBL' THEN
    lib := 'QTEMP';
  END IF;
  IF NOT qsys2.tm_valid_name(obj) THEN
    PERFORM qsys2.tm_fail('CPF3C21', format('User space name %s not valid.', obj));
  END IF;
  IF NOT qsys2.tm_valid_name(lib) OR NOT qsys2.tm_library_exists(lib) THEN
    PERFORM qsys2.tm_fail('CPF9810', format('Library %s not found.', lib));
  END IF;
  PERFORM qsys.tm_usrspc_table();
END $$;

CREATE PROCEDURE qsys.quscrtus(qualified_user_space_name bytea, extended_attribute bytea, initial_size bytea,
                               initial_value bytea, public_authority bytea, text_description bytea,
                               replace bytea DEFAULT NULL, error_code bytea DEFAULT NULL)
LANGUAGE plpgsql AS $$
DECLARE
  n record;
  size bigint := qsys2.tm_int4(initial_size);
  fill bytea := coalesce(substring(initial_value FROM 1 FOR 1), '\x00'::bytea);
  do_replace boolean := replace IS NOT NULL AND upper(rtrim(qsys2.tm_ebcdic_decode(replace))) = '*YES';
BEGIN
  SELECT * INTO n FROM qsys.tm_usrspc_name(qualified_user_space_name);
  IF size < 1 OR size > 16776704 THEN
    PERFORM qsys2.tm_fail('CPF3C1D', format('Length specified in parameter 3 not valid: %s.', size));
  END IF;
  IF EXISTS (SELECT 1 FROM pg_temp.tm_qtemp_usrspc u WHERE u.library = n.lib AND u.name = n.obj) THEN
    IF NOT do_replace THEN
      PERFORM qsys2.tm_fail('CPF9870', format('Object %s type *USRSPC already exists in library %s.', n.obj, n.lib));
    END IF;
    DELETE FROM pg_temp.tm_qtemp_usrspc u WHERE u.library = n.lib AND u.name = n.obj;
  END IF;
  INSERT INTO pg_temp.tm_qtemp_usrspc
  VALUES (n.lib, n.obj, rtrim(qsys2.tm_ebcdic_decode(coalesce(extended_attribute, ''::bytea))),
          rtrim(qsys2.tm_ebcdic_decode(coalesce(public_authority, ''::bytea))),
          rtrim(qsys2.tm_ebcdic_decode(coalesce(text_description, ''::bytea))), fill,
          decode(repeat(encode(fill, 'hex'), size::integer), 'hex'));
END $$;

-- Lists objects into a user space in format OBJL0100: object (10), library (10), type (10), EBCDIC.
-- Generic header: list offset at 124, list size 128, entry count 132, entry size 136 (4-byte big-endian).
-- The space grows when the list does not fit, as the host's list APIs extend it.
CREATE PROCEDURE qsys.quslobj(qualified_user_space_name bytea, format_name bytea, object_and_library_name bytea,
                              object_type bytea, error_code bytea DEFAULT NULL)
LANGUAGE plpgsql AS $$
DECLARE
  n record;
  fmt text := rtrim(qsys2.tm_ebcdic_decode(coalesce(format_name, ''::bytea)));
  obj text := upper(rtrim(qsys2.tm_ebcdic_decode(substring(coalesce(object_and_library_name, ''::bytea) FROM 1 FOR 10))));
  lib text := upper(rtrim(qsys2.tm_ebcdic_decode(substring(coalesce(object_and_library_name, ''::bytea) FROM 11 FOR 10))));
  typ text := upper(rtrim(qsys2.tm_ebcdic_decode(coalesce(object_type, ''::bytea))));
  kEntrySize constant integer := 30;
  kListOffset constant integer := 192;
  entries bytea := ''::bytea;
  cnt integer := 0;
  header bytea;
  space bytea;
  r record;
  pattern text;
BEGIN
  SELECT * INTO n FROM qsys.tm_usrspc_name(qualified_user_space_name);
  SELECT u.data INTO space FROM pg_temp.tm_qtemp_usrspc u WHERE u.library = n.lib AND u.name = n.obj;
  IF NOT FOUND THEN
    PERFORM qsys2.tm_fail('CPF9801', format('Object %s in library %s not found.', n.obj, n.lib));
  END IF;
  IF fmt <> 'OBJL0100' THEN
    PERFORM qsys2.tm_fail('CPF3C21', format('Format name %s is not valid.', fmt));
  END IF;
  IF typ NOT IN ('*ALL', '*FILE', '*DTAQ') THEN
    PERFORM qsys2.tm_fail('CPF3C31', format('Object type %s is not valid.', typ));
  END IF;
  IF lib NOT IN ('*ALL', '*ALLUSR', '*LIBL', '*USRLIBL', '*CURLIB')
     AND (NOT qsys2.tm_valid_name(lib) OR NOT qsys2.tm_library_exists(lib)) THEN
    PERFORM qsys2.tm_fail('CPF9810', format('Library %s not found.', lib));
  END IF;
  -- *ALL, or a generic name ABC*
  pattern := CASE WHEN obj = '*ALL' THEN '%' WHEN obj LIKE '%*' THEN replace(replace(left(obj, -1), '_', '\_'), '%', '\%') || '%'
                  ELSE replace(replace(obj, '_', '\_'), '%', '\%') END;

  FOR r IN
    SELECT o.objname, o.objlib AS libname, o.objtype FROM qsys2.tm_objects o
     WHERE (typ = '*ALL' OR o.objtype = typ)
       AND o.objname LIKE pattern
       AND (lib IN ('*ALL', '*ALLUSR', '*LIBL', '*USRLIBL', '*CURLIB') OR o.objlib = lib)
       AND (lib <> '*ALLUSR' OR o.objlib NOT IN ('QSYS', 'QSYS2'))
     ORDER BY o.objlib, o.objname, o.objtype
  LOOP
    entries := entries || qsys2.tm_char_field(r.objname, 10) || qsys2.tm_char_field(r.libname, 10)
                       || qsys2.tm_char_field(r.objtype, 10);
    cnt := cnt + 1;
  END LOOP;

  header := qsys2.tm_bin4(64)                                   -- 0: user area size
         || qsys2.tm_bin4(kListOffset)                          -- 4: generic header size
         || qsys2.tm_char_field('0100', 4)                      -- 8: structure release
         || qsys2.tm_char_field('OBJL0100', 8)                  -- 12: format
         || qsys2.tm_char_field('QUSLOBJ', 10)                  -- 20: API used
         || qsys2.tm_char_field(to_char(clock_timestamp(), '"1"YYMMDDHH24MISS'), 13);  -- 30: created
  header := header || decode(repeat('40', 103 - length(header)), 'hex')
         || qsys2.tm_char_field('C', 1)                         -- 103: information status: complete
         || qsys2.tm_bin4(kListOffset + length(entries))        -- 104: size used
         || qsys2.tm_bin4(kListOffset) || qsys2.tm_bin4(0)      -- 108: input parameter section
         || qsys2.tm_bin4(kListOffset) || qsys2.tm_bin4(0)      -- 116: header section
         || qsys2.tm_bin4(kListOffset) || qsys2.tm_bin4(length(entries))  -- 124: list data, its size
         || qsys2.tm_bin4(cnt) || qsys2.tm_bin4(kEntrySize);    -- 132: entries, entry size
  header := header || decode(repeat('00', kListOffset - length(header)), 'hex');
  IF length(space) < kListOffset + length(entries) THEN
    space := space || decode(repeat('00', kListOffset + length(entries) - length(space)), 'hex');
  END IF;
  space := overlay(space PLACING header || entries FROM 1);
  UPDATE pg_temp.tm_qtemp_usrspc u SET data = space WHERE u.library = n.lib AND u.name = n.obj;
END $$;

CREATE PROCEDURE qsys.qusrtvus(qualified_user_space_name bytea, starting_position bytea, length_of_data bytea,
                               INOUT receiver_variable bytea, error_code bytea DEFAULT NULL)
LANGUAGE plpgsql AS $$
DECLARE
  n record;
  start bigint := qsys2.tm_int4(starting_position);
  len bigint := qsys2.tm_int4(length_of_data);
  space bytea;
BEGIN
  SELECT * INTO n FROM qsys.tm_usrspc_name(qualified_user_space_name);
  SELECT u.data INTO space FROM pg_temp.tm_qtemp_usrspc u WHERE u.library = n.lib AND u.name = n.obj;
  IF NOT FOUND THEN
    PERFORM qsys2.tm_fail('CPF9801', format('Object %s in library %s not found.', n.obj, n.lib));
  END IF;
  IF start < 1 OR len < 0 OR start + len - 1 > length(space) THEN
    PERFORM qsys2.tm_fail('CPF3C14', format('Starting position %s and length %s not valid for user space %s of %s bytes.',
                                             start, len, n.obj, length(space)));
  END IF;
  receiver_variable := substring(space FROM start::integer FOR len::integer);
END $$;

CREATE PROCEDURE qsys.qusdltus(qualified_user_space_name bytea, error_code bytea DEFAULT NULL)
LANGUAGE plpgsql AS $$
DECLARE
  n record;
BEGIN
  SELECT * INTO n FROM qsys.tm_usrspc_name(qualified_user_space_name);
  DELETE FROM pg_temp.tm_qtemp_usrspc u WHERE u.library = n.lib AND u.name = n.obj;
  IF NOT FOUND THEN
    PERFORM qsys2.tm_fail('CPF2105', format('Object %s in %s type *USRSPC not found.', n.obj, n.lib));
  END IF;
END $$;
