-- Retail database stand-in: the tables and functions that the kiosk's statements read,
-- in PostgreSQL dialect. Every code and barcode column is text, so the statements'
-- quoted literals compare as strings exactly as written.
--
-- Loaded by scripts/retaildb into a fresh UTF-8 database, before demo.sql.

SET client_encoding = 'UTF8';
SET client_min_messages = warning;

-- Products. maincode is the scale code read from weighted-goods labels (compared through
-- dbo.fn_chartoint), a_code the article code; ed is the unit shown after the remainder.
CREATE TABLE sprres (
    code      text PRIMARY KEY,
    name      text NOT NULL,
    fullname  text,
    maincode  text,
    a_code    text,
    ed        text NOT NULL DEFAULT 'pcs',
    grp       text
);
CREATE INDEX sprres_a_code ON sprres (a_code);

-- Barcode templates. Placeholders are Cyrillic capitals: А article code, К main code,
-- М quantity in thousandths, С ignored; every other character must match as it stands.
CREATE TABLE spredn (
    code        text PRIMARY KEY,
    name        text,
    bctemplate  text
);

-- Barcodes of a product's units (a product may have several, e.g. piece and box).
CREATE TABLE sprres_ed (
    code     text NOT NULL REFERENCES sprres (code),
    ed       text NOT NULL DEFAULT 'pcs',
    koef     numeric(12,3) NOT NULL DEFAULT 1,
    barcode  text NOT NULL
);
CREATE INDEX sprres_ed_barcode ON sprres_ed (barcode);

-- Additional barcodes of a product. No foreign key: barcodes may outlive their product.
CREATE TABLE sprnnbc (
    nn  text NOT NULL,
    bc  text NOT NULL
);
CREATE INDEX sprnnbc_bc ON sprnnbc (bc);

-- Barcodes registered by incoming goods documents.
CREATE TABLE reg006 (
    nn     text NOT NULL,
    bc     text NOT NULL,
    docno  text,
    dt     date
);
CREATE INDEX reg006_bc ON reg006 (bc);

-- Barcodes of the suppliers' catalogues.
CREATE TABLE reg009 (
    nn        text NOT NULL,
    bc        text NOT NULL,
    supplier  text
);
CREATE INDEX reg009_bc ON reg009 (bc);

-- Stock items. An item belongs to a product when its nn or its subcode is the product's code
-- (a product's own item, and items such as batches or sizes that point to it by subcode).
CREATE TABLE sprnn (
    nn       text PRIMARY KEY,
    subcode  text,
    name     text
);
CREATE INDEX sprnn_subcode ON sprnn (subcode);

-- Currencies, and the settings table whose 'cur' row names the store's currency code.
CREATE TABLE sprcur (
    code       text PRIMARY KEY,
    shortname  text NOT NULL,
    name       text
);

CREATE TABLE param (
    param  text PRIMARY KEY,
    value  text
);

-- Price levels and the price list: a product's price on a level, optionally for one store
-- (sklad '' applies to every store), valid from dt on.
CREATE TABLE sprclev (
    code  text PRIMARY KEY,
    name  text NOT NULL
);

CREATE TABLE clev_cena (
    code   text NOT NULL,
    clev   text NOT NULL REFERENCES sprclev (code),
    sklad  text NOT NULL DEFAULT '',
    dt     date NOT NULL,
    cena   numeric(14,2) NOT NULL
);
CREATE INDEX clev_cena_code ON clev_cena (code, clev);

-- Stores and stock movements: a stock item's remainder in a store is the sum of its moves.
CREATE TABLE sprsklad (
    code  text PRIMARY KEY,
    name  text NOT NULL
);

CREATE TABLE sklmove (
    nn     text NOT NULL,
    sklad  text NOT NULL REFERENCES sprsklad (code),
    dt     date NOT NULL,
    qty    numeric(14,3) NOT NULL
);
CREATE INDEX sklmove_nn ON sklmove (nn, sklad);

-- CHARINDEX(substring, string): 1-based position of the first occurrence, 0 when absent
-- or when the substring is empty. Lives in public so that statements call it unqualified.
CREATE FUNCTION charindex(to_find text, to_search text) RETURNS integer
    LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE
    AS $$ SELECT CASE WHEN to_find = '' THEN 0 ELSE strpos(to_search, to_find) END $$;

CREATE SCHEMA dbo;

-- Text to integer: surrounding blanks are ignored; 0 when the text is not a whole number
-- in the 32-bit range. PL/pgSQL so that no cast is folded early on a constant argument.
CREATE FUNCTION dbo.fn_chartoint(s text) RETURNS integer
    LANGUAGE plpgsql IMMUTABLE STRICT PARALLEL SAFE
    AS $$
DECLARE
    t text := btrim(s, E' \t');
BEGIN
    IF t !~ '^[+-]?[0-9]{1,10}$' THEN
        RETURN 0;
    END IF;
    IF t::bigint NOT BETWEEN -2147483648 AND 2147483647 THEN
        RETURN 0;
    END IF;
    RETURN t::integer;
END $$;

-- Full product name: the long name when there is one, else the short one; NULL for an unknown code.
CREATE FUNCTION dbo.fn_fullnnname(p_code text) RETURNS text
    LANGUAGE sql STABLE
    AS $$ SELECT COALESCE(NULLIF(fullname, ''), name) FROM sprres WHERE code = p_code $$;

-- Unit price of a product on price level p_clev for store p_sklad at date p_date
-- ('' = today; otherwise a date such as '20240131'). A store's own price wins over the
-- all-stores price, a later one over an earlier one; 0 when the product has no price.
CREATE FUNCTION dbo.fn_calcclev_cena(p_code text, p_date text, p_clev text, p_sklad text)
    RETURNS numeric
    LANGUAGE sql STABLE
    AS $$
    SELECT COALESCE((
        SELECT c.cena
          FROM clev_cena c
         WHERE c.code = p_code
           AND c.clev = p_clev
           AND (c.sklad = COALESCE(p_sklad, '') OR c.sklad = '')
           AND c.dt <= CASE WHEN COALESCE(p_date, '') = '' THEN current_date ELSE p_date::date END
         ORDER BY (c.sklad <> '') DESC, c.dt DESC
         LIMIT 1), 0)
$$;

-- Remainder of one stock item: the sum of its moves up to p_date ('' = all), in store
-- p_sklad ('' = all stores). p_party and p_owner narrow nothing here. 0 when it never moved.
CREATE FUNCTION dbo.fn_calcsklad(p_nn text, p_date text, p_party text, p_sklad text, p_owner text)
    RETURNS numeric
    LANGUAGE sql STABLE
    AS $$
    SELECT COALESCE(SUM(m.qty), 0)
      FROM sklmove m
     WHERE m.nn = p_nn
       AND (COALESCE(p_sklad, '') = '' OR m.sklad = p_sklad)
       AND (COALESCE(p_date, '') = '' OR m.dt <= p_date::date)
$$;

-- The kiosk only reads.
GRANT USAGE ON SCHEMA dbo TO PUBLIC;
GRANT SELECT ON ALL TABLES IN SCHEMA public TO PUBLIC;
