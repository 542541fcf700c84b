-- The ComputerEase schema (below) and computerease-seed.sql make the sample
-- company of the demo and of the writer tests:
--   cat computerease-schema.sql computerease-seed.sql | sqlite3 ce.db
-- ComputerEase tables as the agent's writers read and write them: every
-- table and column the purchase order, invoice, change order and inventory
-- adjustment writers touch, with the column types ComputerEase uses.
-- Columns the writers do not fill have the defaults ComputerEase gives them.
-- Runs on SQLite, reached through the "sqlite3" driver or the SQLite3 ODBC driver.

-- Counters: the last job-cost / equipment-cost number used (one row each).
CREATE TABLE jcunique (lastused BIGINT NOT NULL);
CREATE TABLE ecunique (lastused BIGINT NOT NULL);

CREATE TABLE vendor (
  vennum VARCHAR(10) NOT NULL PRIMARY KEY,
  name VARCHAR(30) NOT NULL DEFAULT '',
  address1 VARCHAR(30) NOT NULL DEFAULT '',
  address2 VARCHAR(30) NOT NULL DEFAULT '',
  address3 VARCHAR(30) NOT NULL DEFAULT '',
  discpcnt DOUBLE NOT NULL DEFAULT 0,
  retpcnt DOUBLE NOT NULL DEFAULT 0,
  discday INTEGER NOT NULL DEFAULT 0,
  disctype INTEGER NOT NULL DEFAULT 0,
  termsday INTEGER NOT NULL DEFAULT 0,
  terms INTEGER NOT NULL DEFAULT 0,
  acctnum VARCHAR(20) NOT NULL DEFAULT '',
  deptnum VARCHAR(10) NOT NULL DEFAULT ''
);

CREATE TABLE jcjob (
  jobnum VARCHAR(10) NOT NULL PRIMARY KEY,
  name VARCHAR(30) NOT NULL DEFAULT '',
  deptnum VARCHAR(10) NOT NULL DEFAULT ''
);

-- Department accounts per cost type id (type<id>_account).
CREATE TABLE jcdept (
  deptnum VARCHAR(10) NOT NULL PRIMARY KEY,
  name VARCHAR(30) NOT NULL DEFAULT '',
  type1_account VARCHAR(20) NOT NULL DEFAULT '',
  type2_account VARCHAR(20) NOT NULL DEFAULT '',
  type3_account VARCHAR(20) NOT NULL DEFAULT '',
  type4_account VARCHAR(20) NOT NULL DEFAULT '',
  type5_account VARCHAR(20) NOT NULL DEFAULT '',
  type6_account VARCHAR(20) NOT NULL DEFAULT '',
  type7_account VARCHAR(20) NOT NULL DEFAULT '',
  type8_account VARCHAR(20) NOT NULL DEFAULT '',
  type9_account VARCHAR(20) NOT NULL DEFAULT ''
);

CREATE TABLE iclocation (
  locationnum VARCHAR(10) NOT NULL PRIMARY KEY,
  name VARCHAR(30) NOT NULL DEFAULT ''
);

CREATE TABLE icinfo (mainlocation VARCHAR(10) NOT NULL DEFAULT '');

CREATE TABLE jccosttype (
  id INTEGER NOT NULL PRIMARY KEY,
  code VARCHAR(10) NOT NULL,
  description VARCHAR(30) NOT NULL DEFAULT ''
);

CREATE TABLE glinfo (
  retained VARCHAR(20) NOT NULL DEFAULT '',
  prior VARCHAR(20) NOT NULL DEFAULT '',
  format VARCHAR(20) NOT NULL DEFAULT '',
  periods INTEGER NOT NULL DEFAULT 0,
  glperiod INTEGER NOT NULL DEFAULT 0,
  startmonth INTEGER NOT NULL DEFAULT 0,
  startday INTEGER NOT NULL DEFAULT 0,
  suspense VARCHAR(20) NOT NULL DEFAULT '',
  priorperiods INTEGER NOT NULL DEFAULT 0,
  futureperiods INTEGER NOT NULL DEFAULT 0,
  prioryearsw INTEGER NOT NULL DEFAULT 0,
  periodcalc INTEGER NOT NULL DEFAULT 0,
  targetstartmonth INTEGER NOT NULL DEFAULT 0,
  targetstartday INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE taxcode (
  taxnum VARCHAR(10) NOT NULL PRIMARY KEY,
  name VARCHAR(30) NOT NULL DEFAULT '',
  taxrate DOUBLE NOT NULL DEFAULT 0,
  status INTEGER NOT NULL DEFAULT 0,
  alsopay VARCHAR(10) NOT NULL DEFAULT '',
  limittype INTEGER NOT NULL DEFAULT 0,
  "limit" DOUBLE NOT NULL DEFAULT 0,
  limit2 DOUBLE NOT NULL DEFAULT 0,
  taxfreight INTEGER NOT NULL DEFAULT 0
);

-- Purchase order header.
CREATE TABLE icpo (
  serialnum BIGINT NOT NULL,
  ponum VARCHAR(20) NOT NULL,
  vennum VARCHAR(10) NOT NULL DEFAULT '',
  attachid BIGINT NOT NULL DEFAULT 0,
  blurb VARCHAR(2000) NOT NULL DEFAULT '',
  complexdistsw INTEGER NOT NULL DEFAULT 0,
  defaultcatnum VARCHAR(10) NOT NULL DEFAULT '',
  defaultcosttype INTEGER NOT NULL DEFAULT 0,
  defaultjobnum VARCHAR(10) NOT NULL DEFAULT '',
  defaultloc VARCHAR(10) NOT NULL DEFAULT '',
  defaultphasenum VARCHAR(10) NOT NULL DEFAULT '',
  defaulttaxnum VARCHAR(10) NOT NULL DEFAULT '',
  expecteddate DATE,
  notes VARCHAR(255) NOT NULL DEFAULT '',
  outstandingtax DOUBLE NOT NULL DEFAULT 0,
  podate DATE,
  requireddate DATE,
  retentionpcnt DOUBLE NOT NULL DEFAULT 0,
  salestaxcode VARCHAR(10) NOT NULL DEFAULT '',
  shipto1 VARCHAR(30) NOT NULL DEFAULT '',
  shipto2 VARCHAR(30) NOT NULL DEFAULT '',
  shipto3 VARCHAR(30) NOT NULL DEFAULT '',
  shipto4 VARCHAR(30) NOT NULL DEFAULT '',
  total DOUBLE NOT NULL DEFAULT 0,
  totaltax DOUBLE NOT NULL DEFAULT 0,
  unapproved INTEGER NOT NULL DEFAULT 0
);

-- Purchase order lines: exactly these 18 columns in this order (read by position).
CREATE TABLE icpoitem (
  ponum VARCHAR(20) NOT NULL,
  "order" INTEGER NOT NULL DEFAULT 0,
  itemnum VARCHAR(20) NOT NULL DEFAULT '',
  des VARCHAR(255) NOT NULL DEFAULT '',
  venitemnum VARCHAR(20) NOT NULL DEFAULT '',
  outstanding DOUBLE NOT NULL DEFAULT 0,
  received DOUBLE NOT NULL DEFAULT 0,
  unposted DOUBLE NOT NULL DEFAULT 0,
  unitprice DOUBLE NOT NULL DEFAULT 0,
  requireddate DATE,
  lotsw INTEGER NOT NULL DEFAULT 0,
  unitofmeasure VARCHAR(10) NOT NULL DEFAULT '',
  taxable INTEGER NOT NULL DEFAULT 0,
  receiveprice DOUBLE NOT NULL DEFAULT 0,
  receivepricevalid INTEGER NOT NULL DEFAULT 0,
  itemid INTEGER NOT NULL DEFAULT 0,
  parentid INTEGER NOT NULL DEFAULT 0,
  expecteddate DATE
);

-- Purchase order line distributions.
CREATE TABLE icpodist (
  ponum VARCHAR(20) NOT NULL,
  locationnum VARCHAR(10) NOT NULL DEFAULT '',
  jobnum VARCHAR(10) NOT NULL DEFAULT '',
  phasenum VARCHAR(10) NOT NULL DEFAULT '',
  catnum VARCHAR(10) NOT NULL DEFAULT '',
  taxnum VARCHAR(10) NOT NULL DEFAULT '',
  itemid INTEGER NOT NULL DEFAULT 0,
  distid INTEGER NOT NULL DEFAULT 0,
  "order" INTEGER NOT NULL DEFAULT 0,
  costtype INTEGER NOT NULL DEFAULT 0,
  outstanding DOUBLE NOT NULL DEFAULT 0,
  received DOUBLE NOT NULL DEFAULT 0,
  unposted DOUBLE NOT NULL DEFAULT 0,
  jobdetunique BIGINT NOT NULL DEFAULT 0,
  receiptdate DATE,
  outstandingtax DOUBLE NOT NULL DEFAULT 0,
  receivedtax DOUBLE NOT NULL DEFAULT 0
);

-- Job-cost detail; serialnum numbered by the database.
CREATE TABLE jcdetail (
  serialnum INTEGER PRIMARY KEY AUTOINCREMENT,
  jobnum VARCHAR(10) NOT NULL DEFAULT '',
  phasenum VARCHAR(10) NOT NULL DEFAULT '',
  catnum VARCHAR(10) NOT NULL DEFAULT '',
  des1 VARCHAR(255) NOT NULL DEFAULT '',
  des2 VARCHAR(255) NOT NULL DEFAULT '',
  type INTEGER NOT NULL DEFAULT 0,
  subtype INTEGER NOT NULL DEFAULT 0,
  date DATE NOT NULL DEFAULT '0001-01-01',
  dateposted DATE,
  cost DOUBLE NOT NULL DEFAULT 0,
  quantity DOUBLE NOT NULL DEFAULT 0,
  hours DOUBLE NOT NULL DEFAULT 0,
  billat DOUBLE NOT NULL DEFAULT 0,
  taxable DOUBLE NOT NULL DEFAULT 0,
  ponum VARCHAR(20) NOT NULL DEFAULT '',
  invnum VARCHAR(20) NOT NULL DEFAULT '',
  jcunique BIGINT NOT NULL DEFAULT 0,
  glperiod BIGINT NOT NULL DEFAULT 0,
  who VARCHAR(30) NOT NULL DEFAULT '',
  billcycle INTEGER NOT NULL DEFAULT 0,
  usebillqty INTEGER NOT NULL DEFAULT 0,
  billqty DOUBLE NOT NULL DEFAULT 0
);

-- Purchase order history; _tempid numbered by the database.
CREATE TABLE icpohist (
  _tempid INTEGER PRIMARY KEY AUTOINCREMENT,
  ponum VARCHAR(20) NOT NULL DEFAULT '',
  amount DOUBLE NOT NULL DEFAULT 0,
  date DATE,
  des VARCHAR(30) NOT NULL DEFAULT '',
  invnum VARCHAR(20) NOT NULL DEFAULT '',
  type INTEGER NOT NULL DEFAULT 0,
  vennum VARCHAR(10) NOT NULL DEFAULT ''
);

CREATE TABLE icpoattachment (
  serial BIGINT NOT NULL,
  type INTEGER NOT NULL DEFAULT 0,
  ownerkey BIGINT NOT NULL DEFAULT 0,
  folder INTEGER NOT NULL DEFAULT 0,
  path VARCHAR(255) NOT NULL DEFAULT '',
  displayname VARCHAR(255) NOT NULL DEFAULT '',
  directory VARCHAR(255) NOT NULL DEFAULT ''
);

-- Accounts payable voucher header.
CREATE TABLE apvoucher (
  vouchernum BIGINT NOT NULL,
  serialnum BIGINT NOT NULL DEFAULT 0,
  vennum VARCHAR(10) NOT NULL DEFAULT '',
  amount DOUBLE NOT NULL DEFAULT 0,
  des VARCHAR(30) NOT NULL DEFAULT '',
  discacct VARCHAR(20) NOT NULL DEFAULT '',
  discpcnt DOUBLE NOT NULL DEFAULT 0,
  discamt DOUBLE NOT NULL DEFAULT 0,
  disccalcamt DOUBLE NOT NULL DEFAULT 0,
  retacct VARCHAR(20) NOT NULL DEFAULT '',
  retpcnt DOUBLE NOT NULL DEFAULT 0,
  retamt DOUBLE NOT NULL DEFAULT 0,
  jcpostedsw INTEGER NOT NULL DEFAULT 0,
  duedate DATE,
  deptnum VARCHAR(10) NOT NULL DEFAULT '',
  ponum VARCHAR(20) NOT NULL DEFAULT '',
  invnum VARCHAR(20) NOT NULL DEFAULT '',
  ecpostedsw INTEGER NOT NULL DEFAULT 0,
  status INTEGER NOT NULL DEFAULT 0,
  invdate DATE,
  discdate DATE,
  glperiod BIGINT NOT NULL DEFAULT 0,
  venname VARCHAR(30) NOT NULL DEFAULT '',
  venaddress1 VARCHAR(30) NOT NULL DEFAULT '',
  venaddress2 VARCHAR(30) NOT NULL DEFAULT '',
  venaddress3 VARCHAR(30) NOT NULL DEFAULT '',
  userid VARCHAR(20) NOT NULL DEFAULT '',
  memo VARCHAR(255) NOT NULL DEFAULT '',
  entryfrom INTEGER NOT NULL DEFAULT 0,
  poreceiptdate DATE,
  attachid BIGINT NOT NULL DEFAULT 0
);

CREATE TABLE apvoucherdist (
  vouchernum BIGINT NOT NULL,
  sequence INTEGER NOT NULL DEFAULT 0,
  distid INTEGER NOT NULL DEFAULT 0,
  vennum VARCHAR(10) NOT NULL DEFAULT '',
  glacct VARCHAR(20) NOT NULL DEFAULT '',
  jobnum VARCHAR(10) NOT NULL DEFAULT '',
  phasenum VARCHAR(10) NOT NULL DEFAULT '',
  catnum VARCHAR(10) NOT NULL DEFAULT '',
  date DATE,
  voided INTEGER NOT NULL DEFAULT 0,
  taxnum VARCHAR(10) NOT NULL DEFAULT '',
  des VARCHAR(255) NOT NULL DEFAULT '',
  entryfrom INTEGER NOT NULL DEFAULT 0,
  costtype BIGINT NOT NULL DEFAULT 0,
  amount DOUBLE NOT NULL DEFAULT 0,
  quantity DOUBLE NOT NULL DEFAULT 0,
  salestax DOUBLE NOT NULL DEFAULT 0,
  retamt DOUBLE NOT NULL DEFAULT 0,
  discamt DOUBLE NOT NULL DEFAULT 0,
  jcunique BIGINT NOT NULL DEFAULT 0,
  ecunique BIGINT NOT NULL DEFAULT 0,
  poitemid INTEGER NOT NULL DEFAULT 0,
  podistid INTEGER NOT NULL DEFAULT 0,
  isopen INTEGER NOT NULL DEFAULT 0
);

-- Job-cost posting rows of vouchers entered from a PO.
CREATE TABLE appostjc (
  jobnum VARCHAR(10) NOT NULL DEFAULT '',
  phasenum VARCHAR(10) NOT NULL DEFAULT '',
  catnum VARCHAR(10) NOT NULL DEFAULT '',
  des1 VARCHAR(255) NOT NULL DEFAULT '',
  des2 VARCHAR(255) NOT NULL DEFAULT '',
  invnum VARCHAR(20) NOT NULL DEFAULT '',
  costtype BIGINT NOT NULL DEFAULT 0,
  amount DOUBLE NOT NULL DEFAULT 0,
  billat DOUBLE NOT NULL DEFAULT 0,
  date DATE,
  quantity DOUBLE NOT NULL DEFAULT 0,
  jcunique BIGINT NOT NULL DEFAULT 0,
  glperiod BIGINT NOT NULL DEFAULT 0,
  postflag INTEGER NOT NULL DEFAULT 0,
  ponum VARCHAR(20) NOT NULL DEFAULT '',
  hours DOUBLE NOT NULL DEFAULT 0
);

-- PO voucher distributions (serialnum is a text column, written empty).
CREATE TABLE appodist (
  vouchernum BIGINT NOT NULL,
  id INTEGER NOT NULL DEFAULT 0,
  itemid INTEGER NOT NULL DEFAULT 0,
  distid INTEGER NOT NULL DEFAULT 0,
  qty DOUBLE NOT NULL DEFAULT 0,
  price DOUBLE NOT NULL DEFAULT 0,
  tax DOUBLE NOT NULL DEFAULT 0,
  serialnum VARCHAR(20) NOT NULL DEFAULT ''
);

CREATE TABLE apvoucherattachment (
  serial BIGINT NOT NULL,
  type INTEGER NOT NULL DEFAULT 0,
  ownerkey BIGINT NOT NULL DEFAULT 0,
  folder INTEGER NOT NULL DEFAULT 0,
  path VARCHAR(255) NOT NULL DEFAULT '',
  displayname VARCHAR(255) NOT NULL DEFAULT '',
  directory VARCHAR(255) NOT NULL DEFAULT ''
);

-- Inventory items, their stock per location and their history.
CREATE TABLE icitem (
  itemnum VARCHAR(20) NOT NULL PRIMARY KEY,
  des VARCHAR(255) NOT NULL DEFAULT '',
  upcnum VARCHAR(20) NOT NULL DEFAULT '',
  barcode VARCHAR(30) NOT NULL DEFAULT '',
  onhand DOUBLE NOT NULL DEFAULT 0,
  cost DOUBLE NOT NULL DEFAULT 0,
  buyqty_maxdec INTEGER NOT NULL DEFAULT 0,
  price1 DOUBLE NOT NULL DEFAULT 0,
  type INTEGER NOT NULL DEFAULT 0,
  unitofmeasure VARCHAR(10) NOT NULL DEFAULT '',
  billclass INTEGER NOT NULL DEFAULT 0,
  isassembly INTEGER NOT NULL DEFAULT 0,
  onhandvalue DOUBLE NOT NULL DEFAULT 0,
  billphase VARCHAR(10) NOT NULL DEFAULT '',
  billcat VARCHAR(10) NOT NULL DEFAULT '',
  nongl INTEGER NOT NULL DEFAULT 0,
  mincost DOUBLE NOT NULL DEFAULT 0,
  maxcost DOUBLE NOT NULL DEFAULT 0,
  status INTEGER NOT NULL DEFAULT 0,
  lastsaledate DATE
);

CREATE TABLE icstock (
  itemnum VARCHAR(20) NOT NULL,
  locationnum VARCHAR(10) NOT NULL,
  onhand DOUBLE NOT NULL DEFAULT 0,
  lastsaledate DATE
);

CREATE TABLE ichistory (
  serialnum INTEGER PRIMARY KEY AUTOINCREMENT,
  itemnum VARCHAR(20) NOT NULL DEFAULT '',
  locationnum VARCHAR(10) NOT NULL DEFAULT '',
  jobnum VARCHAR(10) NOT NULL DEFAULT '',
  phasenum VARCHAR(10) NOT NULL DEFAULT '',
  catnum VARCHAR(10) NOT NULL DEFAULT '',
  "transaction" INTEGER NOT NULL DEFAULT 0,
  date DATE,
  quantity DOUBLE NOT NULL DEFAULT 0,
  unitcost DOUBLE NOT NULL DEFAULT 0,
  unitprice DOUBLE NOT NULL DEFAULT 0,
  glperiod BIGINT NOT NULL DEFAULT 0,
  posted INTEGER NOT NULL DEFAULT 0,
  costtype BIGINT NOT NULL DEFAULT 0,
  salestax DOUBLE NOT NULL DEFAULT 0,
  extcost DOUBLE NOT NULL DEFAULT 0,
  taxcode VARCHAR(10) NOT NULL DEFAULT '',
  glsource VARCHAR(10) NOT NULL DEFAULT '',
  extcostisvalid INTEGER NOT NULL DEFAULT 0,
  prevonhand DOUBLE NOT NULL DEFAULT 0,
  prevavgcost DOUBLE NOT NULL DEFAULT 0,
  prevonhandvalue DOUBLE NOT NULL DEFAULT 0,
  prevmincost DOUBLE NOT NULL DEFAULT 0,
  prevmaxcost DOUBLE NOT NULL DEFAULT 0,
  newavgcost DOUBLE NOT NULL DEFAULT 0,
  directpaytax DOUBLE NOT NULL DEFAULT 0
);
