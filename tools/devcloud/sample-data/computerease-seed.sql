-- A small ComputerEase company that the writer tests start from.

INSERT INTO jcunique (lastused) VALUES (1000);
INSERT INTO ecunique (lastused) VALUES (1000);

INSERT INTO vendor (vennum, name, address1, address2, address3, discpcnt, retpcnt, discday, disctype, termsday, terms, acctnum, deptnum) VALUES
  ('V100', 'Acme Supply', '1 Main St', 'Suite 2', 'Springfield, IL 62701', 0, 0, 0, 0, 0, 0, '2000', 'AP'),
  ('V200', 'Builders Depot', '9 Yard Rd', '', 'Shelbyville, IL 62565', 2, 10, 10, 1, 30, 1, '2010', 'AP');

INSERT INTO jcdept (deptnum, name, type1_account, type2_account, type3_account, type4_account, type5_account) VALUES
  ('D1', 'Construction', '5100', '5200', '5300', '5400', '5500'),
  ('D2', 'Service', '', '', '', '', '');

INSERT INTO jcjob (jobnum, name, deptnum) VALUES
  ('J100', 'Library Renovation', 'D1'),
  ('J200', 'School Addition', 'D2'),
  ('J300', 'Job Without Department', 'DX');

INSERT INTO iclocation (locationnum, name) VALUES ('MAIN', 'Main Warehouse'), ('WH2', 'Second Warehouse');
INSERT INTO icinfo (mainlocation) VALUES ('MAIN');

INSERT INTO jccosttype (id, code, description) VALUES
  (1, 'L', 'Labor'), (2, 'M', 'Material'), (3, 'S', 'Subcontract'), (4, 'E', 'Equipment'), (5, 'O', 'Other');

-- Current period May 2024; twelve months before the fiscal year start and three after stay open.
INSERT INTO glinfo (retained, prior, format, periods, glperiod, startmonth, startday, suspense, priorperiods, futureperiods,
                    prioryearsw, periodcalc, targetstartmonth, targetstartday)
  VALUES ('3900', '3910', '9999-99', 12, 202405, 1, 1, '9999', 12, 3, 0, 0, 1, 1);

-- ST (6 %) also pays UT (1.5 %, no limit); LT pays CT, which is capped at 500; BT pays DT, a limit type not supported.
INSERT INTO taxcode (taxnum, name, taxrate, status, alsopay, limittype, "limit", limit2, taxfreight) VALUES
  ('ST', 'State Tax', 6, 0, 'UT', 0, 0, 0, 0),
  ('UT', 'Use Tax', 1.5, 0, '', 0, 0, 0, 0),
  ('LT', 'Local Tax', 6, 0, 'CT', 0, 0, 0, 0),
  ('CT', 'County Tax', 2, 0, '', 1, 500, 0, 0),
  ('BT', 'Border Tax', 6, 0, 'DT', 0, 0, 0, 0),
  ('DT', 'District Tax', 1, 0, '', 2, 0, 0, 0),
  ('XT', 'Exempt', 0, 0, '', 0, 0, 0, 0);

-- One earlier voucher so that new vouchers have a number to follow.
INSERT INTO apvoucher (vouchernum, serialnum, vennum, amount, des, invnum, status, invdate, glperiod, venname, entryfrom)
  VALUES (5000, 5000, 'V200', 250, 'Earlier invoice', 'OLD-1', 1, '2024-04-02', 202404, 'Builders Depot', 0);

INSERT INTO icitem (itemnum, des, onhand, cost, buyqty_maxdec, price1, unitofmeasure, onhandvalue, mincost, maxcost, status, lastsaledate) VALUES
  ('PIPE-1', 'Copper pipe', 10, 10, 2, 15, 'FT', 100, 9, 11, 0, '2024-03-01'),
  ('BOLT-1', 'Anchor bolt', 10, 2, 0, 3, 'EA', 20, 2, 2, 0, NULL),
  ('OLD-1', 'Retired item', 5, 4, 0, 6, 'EA', 20, 4, 4, 2, NULL);

INSERT INTO icstock (itemnum, locationnum, onhand, lastsaledate) VALUES
  ('PIPE-1', 'MAIN', 10, '2024-03-01'),
  ('BOLT-1', 'MAIN', 10, NULL),
  ('OLD-1', 'MAIN', 5, NULL);
