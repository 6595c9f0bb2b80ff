/*
 * Tests the statement builders of the lookup namespace. These cover the escaping and cutting of
 * SQL literals, and the splitting of a scan by a barcode template into TemplateDigits. They also
 * cover the SELECT texts built from a scan or from those digits, the turning of quantity digits
 * into a multiplier text for the price expression, the full product statement with the built-in
 * Settings, and the clamping of the query timeout. Each data-driven slot has a _data method that
 * adds named rows, and QtTest runs the slot once per row, fetching the columns by the same names
 * and types.
 */
#include "scanlookup.h"
#include "statements.h"

#include "settings.h"

#include <QtTest>

#include <limits>

using namespace lookup;

// Every slot is private and takes no arguments, so QtTest runs it as a test function. A slot named
// X_data supplies the rows for the slot X.
class tst_Statements : public QObject
{
    Q_OBJECT

private slots:
    void sqlLiteral_data();
    void sqlLiteral();
    void matchTemplate_data();
    void matchTemplate();
    void templateQuery_data();
    void templateQuery();
    void productCodeQuery_data();
    void productCodeQuery();
    void plainBarcodeQuery();
    void quantityOf_data();
    void quantityOf();
    void quantityText_data();
    void quantityText();
    void priceItem_data();
    void priceItem();
    void productQuery();
    void productQueryWithBuiltinExpressions();
    void deadline_data();
    void deadline();
};

void tst_Statements::sqlLiteral_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << "4601234567890" << 250 << "4601234567890";
    QTest::newRow("apostrophe doubled") << "O'Brien" << 250 << "O''Brien";
    QTest::newRow("only apostrophes") << "''" << 250 << "''''";
    QTest::newRow("trimmed after doubling") << "  a'b \t" << 250 << "a''b";
    QTest::newRow("cut to limit") << QString(300, 'x') << 250 << QString(250, 'x');
    // Doubling gives "abc''d" (6 units), and a cut to 5 ends exactly after the pair, so "abc''"
    // stays whole.
    QTest::newRow("cut keeps a whole doubled apostrophe") << "abc'd" << 5 << "abc''";
    // Doubling gives "abcd''e" (7 units), and a cut to 5 would leave "abcd'" with a lone quote, so
    // the cut steps back to "abcd".
    QTest::newRow("cut never leaves half a pair") << "abcd'e" << 5 << "abcd";
    QTest::newRow("cut inside a run of pairs") << "ab''" << 5 << "ab''";
    // Doubling gives "ab''''" (6 units), and a cut to 4 ends after the first pair.
    QTest::newRow("cut inside a run of pairs, odd") << "ab''" << 4 << "ab''";
    // Doubling gives "a''''''" (7 units), and a cut to 4 would leave three quotes, so one more
    // unit goes and "a''" remains.
    QTest::newRow("cut inside a run of pairs, split") << "a'''" << 4 << "a''";
    QTest::newRow("empty") << "" << 250 << "";
    QTest::newRow("zero limit") << "abc" << 0 << "";
    QTest::newRow("cyrillic kept") << QString::fromUtf8("Молоко") << 250 << QString::fromUtf8("Молоко");
    // Characters beyond the 16-bit range take two UTF-16 units; half of one cannot be sent.
    const QString cart = QString::fromUtf8("🛒");
    // As their names say, these are a lone high half, a lone low half and the replacement
    // character that stands in for a half without its partner.
    const QChar high(0xD83D), low(0xDED2), replacement(0xFFFD);
    QTest::newRow("pair kept whole") << "a" + cart + "b" << 250 << "a" + cart + "b";
    // The emoji takes units 3 and 4, and a cut to 3 would keep only its first half, so the whole
    // pair is dropped.
    QTest::newRow("cut never splits a pair") << "ab" + cart << 3 << "ab";
    QTest::newRow("cut after a pair") << "ab" + cart << 4 << "ab" + cart;
    // The lone half becomes the replacement character, and the apostrophe after it is still
    // doubled, so the quote cannot end the literal early.
    QTest::newRow("lone high half before an apostrophe")
        << QString(high) + "'; --" << 250 << QString(replacement) + "''; --";
    QTest::newRow("lone low half") << "a" + QString(low) + "'" << 250 << "a" + QString(replacement) + "''";
    QTest::newRow("lone high half at the end") << "ab" + QString(high) << 250 << "ab" + QString(replacement);
    QTest::newRow("first unit of a pair alone") << cart.left(1) << 250 << QString(replacement);
}

void tst_Statements::sqlLiteral()
{
    QFETCH(QString, text);
    QFETCH(int, limit);
    QFETCH(QString, expected);
    const QString actual = sql_literal(text, limit);
    QCOMPARE(actual, expected);
    // These two checks hold for every row, whatever the expected text is: the result never passes
    // the limit, and it always holds an even number of apostrophes.
    QVERIFY(actual.size() <= limit);
    QCOMPARE(actual.count('\'') % 2, 0);
}

void tst_Statements::matchTemplate_data()
{
    QTest::addColumn<QString>("tmpl");
    QTest::addColumn<QString>("scan");
    QTest::addColumn<bool>("matches");
    QTest::addColumn<QString>("a_code");
    QTest::addColumn<QString>("maincode");
    QTest::addColumn<QString>("quantity");

    // The Cyrillic placeholders work like this: К positions go to maincode, М to quantity and А to
    // a_code. С matches any character and is kept nowhere, and any other character must match
    // exactly. For example, "2212345012349" splits as 22 fixed, 12345 maincode, 01234 quantity and
    // a final 9 that is ignored.
    const QString weighted = QString::fromUtf8("22КККККМММММС");
    QTest::newRow("weighted EAN-13") << weighted << "2212345012349" << true << "" << "12345" << "01234";
    QTest::newRow("fixed char differs") << weighted << "2312345012349" << false << "" << "" << "";
    QTest::newRow("template longer than scan") << weighted << "22123" << false << "" << "" << "";
    // Only the template's length is compared, so the scan's trailing "345" is never looked at.
    QTest::newRow("shorter template matches by prefix") << QString::fromUtf8("22КК") << "2212345" << true << ""
                                                        << "12" << "";
    QTest::newRow("a_code positions") << QString::fromUtf8("77АААААС") << "77ABC12X" << true << "ABC12" << ""
                                      << "";
    QTest::newRow("latin look-alikes are fixed characters")
        << QString("22KKKKK") << "2212345" << false << "" << "" << "";
    QTest::newRow("fixed characters are case-sensitive") << QString::fromUtf8("abК") << "AB1" << false << "" << ""
                                                         << "";
    QTest::newRow("placeholders only") << QString::fromUtf8("ССССМММ") << "1234500" << true << "" << ""
                                       << "500";
    QTest::newRow("empty template matches anything") << QString() << "123" << true << "" << "" << "";
    QTest::newRow("mixed placeholders") << QString::fromUtf8("2АККМ") << "2x45y" << true << "x" << "45" << "y";
}

void tst_Statements::matchTemplate()
{
    QFETCH(QString, tmpl);
    QFETCH(QString, scan);
    QFETCH(bool, matches);
    QFETCH(QString, a_code);
    QFETCH(QString, maincode);
    QFETCH(QString, quantity);

    TemplateDigits digits;
    digits.quantity = "stale"; // a match must start from empty texts of its own
    QCOMPARE(match_template(tmpl, scan, &digits), matches);
    if (matches) {
        QCOMPARE(digits.a_code, a_code);
        QCOMPARE(digits.maincode, maincode);
        QCOMPARE(digits.quantity, quantity);
    } else {
        // A failed match must leave the digits untouched, so callers may try one template after
        // another with the same struct.
        QCOMPARE(digits.quantity, QStringLiteral("stale"));
    }
}

void tst_Statements::templateQuery_data()
{
    QTest::addColumn<QString>("scan");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("firstTwo");

    // The first column is the scan's first character and the second is its first two characters,
    // each escaped for the literal.
    QTest::newRow("weighted") << "2212345012349" << "2" << "22";
    QTest::newRow("one character in both prefixes") << "7" << "7" << "7";
    // For "'1X", the one-character prefix "'" becomes "''" and the two-character prefix "'1"
    // becomes "''1".
    QTest::newRow("apostrophe first is doubled") << "'1X" << "''" << "''1";
    QTest::newRow("apostrophe second is doubled") << "1'X" << "1" << "1''";
}

void tst_Statements::templateQuery()
{
    QFETCH(QString, scan);
    QFETCH(QString, first);
    QFETCH(QString, firstTwo);
    // The tab runs belong to the statement text and are compared exactly.
    const QString expected =
        "SELECT bctemplate FROM spredn WHERE bctemplate <> '' AND\t\t\t\t\t((CHARINDEX(SUBSTRING(bctemplate, 1, 1), "
        "'0123456789') = 0) OR\t\t\t\t (CHARINDEX(SUBSTRING(bctemplate, 2, 1), '0123456789') = 0 AND\t\t\t\t\t\t\t "
        "SUBSTRING(bctemplate, 1, 1) = '"
        + first + "') OR\t\t\t\t SUBSTRING(bctemplate, 1, 2) = '" + firstTwo + "')\t\t";
    QCOMPARE(template_query(scan), expected);
}

void tst_Statements::productCodeQuery_data()
{
    QTest::addColumn<QString>("a_code");
    QTest::addColumn<QString>("maincode");
    QTest::addColumn<QString>("expected");

    // Every non-empty statement starts with this head of 14 tabs. The WHERE clause compares
    // maincode as an integer and a_code as an escaped literal.
    const QString head = "SELECT code FROM sprres" + QString(14, '\t') + "WHERE ";
    QTest::newRow("main code") << "" << "12345" << head + " dbo.fn_chartoint( maincode )= 12345 ";
    // The main code is compared as a number, so "00042" appears as 42.
    QTest::newRow("leading zeros dropped") << "" << "00042" << head + " dbo.fn_chartoint( maincode )= 42 ";
    QTest::newRow("a_code only") << "ABC12" << "" << head + "( 1 = 1 ) AND a_code= 'ABC12'";
    QTest::newRow("both") << "A1" << "7" << head + " dbo.fn_chartoint( maincode )= 7  AND a_code= 'A1'";
    QTest::newRow("a_code apostrophe doubled") << "O'1" << "" << head + "( 1 = 1 ) AND a_code= 'O''1'";
    // An empty statement means there is nothing to run: no code was taken, or the main code is not
    // a whole number that fits in 32 bits.
    QTest::newRow("neither runs nothing") << "" << "" << "";
    QTest::newRow("main code not a number runs nothing") << "" << "12a45" << "";
    QTest::newRow("main code beyond 32 bits runs nothing") << "" << "99999999999" << "";
}

void tst_Statements::productCodeQuery()
{
    QFETCH(QString, a_code);
    QFETCH(QString, maincode);
    QFETCH(QString, expected);
    TemplateDigits digits;
    digits.a_code = a_code;
    digits.maincode = maincode;
    // The quantity is set only to show that it never appears in a product-code statement.
    digits.quantity = "01234";
    QCOMPARE(product_code_query(digits), expected);
}

void tst_Statements::plainBarcodeQuery()
{
    QCOMPARE(plain_barcode_query("4601234567890"),
             QString("SELECT code FROM sprres_ed   WHERE barcode= '4601234567890'\tUNION SELECT nn FROM sprnnbc WHERE "
                     "bc\t   = '4601234567890'\tUNION SELECT nn FROM reg006  WHERE bc\t   = '4601234567890'\tUNION "
                     "SELECT nn FROM reg009  WHERE bc\t   = '4601234567890'\t"));
    const QString q = plain_barcode_query("12'34");
    // Each of the four UNION parts carries the escaped literal, so every one shows the doubled
    // quote.
    QCOMPARE(q.count("'12''34'"), 4);
}

void tst_Statements::quantityOf_data()
{
    QTest::addColumn<QString>("digits");
    QTest::addColumn<int>("quantity");
    QTest::newRow("weight") << "01234" << 1234;
    QTest::newRow("no quantity positions") << "" << 0;
    QTest::newRow("zeros") << "00000" << 0;
    // A scanned sign or blank must not make the multiplier negative or odd.
    QTest::newRow("minus sign") << "-0001" << 0;
    QTest::newRow("plus sign") << "+0001" << 0;
    QTest::newRow("blank") << " 0001" << 0;
    QTest::newRow("letter") << "0A001" << 0;
    QTest::newRow("beyond an int") << "99999999999" << 0;
}

void tst_Statements::quantityOf()
{
    QFETCH(QString, digits);
    QFETCH(int, quantity);
    QCOMPARE(quantity_of(digits), quantity);
    // Whatever the scan held, the multiplier is a plain positive number.
    QVERIFY(!quantity_text(quantity_of(digits)).startsWith(QLatin1Char('-')));
}

void tst_Statements::quantityText_data()
{
    QTest::addColumn<int>("quantity");
    QTest::addColumn<QString>("expected");
    // A quantity of 0 means the template had no quantity positions, and the multiplier is then 1.
    // Any other value is read as thousandths, so 1234 becomes 1.234.
    QTest::newRow("none") << 0 << "1";
    QTest::newRow("1234") << 1234 << "1.234";
    QTest::newRow("500") << 500 << "0.5";
    QTest::newRow("whole unit") << 2000 << "2";
    // 12345678 thousandths is 12345.678, shown with six significant digits as 12345.7.
    QTest::newRow("six significant digits") << 12345678 << "12345.7";
    QTest::newRow("one thousandth") << 1 << "0.001";
}

void tst_Statements::quantityText()
{
    QFETCH(int, quantity);
    QFETCH(QString, expected);
    QCOMPARE(quantity_text(quantity), expected);
}

void tst_Statements::priceItem_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<bool>("marked"); // what the settings checker warns about when false
    QTest::addColumn<QString>("expected");
    QTest::newRow("marker replaced") << "price * %1 AS price" << true << "price * 1.234 AS price";
    // Only the lowest-numbered marker, %1, is filled, and %2 stays in the text.
    QTest::newRow("lowest marker only") << "%2 * %1 AS price" << true << "%2 * 1.234 AS price";
    // The localised form %L1 counts as a marker and is filled in the same way.
    QTest::newRow("localised marker") << "price * %L1 AS price" << true << "price * 1.234 AS price";
    QTest::newRow("no marker unchanged") << "price AS price" << false << "price AS price";
    QTest::newRow("percent sign that is no marker") << "'100%' AS price" << false << "'100%' AS price";
}

void tst_Statements::priceItem()
{
    QFETCH(QString, expression);
    QFETCH(bool, marked);
    QFETCH(QString, expected);
    QCOMPARE(has_place_marker(expression), marked);
    QCOMPARE(price_item(expression, "1.234"), expected);
}

void tst_Statements::productQuery()
{
    QCOMPARE(product_query("n AS name", "r AS saldo", "p * 1 AS price", "000123"),
             QString("SELECT n AS name, r AS saldo,p * 1 AS price\tFROM sprres spr WHERE code = '000123'"));
    // The product code is escaped like every other literal: A'B becomes A''B.
    QCOMPARE(product_query("n", "r", "p", "A'B"), QString("SELECT n, r,p\tFROM sprres spr WHERE code = 'A''B'"));
    const QString long_code(300, '9');
    // A 300-character code is cut to 250 units before it is quoted.
    QCOMPARE(product_query("n", "r", "p", long_code),
             QString("SELECT n, r,p\tFROM sprres spr WHERE code = '") + QString(250, '9') + "'");
}

void tst_Statements::productQueryWithBuiltinExpressions()
{
    // A default-constructed Settings supplies the built-in name, remainder and price expressions.
    // The test pins the whole statement those expressions produce together with a multiplier of
    // 1.234.
    const Settings s;
    const QString statement =
        product_query(s.name.expression, s.remainder.expression, price_item(s.price.expression, quantity_text(1234)),
                      "42");
    QCOMPARE(statement,
             QString("SELECT dbo.fn_fullnnname( spr.code ) AS name, RTRIM( CONVERT( char( 20 ), CONVERT( numeric( 20,2 "
                     "), (SELECT SUM( remainder ) FROM ( SELECT dbo.fn_calcsklad( sprnn.nn, '', '', '001', '' ) AS "
                     "remainder FROM sprnn sprnn WHERE nn = spr.code OR sprnn.subcode = spr.code ) AS rmd ) ) ) ) + ' ' "
                     "+ spr.ed AS saldo,RTRIM( CONVERT( char( 20 ), CONVERT( numeric( 20,2 ),  dbo.fn_calcclev_cena( "
                     "spr.code, '', '001', '001' ) * 1.234 ) ) ) + ' ' + (SELECT MAX( shortname ) FROM sprcur WHERE "
                     "code= (SELECT MAX( value ) FROM param WHERE param = 'cur')  ) AS price\tFROM sprres spr WHERE "
                     "code = '42'"));
}

void tst_Statements::deadline_data()
{
    QTest::addColumn<qint32>("querytimeout");
    QTest::addColumn<int>("ms");
    // Seconds become milliseconds, clamped to the range from one second to one hour. Zero or a
    // negative value gives the default of 5000 ms.
    QTest::newRow("five seconds") << 5 << 5000;
    QTest::newRow("one second, the shortest") << 1 << 1000;
    QTest::newRow("0 (not a number in the file): the default") << 0 << 5000;
    QTest::newRow("negative: the default") << -7 << 5000;
    QTest::newRow("an hour, the longest") << 3600 << 3600000;
    QTest::newRow("longer than an hour: an hour") << 3601 << 3600000;
    // The largest qint32 times 1000 would overflow an int, so the clamp must happen before the
    // conversion to milliseconds.
    QTest::newRow("largest integer: an hour, no overflow") << std::numeric_limits<qint32>::max() << 3600000;
}

void tst_Statements::deadline()
{
    QFETCH(qint32, querytimeout);
    QFETCH(int, ms);
    QCOMPARE(lookup::deadline_ms(querytimeout), ms);
}

// The test object is run with no GUI application, and the included moc file supplies the
// meta-object code for this file's Q_OBJECT class.
QTEST_GUILESS_MAIN(tst_Statements)
#include "tst_statements.moc"
