-- The catalog and information views an administrator's check reads on a real IBM i, answered from PostgreSQL's own
-- catalog so that they follow what the other scripts created: QSYS2.SERVICES_INFO (the services in QSYS2),
-- QSYS2.SYSPARMS (procedure parameters) and SYSIBMADM.ENV_SYS_INFO (the release).
-- Loaded after services.sql and before the libraries.

CREATE SCHEMA sysibmadm;

-- The release this stand-in plays: every service the programs call exists in it without a PTF group.
CREATE VIEW sysibmadm.env_sys_info AS
  SELECT 'IBM i'::varchar(256) AS os_name, '7'::varchar(256) AS os_version, '5'::varchar(256) AS os_release,
         'RXHOST'::varchar(256) AS host_name;

-- Helpers (names starting tm_) are no services.
CREATE VIEW qsys2.services_info AS
  SELECT 'DATABASE-APPLICATION'::varchar(40) AS service_category, 'QSYS2'::varchar(128) AS service_schema_name,
         upper(p.proname)::varchar(128) AS service_name,
         (CASE WHEN p.prokind = 'p' THEN 'PROCEDURE' WHEN p.proretset THEN 'TABLE FUNCTION'
               ELSE 'SCALAR FUNCTION' END)::varchar(15) AS sql_object_type,
         NULL::integer AS initial_db2_group_level, 'V7R3M0'::varchar(6) AS earliest_possible_release
    FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace
   WHERE n.nspname = 'qsys2' AND p.proname !~ '^tm_'
  UNION ALL
  SELECT 'DATABASE-APPLICATION', 'QSYS2', upper(c.relname), (CASE WHEN c.relkind = 'v' THEN 'VIEW' ELSE 'TABLE' END),
         NULL, 'V7R3M0'
    FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
   WHERE n.nspname = 'qsys2' AND c.relkind IN ('r', 'v') AND c.relname !~ '^tm_';

-- PostgreSQL keeps no length for a routine's CHAR parameters: each library script records the declared ones here.
CREATE TABLE qsys2.tm_parm_length (
  specific_schema varchar(128) NOT NULL,
  specific_name varchar(128) NOT NULL,
  ordinal_position integer NOT NULL,
  character_maximum_length integer NOT NULL,
  PRIMARY KEY (specific_schema, specific_name, ordinal_position)
);

-- One row per parameter of the libraries' procedures, names in the host's upper case.
CREATE VIEW qsys2.sysparms AS
  SELECT upper(p.specific_schema)::varchar(128) AS specific_schema,
         upper(r.routine_name)::varchar(128) AS specific_name,
         p.ordinal_position::integer AS ordinal_position, p.parameter_mode::varchar(5) AS parameter_mode,
         upper(p.parameter_name)::varchar(128) AS parameter_name, upper(p.data_type)::varchar(128) AS data_type,
         l.character_maximum_length
    FROM information_schema.parameters p
    JOIN information_schema.routines r ON r.specific_schema = p.specific_schema AND r.specific_name = p.specific_name
    LEFT JOIN qsys2.tm_parm_length l ON l.specific_schema = upper(p.specific_schema)
                                    AND l.specific_name = upper(r.routine_name)
                                    AND l.ordinal_position = p.ordinal_position
   WHERE r.routine_type = 'PROCEDURE' AND p.specific_schema !~ '^(pg_|information_schema$)';

-- One row per library, as QSYS2.SYSSCHEMAS lists every schema (each library is one): whether a data library
-- exists, asked by name (SYSTEM_SCHEMA_NAME, the 10-character system name).
CREATE VIEW qsys2.sysschemas AS
  SELECT upper(n.nspname)::varchar(128) AS schema_name, upper(n.nspname)::char(10) AS system_schema_name
    FROM pg_namespace n
   WHERE n.nspname !~ '^(pg_|information_schema$|public$)';
