-- Demo data of the retail database stand-in. Loaded after schema.sql.
--
-- Scans worth trying (what the kiosk shows with the expressions of expressions.txt,
-- currency RUB, prices of level 001 in store 001, remainders of store 001):
--
--   4600000000015   plain barcode, table sprres_ed  -> 100001   Milk 3.2% fat, 1 l carton      89.90 RUB   37.00 pcs
--   4601000000036   plain barcode, table sprnnbc    -> D'ART-001 Cognac D'Artagnan VSOP, 0.5 l 1890.00 RUB   6.00 pcs
--   4602000000033   plain barcode, table reg006     -> O'NEILL-T T-shirt O'Neill, cotton     1490.00 RUB   7.00 pcs
--   4603000000016   plain barcode, table reg009     -> 400001   Batteries AA alkaline, 4 pcs    299.00 RUB   17.00 pcs
--   4601000000012   plain barcode, table sprnnbc    -> 200001   Toothpaste Mint, 100 ml         159.00 RUB   22.00 pcs
--   4602000000019   plain barcode, table reg006     -> 300001   Pasta spaghetti, 500 g          79.90 RUB    50.00 pcs
--   2212345012349   weighted, template 22КККККМММММС: maincode 12345, quantity 1.234
--                                                   -> 500001   Apples Golden, by weight        184.98 RUB   85.50 kg
--   2200315015005   weighted, same template: maincode 00315 (= 315), quantity 1.5
--                                                   -> 500002   Cheese Rossiysky 50%, by weight 1348.50 RUB  12.35 kg
--   2300042005000   weighted, template 23АААААМММММС: a_code 00042, quantity 0.5
--                                                   -> 500002                                   449.50 RUB   12.35 kg
--   2298765002508   template 22… matches (quantity 0.25) but maincode 98765 is unknown;
--                   the plain barcode query finds it in sprres_ed
--                                                   -> 500003   Bananas, by weight              29.75 RUB    40.20 kg
--   2900000020009   template 29СССССМММММС (no main or article code, quantity 2), then sprres_ed
--                                                   -> 100001                                   179.80 RUB   37.00 pcs
--   4609999999997   unknown code: the defaults of the three fields
--   2299999012349   template matches, maincode 99999 unknown, no barcode row: unknown as well
--
-- More: 4600000000046 / 4600000000053 (two unit barcodes of one product), 4600000000060
-- (no stock items: empty remainder), 4600000000077 (no price: 0.00 RUB), 4600000000084
-- (negative remainder), 4600000000091 (same barcode in sprres_ed and sprnnbc),
-- 4602000000057 (barcode of a product code without a product row: three empty values),
-- GIFT'500 (barcode with an apostrophe, reg009), W00315 and 500315 (templates beginning
-- with a letter and with a digit followed by a placeholder), 2500315000422 (main code and
-- article code together; 2500315000439 has a wrong article code and is unknown).

SET client_encoding = 'UTF8';

INSERT INTO param (param, value) VALUES
    ('cur',   '001'),
    ('firm',  'Demo store'),
    ('sklad', '001');

INSERT INTO sprcur (code, shortname, name) VALUES
    ('001', 'RUB', 'Российский рубль'),
    ('002', 'USD', 'US dollar'),
    ('003', 'EUR', 'Euro');

INSERT INTO sprclev (code, name) VALUES
    ('001', 'Retail'),
    ('002', 'Wholesale');

INSERT INTO sprsklad (code, name) VALUES
    ('001', 'Shop floor'),
    ('002', 'Warehouse');

INSERT INTO spredn (code, name, bctemplate) VALUES
    ('001', 'Scale label: scale code and weight',    '22КККККМММММС'),
    ('002', 'Scale label: article code and weight',  '23АААААМММММС'),
    ('003', 'Scale label: scale code and article',   '25КККККАААААС'),
    ('004', 'Multipack: quantity only',              '29СССССМММММС'),
    ('005', 'Shelf label',                           'WККККК'),
    ('006', 'Short scale code',                      '5ККККК'),
    ('007', 'Disabled template',                     ''),
    ('008', 'Template not set',                      NULL);

INSERT INTO sprres (code, name, fullname, maincode, a_code, ed, grp) VALUES
    ('100001', 'Milk 3.2%',            'Milk 3.2% fat, 1 l carton',           NULL,    NULL,    'pcs', 'Dairy'),
    ('100002', 'Хлеб Бородинский',     'Хлеб Бородинский нарезной, 400 г',    NULL,    NULL,    'pcs', 'Bakery'),
    ('100003', 'Butter 82.5%',         'Butter 82.5% fat, 180 g',             NULL,    NULL,    'pcs', 'Dairy'),
    ('100004', 'Orange juice',         'Orange juice 100%, 1 l',              NULL,    NULL,    'pcs', 'Drinks'),
    ('100005', 'Sparkling water',      'Sparkling mineral water, 0.5 l',      NULL,    NULL,    'pcs', 'Drinks'),
    ('100006', 'Chocolate bar',        'Dark chocolate 70%, 90 g',            NULL,    NULL,    'pcs', 'Sweets'),
    ('100007', 'Сыр Гауда',            'Сыр Гауда 45%, нарезка, 250 г',       NULL,    NULL,    'pcs', 'Dairy'),
    ('100008', 'Eggs C1',              'Eggs C1, 10 pcs',                     NULL,    NULL,    'pack', 'Dairy'),
    ('100009', 'Black tea',            'Black tea, 100 bags',                 NULL,    NULL,    'pcs', 'Grocery'),
    ('100010', 'Coffee beans',         'Coffee beans Arabica, 1 kg',          NULL,    NULL,    'pcs', 'Grocery'),
    ('100011', 'Olive oil',            'Olive oil extra virgin, 0.5 l',       NULL,    NULL,    'pcs', 'Grocery'),
    ('200001', 'Toothpaste',           'Toothpaste Mint, 100 ml',             NULL,    NULL,    'pcs', 'Household'),
    ('200002', 'Shampoo',              'Shampoo for all hair types, 400 ml',  NULL,    NULL,    'pcs', 'Household'),
    ('D''ART-001', 'Cognac D''Artagnan', 'Cognac D''Artagnan VSOP, 0.5 l',    NULL,    NULL,    'pcs', 'Drinks'),
    ('200004', 'Dish soap',            'Dish soap Lemon, 500 ml',             NULL,    NULL,    'pcs', 'Household'),
    ('200005', 'Paper towels',         'Paper towels, 2 rolls',               NULL,    NULL,    'pack', 'Household'),
    ('200006', 'Soap',                 '',                                    NULL,    NULL,    'pcs', 'Household'),
    ('300001', 'Spaghetti',            'Pasta spaghetti, 500 g',              NULL,    NULL,    'pcs', 'Grocery'),
    ('300002', 'Rice',                 'Rice long grain, 900 g',              NULL,    NULL,    'pcs', 'Grocery'),
    ('O''NEILL-T', 'T-shirt O''Neill', 'T-shirt O''Neill, cotton',            NULL,    NULL,    'pcs', 'Clothes'),
    ('300004', 'Гречка',               'Гречка ядрица, 800 г',                NULL,    NULL,    'pcs', 'Grocery'),
    ('400001', 'Batteries AA',         'Batteries AA alkaline, 4 pcs',        NULL,    NULL,    'pcs', 'Electrics'),
    ('400002', 'LED bulb',             'LED bulb E27, 10 W',                  NULL,    NULL,    'pcs', 'Electrics'),
    ('400003', 'Notebook',             'Notebook A5, 48 sheets',              NULL,    NULL,    'pcs', 'Stationery'),
    ('400004', 'Umbrella',             'Umbrella, folding',                   NULL,    NULL,    'pcs', 'Clothes'),
    ('400005', 'Gift card',            'Gift card 500',                       NULL,    NULL,    'pcs', 'Services'),
    ('500001', 'Apples Golden',        'Apples Golden, by weight',            '12345', NULL,    'kg',  'Fruit'),
    ('500002', 'Cheese Rossiysky',     'Cheese Rossiysky 50%, by weight',     '00315', '00042', 'kg',  'Dairy'),
    ('500003', 'Bananas',              'Bananas, by weight',                  '777',   NULL,    'kg',  'Fruit'),
    ('500004', 'Сельдь',               'Сельдь слабосолёная, весовая',        '11111', 'F-11',  'kg',  'Fish'),
    ('500005', 'Walnuts',              'Walnuts, by weight',                  'N/A',   NULL,    'kg',  'Fruit');

-- Unit barcodes: piece, box and the multipack label of 100001.
INSERT INTO sprres_ed (code, ed, koef, barcode) VALUES
    ('100001', 'pcs',  1,  '4600000000015'),
    ('100001', 'pack', 2,  '2900000020009'),
    ('100002', 'pcs',  1,  '4600000000022'),
    ('100003', 'pcs',  1,  '4600000000039'),
    ('100004', 'pcs',  1,  '4600000000046'),
    ('100004', 'box',  12, '4600000000053'),
    ('100005', 'pcs',  1,  '4600000000060'),
    ('100006', 'pcs',  1,  '4600000000077'),
    ('100007', 'pcs',  1,  '4600000000084'),
    ('100008', 'pack', 1,  '4600000000091'),
    ('100009', 'pcs',  1,  '4600000000107'),
    ('100010', 'pcs',  1,  '4600000000114'),
    ('100011', 'pcs',  1,  '4600000000121'),
    ('500003', 'kg',   1,  '2298765002508');

INSERT INTO sprnnbc (nn, bc) VALUES
    ('200001',    '4601000000012'),
    ('200002',    '4601000000029'),
    ('D''ART-001', '4601000000036'),
    ('200004',    '4601000000043'),
    ('200005',    '4601000000050'),
    ('200006',    '4601000000067'),
    ('100008',    '4600000000091');

INSERT INTO reg006 (nn, bc, docno, dt) VALUES
    ('300001',    '4602000000019', 'IN-0001', '2024-02-01'),
    ('300002',    '4602000000026', 'IN-0001', '2024-02-01'),
    ('O''NEILL-T', '4602000000033', 'IN-0002', '2024-03-15'),
    ('300004',    '4602000000040', 'IN-0003', '2024-04-10'),
    ('GHOST-01',  '4602000000057', 'IN-0004', '2024-05-20');

INSERT INTO reg009 (nn, bc, supplier) VALUES
    ('400001', '4603000000016', 'Power Ltd'),
    ('400002', '4603000000023', 'Light Ltd'),
    ('400003', '4603000000030', 'Paper Ltd'),
    ('400004', '4603000000047', 'Rain Ltd'),
    ('400005', '4603000000054', 'Demo store'),
    ('400005', 'GIFT''500',     'Demo store');

-- Prices of level 001 (retail). 100003 has a price of store 001 below the all-stores price;
-- 100004 changed its price once and has a change announced for the far future;
-- 100006 has a wholesale price only, so its retail price is 0.
INSERT INTO clev_cena (code, clev, sklad, dt, cena) VALUES
    ('100001', '001', '',    '2024-01-01', 89.90),
    ('100002', '001', '',    '2024-01-01', 54.50),
    ('100003', '001', '',    '2024-01-01', 209.00),
    ('100003', '001', '001', '2024-01-01', 199.00),
    ('100004', '001', '',    '2020-01-01', 129.00),
    ('100004', '001', '',    '2024-01-01', 139.00),
    ('100004', '001', '',    '2099-01-01', 999.00),
    ('100005', '001', '',    '2024-01-01', 45.00),
    ('100006', '002', '',    '2024-01-01', 79.00),
    ('100007', '001', '',    '2024-01-01', 319.99),
    ('100008', '001', '',    '2024-01-01', 119.90),
    ('100009', '001', '',    '2024-01-01', 249.00),
    ('100010', '001', '',    '2024-01-01', 1299.00),
    ('100011', '001', '',    '2024-01-01', 749.50),
    ('200001', '001', '',    '2024-01-01', 159.00),
    ('200002', '001', '',    '2024-01-01', 389.00),
    ('D''ART-001', '001', '', '2024-01-01', 1890.00),
    ('200004', '001', '',    '2024-01-01', 99.90),
    ('200005', '001', '',    '2024-01-01', 129.00),
    ('200006', '001', '',    '2024-01-01', 49.90),
    ('300001', '001', '',    '2024-01-01', 79.90),
    ('300002', '001', '',    '2024-01-01', 119.00),
    ('O''NEILL-T', '001', '', '2024-01-01', 1490.00),
    ('300004', '001', '',    '2024-01-01', 109.00),
    ('400001', '001', '',    '2024-01-01', 299.00),
    ('400002', '001', '',    '2024-01-01', 189.00),
    ('400003', '001', '',    '2024-01-01', 59.00),
    ('400004', '001', '',    '2024-01-01', 990.00),
    ('400005', '001', '',    '2024-01-01', 500.00),
    ('500001', '001', '',    '2024-01-01', 149.90),
    ('500002', '001', '',    '2024-01-01', 899.00),
    ('500003', '001', '',    '2024-01-01', 119.00),
    ('500004', '001', '',    '2024-01-01', 459.90),
    ('500005', '001', '',    '2024-01-01', 1150.00);

-- Stock items. Items with a subcode count towards the product they point to.
-- 100005 has no stock item at all.
INSERT INTO sprnn (nn, subcode, name) VALUES
    ('100001',        NULL,        'Milk 3.2%'),
    ('100001-B2',     '100001',    'Milk 3.2%, batch 2'),
    ('100002',        NULL,        'Хлеб Бородинский'),
    ('100003',        NULL,        'Butter 82.5%'),
    ('100004',        NULL,        'Orange juice'),
    ('100006',        NULL,        'Chocolate bar'),
    ('100007',        NULL,        'Сыр Гауда'),
    ('100008',        NULL,        'Eggs C1'),
    ('100009',        NULL,        'Black tea'),
    ('100010',        NULL,        'Coffee beans'),
    ('100011',        NULL,        'Olive oil'),
    ('100011-PROMO',  '100011',    'Olive oil, promo pack'),
    ('200001',        NULL,        'Toothpaste'),
    ('200002',        NULL,        'Shampoo'),
    ('D''ART-001',    NULL,        'Cognac D''Artagnan'),
    ('200004',        NULL,        'Dish soap'),
    ('200005',        NULL,        'Paper towels'),
    ('200006',        NULL,        'Soap'),
    ('300001',        NULL,        'Spaghetti'),
    ('300002',        NULL,        'Rice'),
    ('O''NEILL-T',    NULL,        'T-shirt O''Neill'),
    ('O''NEILL-T-M',  'O''NEILL-T', 'T-shirt O''Neill, size M'),
    ('O''NEILL-T-L',  'O''NEILL-T', 'T-shirt O''Neill, size L'),
    ('300004',        NULL,        'Гречка'),
    ('400001',        NULL,        'Batteries AA'),
    ('400002',        NULL,        'LED bulb'),
    ('400003',        NULL,        'Notebook'),
    ('400004',        NULL,        'Umbrella'),
    ('400005',        NULL,        'Gift card'),
    ('500001',        NULL,        'Apples Golden'),
    ('500002',        NULL,        'Cheese Rossiysky'),
    ('500003',        NULL,        'Bananas'),
    ('500004',        NULL,        'Сельдь'),
    ('500005',        NULL,        'Walnuts');

-- Stock moves: receipts positive, sales negative. Store 002 is the warehouse and does not
-- count towards the shop floor's remainders.
INSERT INTO sklmove (nn, sklad, dt, qty) VALUES
    ('100001',       '001', '2024-06-01',  24),
    ('100001',       '001', '2024-06-02',  12),
    ('100001',       '001', '2024-06-03',  -5),
    ('100001-B2',    '001', '2024-06-04',   6),
    ('100001',       '002', '2024-06-01', 200),
    ('100002',       '001', '2024-06-01',  18),
    ('100003',       '001', '2024-06-01',   7),
    ('100004',       '001', '2024-06-01',  40),
    ('100006',       '001', '2024-06-01',  12),
    ('100007',       '001', '2024-06-01',   3),
    ('100007',       '001', '2024-06-02',  -5),
    ('100008',       '001', '2024-06-01',  30),
    ('100008',       '002', '2024-06-01', 100),
    ('100009',       '001', '2024-06-01',  15),
    ('100010',       '001', '2024-06-01',   4),
    ('100011',       '001', '2024-06-01',   3),
    ('100011-PROMO', '001', '2024-06-01',   2),
    ('200001',       '001', '2024-06-01',  22),
    ('200002',       '001', '2024-06-01',   9),
    ('D''ART-001',   '001', '2024-06-01',   6),
    ('200004',       '001', '2024-06-01',  14),
    ('200005',       '001', '2024-06-01',  25),
    ('200006',       '001', '2024-06-01',  40),
    ('300001',       '001', '2024-06-01',  50),
    ('300002',       '001', '2024-06-01',  33),
    ('O''NEILL-T-M', '001', '2024-06-01',   3),
    ('O''NEILL-T-L', '001', '2024-06-01',   4),
    ('300004',       '001', '2024-06-01',  21),
    ('400001',       '001', '2024-06-01',  17),
    ('400002',       '001', '2024-06-01',  11),
    ('400003',       '001', '2024-06-01',  60),
    ('400004',       '001', '2024-06-01',   3),
    ('400005',       '001', '2024-06-01', 100),
    ('500001',       '001', '2024-06-01',  90.250),
    ('500001',       '001', '2024-06-02',  -4.750),
    ('500002',       '001', '2024-06-01',  12.350),
    ('500003',       '001', '2024-06-01',  40.200),
    ('500004',       '001', '2024-06-01',   7.500),
    ('500005',       '001', '2024-06-01',   2.000);
