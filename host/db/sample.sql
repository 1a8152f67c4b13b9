-- Sample data of the simulated host: a feed mill's customers, drugs, invoices and workbook definitions,
-- the other libraries that the library list must offer or refuse, and the grants of the host users.

-- Libraries that only test the data-library rule: U4CONST exists in all of them, so the rule alone decides.
-- CODATAX is offered; XCODATA1 (8 characters), DATACO1 (DATA at position 1) and COUDAT1 (no DATA) are not.
DO $$
DECLARE l text;
BEGIN
  FOREACH l IN ARRAY ARRAY['codatax', 'xcodata1', 'dataco1', 'coudat1'] LOOP
    EXECUTE format('CREATE SCHEMA %I', l);
    EXECUTE format('CREATE TABLE %I.U4CONST (CNKEY CHAR(10) NOT NULL PRIMARY KEY, CNVALUE CHAR(50) NOT NULL)', l);
    EXECUTE format('INSERT INTO %I.U4CONST VALUES (''COMPANY'', ''Test library %s'')', l, upper(l));
  END LOOP;
END $$;
-- A library that follows the naming rule but holds no U4CONST: never listed
CREATE SCHEMA COXDATA;
CREATE TABLE COXDATA.UFPDRUGS (DGITEM CHAR(15) NOT NULL, DGANAM CHAR(30) NOT NULL);
INSERT INTO COXDATA.UFPDRUGS VALUES ('TYLAN40', 'Tylan 40 (archive)');
CREATE TABLE QGPL.QAUOOPT (OPTION CHAR(80));

------------------------------------------------------------------------------------------------------------
-- COUDATA: the company's data library
INSERT INTO COUDATA.U4CONST VALUES
  ('COMPANY', 'Tillmark Feeds Cooperative'),
  ('MILLS', '1 Millbrook, 2 Cedar Falls');

INSERT INTO COUDATA.U4CSTMR VALUES
  (1001, 'HILLCREST', 'Hillcrest Hog Farm', '4410 County Road 12', 'Millbrook', 'IA', '50601'),
  (1002, 'MAPLEVIEW', 'Maple View Swine LLC', '88 Orchard Lane', 'Cedar Falls', 'IA', '50613'),
  (1003, 'PRAIRIE', 'Prairie Wind Turkeys', 'RR 2 Box 71', 'Hampton', 'IA', '50441'),
  (1004, 'OAKRIDGE', 'Oak Ridge Cattle Co', '1200 Ridge Road', 'Waverly', 'IA', '50677'),
  (1005, 'CEDARBEND', 'Cedar Bend Farms', '305 River Street', 'Janesville', 'IA', '50647'),
  (1006, 'NORTHFLD', 'Northfield Dairy (no invoices)', '17 North Street', 'Dike', 'IA', '50624');

INSERT INTO COUDATA.UFLOCN VALUES
  (1, 'Tillmark Feeds - Millbrook Mill'),
  (2, 'Tillmark Feeds - Cedar Falls Mill'),
  (9, ' ');   -- a location without a name: LOCNAME fails for it

-- Drug master. Rates are zero-padded text so that their order is their size. TYLAN40 has two rates.
INSERT INTO COUDATA.UFPDRUGS (DGITEM, DGANML, DGANAM, DGCNAM, DGDOSE, DGLBS, DGRATE, DGWDRW, DGWARN, DGBK1, DGDGTMP, DGUNITS, DGUNIT2) VALUES
  ('TYLAN40', 'SWINE', 'Tylan 40', 'tylosin phosphate', '40 g/ton', 40, '0040', 0,
   'Feed continuously as the sole ration for 21 days', 'Tylosin 40 g/lb premix', '/rxbook/templates/COUDATA/TYLAN.xlsx', 'G/TON', 0.5),
  ('TYLAN40', 'SWINE', 'Tylan 40', 'tylosin phosphate', '100 g/ton', 100, '0100', 0,
   'Feed for 21 days, then 40 g/ton', 'Tylosin 40 g/lb premix', '/rxbook/templates/COUDATA/TYLAN.xlsx', 'G/TON', 1.25),
  ('AUREO50', 'SWINE', 'Aureomycin 50', 'chlortetracycline', '400 g/ton', 400, '0400', 5,
   'Withdraw 5 days before slaughter', 'Chlortetracycline 50 g/lb', '/rxbook/templates/COUDATA/AUREOMYCIN.xls', 'G/TON', 8),
  -- the definition is "/rxbook/templates/COUDATA/DENAGARD.xls": this path differs only in case and surrounding blanks
  ('DENAGARD10', 'SWINE', 'Denagard 10', 'tiamulin hydrogen fumarate', '35 g/ton', 35, '0035', 2,
   'Withdraw 2 days before slaughter', 'Tiamulin 10 g/lb', '  /RXBOOK/templates/coudata/denagard.XLS ', 'G/TON', 3.5),
  ('BMD50', 'POULTRY', 'BMD 50', 'bacitracin MD', '50 g/ton', 50, '0050', 0,
   'Not for laying hens', 'Bacitracin MD 50 g/lb', '../../rxbook/templates/COUDATA/BMD.xlsx', 'G/TON', 1),
  -- no workbook template: lines with it are not printed
  ('LINCOMIX20', 'SWINE', 'Lincomix 20', 'lincomycin', '40 g/ton', 40, '0040', 6,
   'Withdraw 6 days before slaughter', 'Lincomycin 20 g/lb', ' ', 'G/TON', 2);

INSERT INTO COUDATA.UFBBCMB VALUES
  ('AUREO50', 'TYLAN40', '/rxbook/templates/COUDATA/AUREO_TYLAN.xlsx', 'Aureomycin with Tylan'),
  -- the host names the pair but has no combined template for it
  ('AUREO50', 'BMD50', ' ', 'Aureomycin with BMD (no form)');

-- Workbook definitions; the templates on the host's FTP server have this layout. Templates are stream files
-- outside QSYS.LIB, named by absolute path; BMD's path is relative to the library folder /QSYS.LIB/COUDATA.LIB
-- and leads out of it, as older definitions were written.
INSERT INTO COUDATA.UFBBDEF VALUES
  ('/rxbook/templates/COUDATA/TYLAN.xlsx',       'B 4', 'B,5', 'F 4', 'F-  5', 'B 8', 'B 9', 'B 10', 'B,011', 'F 8', 'F 9', 'F 10', 'F 11', 'B 13'),
  ('/rxbook/templates/COUDATA/AUREOMYCIN.xls',   'B 4', 'B,5', 'F 4', 'F-  5', 'B 8', 'B 9', 'B 10', 'B,011', 'F 8', 'F 9', 'F 10', 'F 11', 'B 13'),
  ('/rxbook/templates/COUDATA/AUREO_TYLAN.xlsx', 'B 4', 'B,5', 'F 4', 'F-  5', 'B 8', 'B 9', 'B 10', 'B,011', 'F 8', 'F 9', 'F 10', 'F 11', 'B 13'),
  ('/rxbook/templates/COUDATA/DENAGARD.xls',     'B 4', 'B,5', 'F 4', 'F-  5', 'B 8', 'B 9', 'B 10', 'B,011', 'F 8', 'F 9', 'F 10', 'F 11', 'B 13'),
  ('../../rxbook/templates/COUDATA/BMD.xlsx',    'B 4', 'B,5', 'F 4', 'F-  5', 'B 8', 'B 9', ' ',    'B,011', ' ',   'F 9', 'F 10', 'F 11', 'B 13');

INSERT INTO COUDATA.UFVFDLIC VALUES
  (1001, 'VFD-26-0412', '2027-06-30', 'Dr. Anne Kessler DVM'),
  (1002, 'VFD-26-0733', '2027-03-31', 'Dr. Tom Reyes DVM');

-- Invoice headers (HFCNO, HFINV, HFLC, HFDATE, names, scale weight, load size)
INSERT INTO COUDATA.UFHFTRN (HFCNO, HFINV, HFLC, HFDATE, HFCSNM, HFADDR, HFFLOC, HFFEDN, HFSCWT, HFBHSZ, HFLDSZ, HFUSID, HFPSDT, "HFLOT#") VALUES
  -- one drug line
  (1001, 50101, 1, '2026-12-01', 'Hillcrest Hog Farm', '4410 County Road 12', 'Bin 3', 'Grower 18% w/ Tylan', 4000, 2000, 2, 'RXCLERK', '2026-12-01', 'L26335-01'),
  -- three drug lines, no combination; no scale weight, so the total is 3 loads x 2000 lb
  (1001, 50102, 1, '2026-12-02', 'Hillcrest Hog Farm', '4410 County Road 12', 'Bin 1', 'Finisher 16% medicated', 0, 2000, 3, 'RXCLERK', '2026-12-02', 'L26336-04'),
  -- Aureomycin and Tylan on one combined form, plus a Denagard line
  (1002, 50201, 2, '2026-12-03', 'Maple View Swine LLC', '88 Orchard Lane', 'Bin 7', 'Nursery 20% w/ Aureo-Tylan', 6000.5, 2000, 3, 'RXCLERK', '2026-12-03', 'L26337-02'),
  -- only a drug without a template
  (1003, 50301, 1, '2026-12-04', 'Prairie Wind Turkeys', 'RR 2 Box 71', 'Bin 2', 'Turkey Starter w/ Lincomix', 3000, 1500, 2, 'RXCLERK', '2026-12-04', 'L26338-01'),
  -- a pair the host names without a combined template
  (1003, 50302, 2, '2026-12-05', 'Prairie Wind Turkeys', 'RR 2 Box 71', 'Bin 4', 'Turkey Grower w/ Aureo-BMD', 5000, 2500, 2, 'RXCLERK', '2026-12-05', 'L26339-03'),
  -- no medicated line at all: the customer is listed, its invoice list stays empty
  (1004, 50401, 1, '2026-12-04', 'Oak Ridge Cattle Co', '1200 Ridge Road', 'Bunk', 'Soybean meal 48%', 8000, 4000, 2, 'RXCLERK', '2026-12-04', 'L26338-07'),
  -- at the location without a name, with a licence the host does not know: both lookups fail
  (1005, 50501, 9, '2026-12-07', 'Cedar Bend Farms', '305 River Street', 'Bin 1', 'Grower 18% w/ Tylan', 2000, 2000, 1, 'RXCLERK', '2026-12-07', 'L26341-01');

INSERT INTO COUDATA.UFDFTRN (DFCNO, DFINV, DFLC, DFDATE, DFSEQ, DFITEM, DFDESC, DFQTY, DFTQTY, DFUPR, DFAMT, DFURAT, "DFLIC#", DFCAT, DFLOTCD) VALUES
  (1001, 50101, 1, '2026-12-01', 1, 'TYLAN40',    'Tylan 40 premix',          2.00, 4000, 6.25, 12.50, '0040', 'VFD-26-0412', 'MED', 'TY2611A'),
  (1001, 50101, 1, '2026-12-01', 2, 'CORN',       'Ground corn',              3200, 3200, 0.09, 288.00, ' ', ' ', 'ING', ' '),
  (1001, 50102, 1, '2026-12-02', 1, 'TYLAN40',    'Tylan 40 premix',          5.00, 6000, 6.25, 31.25, '0100', ' ', 'MED', 'TY2611A'),
  (1001, 50102, 1, '2026-12-02', 2, 'DENAGARD10', 'Denagard 10 premix',       10.5, 6000, 4.10, 43.05, '0035', ' ', 'MED', 'DN2610C'),
  (1001, 50102, 1, '2026-12-02', 3, 'BMD50',      'BMD 50 premix',            6.00, 6000, 3.80, 22.80, '0050', ' ', 'MED', 'BM2609B'),
  (1002, 50201, 2, '2026-12-03', 1, 'AUREO50',    'Aureomycin 50 premix',     48.0, 6000, 2.95, 141.60, '0400', 'VFD-26-0733', 'MED', 'AU2612D'),
  (1002, 50201, 2, '2026-12-03', 2, 'TYLAN40',    'Tylan 40 premix',          6.00, 6000, 6.25, 37.50, '0100', 'VFD-26-0733', 'MED', 'TY2611A'),
  (1002, 50201, 2, '2026-12-03', 3, 'DENAGARD10', 'Denagard 10 premix',       10.5, 6000, 4.10, 43.05, '0035', ' ', 'MED', 'DN2610C'),
  (1003, 50301, 1, '2026-12-04', 1, 'LINCOMIX20', 'Lincomix 20 premix',       6.00, 3000, 5.40, 32.40, '0040', ' ', 'MED', 'LX2608A'),
  (1003, 50302, 2, '2026-12-05', 1, 'AUREO50',    'Aureomycin 50 premix',     40.0, 5000, 2.95, 118.00, '0400', ' ', 'MED', 'AU2612D'),
  (1003, 50302, 2, '2026-12-05', 2, 'BMD50',      'BMD 50 premix',            5.00, 5000, 3.80, 19.00, '0050', ' ', 'MED', 'BM2609B'),
  (1004, 50401, 1, '2026-12-04', 1, 'SOYMEAL48',  'Soybean meal 48%',         8000, 8000, 0.21, 1680.00, ' ', ' ', 'ING', ' '),
  (1005, 50501, 9, '2026-12-07', 1, 'TYLAN40',    'Tylan 40 premix',          1.00, 2000, 6.25, 6.25, '0040', 'VFD-99-0000', 'MED', 'TY2611A');

------------------------------------------------------------------------------------------------------------
-- CO8DATA: a second data library with its own small data set
INSERT INTO CO8DATA.U4CONST VALUES ('COMPANY', 'Tillmark Feeds West');
INSERT INTO CO8DATA.U4CSTMR VALUES (2001, 'WESTFIELD', 'Westfield Poultry', '9 Mill Road', 'Osage', 'IA', '50461');
INSERT INTO CO8DATA.UFLOCN VALUES (8, 'Tillmark Feeds - Osage Mill');
-- The same forms as COUDATA's, in the company's own template folder.
INSERT INTO CO8DATA.UFPDRUGS (DGITEM, DGANML, DGANAM, DGCNAM, DGLBS, DGRATE, DGBK1, DGDGTMP, DGUNIT2)
  SELECT DGITEM, DGANML, DGANAM, DGCNAM, DGLBS, DGRATE, DGBK1, regexp_replace(DGDGTMP, 'coudata', 'CO8DATA', 'i'), DGUNIT2
    FROM COUDATA.UFPDRUGS;
INSERT INTO CO8DATA.UFBBDEF SELECT * FROM COUDATA.UFBBDEF;
UPDATE CO8DATA.UFBBDEF SET BBPATH = replace(BBPATH, '/COUDATA/', '/CO8DATA/');
INSERT INTO CO8DATA.UFBBCMB SELECT * FROM COUDATA.UFBBCMB;
UPDATE CO8DATA.UFBBCMB SET BCPATH = replace(BCPATH, '/COUDATA/', '/CO8DATA/');
INSERT INTO CO8DATA.UFHFTRN (HFCNO, HFINV, HFLC, HFDATE, HFCSNM, HFFEDN, HFSCWT, HFLDSZ) VALUES
  (2001, 80101, 8, '2026-12-08', 'Westfield Poultry', 'Broiler Grower w/ BMD', 3000, 2);
INSERT INTO CO8DATA.UFDFTRN (DFCNO, DFINV, DFLC, DFDATE, DFSEQ, DFITEM, DFDESC, DFQTY, DFTQTY, DFURAT) VALUES
  (2001, 80101, 8, '2026-12-08', 1, 'BMD50', 'BMD 50 premix', 3.00, 3000, '0050');

------------------------------------------------------------------------------------------------------------
-- Invoice keys of the samples (7-digit customer, 7-digit invoice, 5-digit location, yyyymmdd), for the facts
CREATE TABLE qsys2.sample_invoice (label text PRIMARY KEY, library text NOT NULL, invoice_key char(27) NOT NULL);
INSERT INTO qsys2.sample_invoice
  SELECT v.label, v.lib, lpad(h.HFCNO::text, 7, '0') || lpad(h.HFINV::text, 7, '0') || lpad(h.HFLC::text, 5, '0') || to_char(h.HFDATE, 'YYYYMMDD')
    FROM (VALUES ('SINGLE', 'COUDATA', 50101), ('THREE', 'COUDATA', 50102), ('COMBO', 'COUDATA', 50201),
                 ('NOTEMPLATE', 'COUDATA', 50301), ('COMBO_NOPATH', 'COUDATA', 50302), ('NOMEDS', 'COUDATA', 50401),
                 ('HOSTFAIL', 'COUDATA', 50501)) AS v(label, lib, inv)
    JOIN COUDATA.UFHFTRN h ON h.HFINV = v.inv
  UNION ALL
  SELECT 'CO8_SINGLE', 'CO8DATA', lpad(h.HFCNO::text, 7, '0') || lpad(h.HFINV::text, 7, '0') || lpad(h.HFLC::text, 5, '0') || to_char(h.HFDATE, 'YYYYMMDD')
    FROM CO8DATA.UFHFTRN h WHERE h.HFINV = 80101;

------------------------------------------------------------------------------------------------------------
-- The host users may use every library and service
DO $$
DECLARE s text;
BEGIN
  FOR s IN SELECT nspname FROM pg_namespace WHERE nspname !~ '^(pg_|information_schema$|public$)' LOOP
    EXECUTE format('GRANT USAGE ON SCHEMA %I TO rxhost_users', s);
    EXECUTE format('GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA %I TO rxhost_users', s);
    EXECUTE format('GRANT USAGE, SELECT, UPDATE ON ALL SEQUENCES IN SCHEMA %I TO rxhost_users', s);
    EXECUTE format('GRANT EXECUTE ON ALL ROUTINES IN SCHEMA %I TO rxhost_users', s);
  END LOOP;
END $$;
GRANT CONNECT, TEMPORARY ON DATABASE rxhost TO rxhost_users;
