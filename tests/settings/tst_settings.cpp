/*
 * Qt test suite for the settings reader: it checks the built-in defaults of Settings and
 * PanelSettings, then feeds small XML documents to read_settings through an in-memory buffer.
 * Table-driven rows name one member as a short path, which probe resolves on the parsed Settings,
 * and compare it as text with the expected value. Failure rows expect read_settings to return
 * false, to leave a given error text, and to show exactly one message box, which a ModalCatcher
 * created before parsing records. A longer document checks that panels keep file order and that
 * fields refer to them by index.
 */
#include "modalcatcher.h"
#include "settings.h"
#include "xmlhandler.h"

#include <QBuffer>
#include <QFont>
#include <QtTest>

namespace {

// Reads one member of a parsed Settings by a short path, so that one table can cover them all.
QVariant probe(const Settings& s, const QString& what)
{
    // Whole-document members are matched by exact name first, so "price" and "pooling" never reach
    // the dotted lookup below even though they start with 'p'.
    if (what == "count")
        return s.panels.size();
    if (what == "vertical")
        return s.vertical;
    if (what == "timeout")
        return s.timeout;
    if (what == "connectstring")
        return s.connectstring;
    if (what == "exitbarcode")
        return s.exitbarcode;
    if (what == "suffix")
        return s.suffix;
    if (what == "pooling")
        return s.pooling;
    if (what == "querytimeout")
        return s.querytimeout;

    // A dotted path names a record and then a member, e.g. "p1.text" splits into ["p1", "text"].
    const QStringList parts = what.split('.');
    const PanelSettings* r = nullptr;
    // Record lookup: the three field records match by name; "pN" takes the digits after 'p'
    // through toInt and uses panels[N] only if has_panel accepts N. For "p1", mid(1) is "1", so
    // panels[1]. A bare "p" gives toInt 0 and so panel 0.
    if (parts[0] == "name")
        r = &s.name;
    else if (parts[0] == "price")
        r = &s.price;
    else if (parts[0] == "remainder")
        r = &s.remainder;
    else if (parts[0].startsWith('p') && s.has_panel(parts[0].mid(1).toInt()))
        r = &s.panels[parts[0].mid(1).toInt()];
    // An unknown record returns a marker string instead of failing, so a bad path in a table row
    // surfaces as a readable mismatch in QCOMPARE.
    if (!r)
        return QStringLiteral("<no record %1>").arg(parts[0]);

    // parts.value(1) yields an empty string when the path has no dot, which then falls through to
    // the "<no member >" marker.
    const QString m = parts.value(1);
    // Enums are returned as int so the row's expected value can be written as a plain number.
    if (m == "type")
        return int(r->type);
    if (m == "text")
        return r->text;
    if (m == "path")
        return r->path;
    if (m == "timeout")
        return r->timeout;
    if (m == "alignment")
        return int(r->alignment);
    // Valid colours are compared by name(), the lower-case "#rrggbb" form; an invalid one reports
    // "invalid" so a rejected colour cannot be mistaken for a real one.
    if (m == "foreground")
        return r->foreground.isValid() ? r->foreground.name() : QStringLiteral("invalid");
    if (m == "background")
        return r->background.isValid() ? r->background.name() : QStringLiteral("invalid");
    if (m == "fontname")
        return r->fontname;
    if (m == "fontsize")
        return r->fontsize;
    if (m == "fontbold")
        return r->fontbold;
    if (m == "fontitalic")
        return r->fontitalic;
    if (m == "fontunderline")
        return r->fontunderline;
    // Size is split into width and height so each can be checked alone, e.g. -1 for a side the
    // document never set.
    if (m == "width")
        return r->size.width();
    if (m == "height")
        return r->size.height();
    if (m == "panel")
        return r->panel;
    if (m == "expression")
        return r->expression;
    if (m == "defaultvalue")
        return r->defaultvalue;
    return QStringLiteral("<no member %1>").arg(m);
}

QString doc(const QString& body)
{
    return QStringLiteral("<?xml version='1.0' encoding='UTF-8'?>\n<zorvane version='1.0'>\n%1\n</zorvane>\n").arg(body);
}

// Runs read_settings on the text as if it were a file. The text is encoded as UTF-8 and opened
// read-only in text mode. The result and the error text come straight from read_settings.
bool parse(const QString& xml, Settings* s, QString* error)
{
    QByteArray data = xml.toUtf8();
    // The QBuffer reads the local byte array in place, so both must stay alive until read_settings
    // returns, which they do as locals of this function.
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly | QIODevice::Text);
    return read_settings(&buffer, s, error);
}

} // namespace

// QtTest runs each private slot as a test; a slot ending in _data fills the row table for the slot
// of the same name without it.
class tst_Settings : public QObject
{
    Q_OBJECT

private slots:
    void builtinDefaults();
    void panelDefaults();
    void boldDefaultFollowsApplicationFont_data();
    void boldDefaultFollowsApplicationFont();
    void elements_data();
    void elements();
    void panelsKeepFileOrder();
    void failures_data();
    void failures();
};

void tst_Settings::builtinDefaults()
{
    // A default-constructed Settings must hold the built-in values before any file is read.
    const Settings s;
    QVERIFY(s.panels.isEmpty());
    QCOMPARE(s.vertical, false);
    QCOMPARE(s.name.panel, -1);
    QCOMPARE(s.price.panel, 2);
    QCOMPARE(s.remainder.panel, -1);
    QCOMPARE(s.timeout, 0);
    QVERIFY(s.exitbarcode.isEmpty());
    QCOMPARE(s.suffix, false);
    QCOMPARE(s.pooling, false);
    QCOMPARE(s.querytimeout, 5);
    // The built-in expressions are compared verbatim, including the %1 placeholder left unfilled
    // in the price expression.
    QCOMPARE(s.name.expression, QStringLiteral("dbo.fn_fullnnname( spr.code ) AS name"));
    QCOMPARE(s.name.defaultvalue, QStringLiteral("The bar code was not recognized"));
    QVERIFY(s.price.defaultvalue.isEmpty());
    QVERIFY(s.remainder.defaultvalue.isEmpty());
    QCOMPARE(s.price.expression,
             QStringLiteral("RTRIM( CONVERT( char( 20 ), CONVERT( numeric( 20,2 ),  dbo.fn_calcclev_cena( spr.code, '', '001', "
                            "'001' ) * %1 ) ) ) + ' ' + (SELECT MAX( shortname ) FROM sprcur WHERE code= (SELECT MAX( value ) "
                            "FROM param WHERE param = 'cur')  ) AS price"));
    QCOMPARE(s.remainder.expression,
             QStringLiteral("RTRIM( CONVERT( char( 20 ), CONVERT( numeric( 20,2 ), (SELECT SUM( remainder ) FROM ( SELECT "
                            "dbo.fn_calcsklad( sprnn.nn, '', '', '001', '' ) AS remainder FROM sprnn sprnn WHERE nn = spr.code "
                            "OR sprnn.subcode = spr.code ) AS rmd ) ) ) ) + ' ' + spr.ed AS saldo"));
    QCOMPARE(s.connectstring, QStringLiteral("DRIVER= SQL Servr Native Client 11.0;SERVER=(local)\\SQLEXPRESS;"
                                             "DATABASE=MorvelRetail;UID=idleadmin;PSW=wexlo;"));
    // In the C++ literal "\\" stands for a single character, so this confirms the stored text
    // holds exactly one backslash.
    QCOMPARE(s.connectstring.count('\\'), 1);
}

void tst_Settings::panelDefaults()
{
    // Font defaults are compared against a default QFont, so they follow the application font of
    // the running test instead of a fixed family or size.
    const PanelSettings p;
    const QFont font;
    QCOMPARE(p.type, ContentType::Text);
    QVERIFY(p.text.isEmpty());
    QVERIFY(p.path.isEmpty());
    QCOMPARE(int(p.alignment), 132);
    QCOMPARE(p.timeout, 0);
    QCOMPARE(p.foreground, QColor(Qt::white));
    QCOMPARE(p.background, QColor(Qt::black));
    QCOMPARE(p.fontname, font.family());
    QCOMPARE(p.fontsize, font.pointSize());
    QCOMPARE(p.size, QSize(-1, -1));
    QCOMPARE(p.panel, -1);
    QVERIFY(p.expression.isEmpty());
    QVERIFY(p.defaultvalue.isEmpty());
}

void tst_Settings::boldDefaultFollowsApplicationFont_data()
{
    // Each row gives an application font weight, italic and underline, and the fontbold value
    // expected from them.
    QTest::addColumn<int>("weight");
    QTest::addColumn<bool>("italic");
    QTest::addColumn<bool>("underline");
    QTest::addColumn<int>("bold");
    QTest::newRow("normal") << int(QFont::Normal) << false << false << 0;
    // Medium gives 0 and DemiBold gives 1, so bold is taken to start at DemiBold.
    QTest::newRow("medium is not bold") << int(QFont::Medium) << false << false << 0;
    QTest::newRow("demibold") << int(QFont::DemiBold) << false << false << 1;
    QTest::newRow("bold italic underlined") << int(QFont::Bold) << true << true << 1;
}

void tst_Settings::boldDefaultFollowsApplicationFont()
{
    QFETCH(int, weight);
    QFETCH(bool, italic);
    QFETCH(bool, underline);
    QFETCH(int, bold);
    // PanelSettings takes its font flags from the application font when it is constructed. The
    // font is therefore set before the construction and restored right after it, so later tests
    // see the original font.
    const QFont saved = QApplication::font();
    QFont f = saved;
    f.setWeight(weight);
    f.setItalic(italic);
    f.setUnderline(underline);
    QApplication::setFont(f);
    const PanelSettings p;
    QApplication::setFont(saved);
    QCOMPARE(p.fontbold, bold);
    // Italic and underline are stored as 0 or 1 integers, not as bool.
    QCOMPARE(p.fontitalic, italic ? 1 : 0);
    QCOMPARE(p.fontunderline, underline ? 1 : 0);
}

void tst_Settings::elements_data()
{
    // Each row holds a document, a probe path and the expected value, which is compared as text,
    // so QVariant(7) matches an int 7 and QVariant(true) matches a bool true.
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QVariant>("expected");

    // ContentType values as int, to match what probe returns for a panel's type.
    const int picture = int(ContentType::Picture), video = int(ContentType::Video), text = int(ContentType::Text);

    QTest::newRow("empty document keeps defaults") << doc("") << "count" << QVariant(0);
    // A root without a version, or with an empty one, is accepted; only a non-empty wrong version
    // is rejected (see failures_data).
    QTest::newRow("version absent") << QString("<zorvane><timeout>7</timeout></zorvane>") << "timeout" << QVariant(7);
    QTest::newRow("version empty") << QString("<zorvane version=''><timeout>7</timeout></zorvane>") << "timeout"
                                   << QVariant(7);
    QTest::newRow("layout vertical") << doc("<layout vertical='1'/>") << "vertical" << QVariant(true);
    QTest::newRow("layout vertical 0") << doc("<layout vertical='0'/>") << "vertical" << QVariant(false);
    // Only "1" turns the flag on; any other non-empty word reads as off. An empty attribute leaves
    // the earlier value in place.
    QTest::newRow("layout vertical word is off") << doc("<layout vertical='yes'/>") << "vertical" << QVariant(false);
    QTest::newRow("layout empty vertical changes nothing")
        << doc("<layout vertical='1'/><layout vertical=''/>") << "vertical" << QVariant(true);
    QTest::newRow("scanner suffix on") << doc("<scanner suffix='1'/>") << "suffix" << QVariant(true);
    // A later element overrides an earlier one, so the second scanner element's "0" clears the
    // suffix.
    QTest::newRow("scanner suffix 0 is off") << doc("<scanner suffix='1'/><scanner suffix='0'/>") << "suffix"
                                             << QVariant(false);
    QTest::newRow("scanner suffix word is off") << doc("<scanner suffix='yes'/>") << "suffix" << QVariant(false);
    QTest::newRow("scanner empty suffix changes nothing")
        << doc("<scanner suffix='1'/><scanner suffix=''/>") << "suffix" << QVariant(true);
    QTest::newRow("connectstring pooling on")
        << doc("<connectstring pooling='1'>DSN=shop</connectstring>") << "pooling" << QVariant(true);
    QTest::newRow("pooling leaves the connect string's text")
        << doc("<connectstring pooling='1'>DSN=shop</connectstring>") << "connectstring" << QVariant("DSN=shop");
    QTest::newRow("connectstring without pooling is off")
        << doc("<connectstring>DSN=shop</connectstring>") << "pooling" << QVariant(false);
    QTest::newRow("querytimeout in seconds")
        << doc("<querytimeout>12</querytimeout>") << "querytimeout" << QVariant(12);
    QTest::newRow("querytimeout with blanks around")
        << doc("<querytimeout>\n  3\n</querytimeout>") << "querytimeout" << QVariant(3);
    // An empty element keeps the default of 5, while text that does not parse gives 0.
    QTest::newRow("querytimeout empty keeps the default")
        << doc("<querytimeout></querytimeout>") << "querytimeout" << QVariant(5);
    // Read as any integer: what does not parse is 0, which the deadline takes as its default.
    QTest::newRow("querytimeout not a number") << doc("<querytimeout>soon</querytimeout>") << "querytimeout" << QVariant(0);

    // Self-closing and open/close panel elements each add one record.
    QTest::newRow("panel count") << doc("<panel/><panel></panel><panel/>") << "count" << QVariant(3);
    QTest::newRow("content picture") << doc("<panel><content type='picture'/></panel>") << "p0.type" << QVariant(picture);
    // Both "movie" and "video" map to Video. Matching is case-sensitive, and an unmatched type
    // leaves Text.
    QTest::newRow("content movie") << doc("<panel><content type='movie'/></panel>") << "p0.type" << QVariant(video);
    QTest::newRow("content video") << doc("<panel><content type='video'/></panel>") << "p0.type" << QVariant(video);
    QTest::newRow("type is case-sensitive") << doc("<panel><content type='PICTURE'/></panel>") << "p0.type"
                                            << QVariant(text);
    // A non-empty text attribute makes the panel Text whatever type says, and it also replaces a
    // filename filter in the text field. An empty text changes neither.
    QTest::newRow("text wins over type") << doc("<panel><content type='picture' text='Hello'/></panel>") << "p0.type"
                                         << QVariant(text);
    QTest::newRow("text wins over filename") << doc("<panel><content filename='*.jpg' text='Hello'/></panel>")
                                             << "p0.text" << QVariant("Hello");
    QTest::newRow("empty text keeps picture") << doc("<panel><content type='picture' text=''/></panel>") << "p0.type"
                                              << QVariant(picture);
    // For pictures, filename is stored in the text member as a space-separated filter.
    QTest::newRow("filename sets filter") << doc("<panel><content type='picture' filename='*.jpg *.png'/></panel>")
                                          << "p0.text" << QVariant("*.jpg *.png");
    QTest::newRow("path") << doc("<panel><content path='C:/kiosk/slides'/></panel>") << "p0.path"
                          << QVariant("C:/kiosk/slides");
    QTest::newRow("content timeout ms") << doc("<panel><content timeout='5000'/></panel>") << "p0.timeout"
                                        << QVariant(5000);
    // A second content element only overwrites the attributes it carries, so the path from the
    // first survives.
    QTest::newRow("second content changes only its attributes")
        << doc("<panel><content type='picture' path='/a'/><content timeout='10'/></panel>") << "p0.path" << QVariant("/a");
    // Content before any panel has no record to go into and is dropped; p0 keeps its empty text.
    QTest::newRow("content outside panel ignored") << doc("<content text='x'/><panel/>") << "p0.text" << QVariant("");

    // The short "#222" form expands to "#222222".
    QTest::newRow("interior background") << doc("<panel><interior background='#222'/></panel>") << "p0.background"
                                         << QVariant("#222222");
    QTest::newRow("interior foreground keyword") << doc("<panel><interior foreground='red'/></panel>")
                                                 << "p0.foreground" << QVariant("#ff0000");
    QTest::newRow("rejected colour is invalid") << doc("<panel><interior foreground='nosuchcolour'/></panel>")
                                                << "p0.foreground" << QVariant("invalid");
    QTest::newRow("interior fontname") << doc("<panel><interior fontname='Arial'/></panel>") << "p0.fontname"
                                       << QVariant("Arial");
    QTest::newRow("interior fontsize") << doc("<panel><interior fontsize='28'/></panel>") << "p0.fontsize"
                                       << QVariant(28);
    // A size that does not parse and one that overflows an int both read as 0.
    QTest::newRow("fontsize not a number") << doc("<panel><interior fontsize='big'/></panel>") << "p0.fontsize"
                                           << QVariant(0);
    QTest::newRow("fontsize too large") << doc("<panel><interior fontsize='99999999999'/></panel>") << "p0.fontsize"
                                        << QVariant(0);
    // Flags parse as integers, so any non-zero value, -1 included, is stored as 1, and "true"
    // reads as 0.
    QTest::newRow("fontbold 2 stored as 1") << doc("<panel><interior fontbold='2'/></panel>") << "p0.fontbold"
                                            << QVariant(1);
    QTest::newRow("fontbold true is off") << doc("<panel><interior fontbold='true'/></panel>") << "p0.fontbold"
                                          << QVariant(0);
    QTest::newRow("fontitalic -1 is on") << doc("<panel><interior fontitalic='-1'/></panel>") << "p0.fontitalic"
                                         << QVariant(1);
    QTest::newRow("fontunderline") << doc("<panel><interior fontunderline='1'/></panel>") << "p0.fontunderline"
                                   << QVariant(1);
    QTest::newRow("interior outside panel ignored") << doc("<interior fontsize='99'/><panel/>") << "p0.fontsize"
                                                    << QVariant(PanelSettings().fontsize);
    // The alignment attribute is not taken, so the built-in default stays.
    QTest::newRow("alignment keeps default") << doc("<panel><interior alignment='1'/></panel>") << "p0.alignment"
                                             << QVariant(132);

    QTest::newRow("size width") << doc("<panel><size width='800' height='300'/></panel>") << "p0.width" << QVariant(800);
    QTest::newRow("size height") << doc("<panel><size width='800' height='300'/></panel>") << "p0.height"
                                 << QVariant(300);
    // Setting only width leaves height at its default of -1.
    QTest::newRow("size width only leaves height") << doc("<panel><size width='800'/></panel>") << "p0.height"
                                                   << QVariant(-1);
    QTest::newRow("size outside panel ignored") << doc("<size width='5'/><panel/>") << "p0.width" << QVariant(-1);

    QTest::newRow("name panel") << doc("<name panel='1'/>") << "name.panel" << QVariant(1);
    QTest::newRow("price expression") << doc("<price expression='1 AS price'/>") << "price.expression"
                                      << QVariant("1 AS price");
    QTest::newRow("remainder defaultvalue") << doc("<remainder defaultvalue='none'/>") << "remainder.defaultvalue"
                                            << QVariant("none");
    // Field elements accept the same look attributes as a panel's interior.
    QTest::newRow("field foreground") << doc("<price foreground='#FFFF00' fontsize='48' fontbold='1'/>")
                                      << "price.foreground" << QVariant("#ffff00");
    QTest::newRow("field fontbold") << doc("<price foreground='#FFFF00' fontsize='48' fontbold='1'/>")
                                    << "price.fontbold" << QVariant(1);
    QTest::newRow("field fontsize") << doc("<price fontsize='48'/>") << "price.fontsize" << QVariant(48);
    // An empty panel attribute keeps the built-in index 2.
    QTest::newRow("field empty panel keeps built-in") << doc("<price panel=''/>") << "price.panel" << QVariant(2);
    // A field element inside a panel is ignored and only counts at top level, while the timeout
    // element below is taken wherever it appears.
    QTest::newRow("field inside panel ignored") << doc("<panel><name panel='0'/></panel>") << "name.panel"
                                                << QVariant(-1);
    // A field may name a panel index that has not been read yet; the number is stored as given.
    QTest::newRow("field before its panel") << doc("<remainder panel='3'/><panel/><panel/><panel/><panel/>")
                                            << "remainder.panel" << QVariant(3);
    // After the panel closes, a following field element is read as a field again.
    QTest::newRow("panel on one line is closed")
        << doc("<panel><content text='x'/></panel><name panel='0'/>") << "name.panel" << QVariant(0);
    // A panel start inside an open panel opens the next record, so the inner content lands in p1
    // and the outer one stays in p0.
    QTest::newRow("nested panel start opens the next")
        << doc("<panel><content text='first'/><panel><content text='second'/></panel></panel>") << "p0.text"
        << QVariant("first");
    QTest::newRow("nested panel start second record")
        << doc("<panel><content text='first'/><panel><content text='second'/></panel></panel>") << "p1.text"
        << QVariant("second");

    QTest::newRow("timeout") << doc("<timeout>10</timeout>") << "timeout" << QVariant(10);
    // Element text is trimmed before it is read as an integer, while a word reads as 0.
    QTest::newRow("timeout with white space") << doc("<timeout>\n   10  \n</timeout>") << "timeout" << QVariant(10);
    QTest::newRow("timeout word reads 0") << doc("<timeout>ten</timeout>") << "timeout" << QVariant(0);
    QTest::newRow("empty timeout changes nothing") << doc("<timeout>4</timeout><timeout></timeout>") << "timeout"
                                                   << QVariant(4);
    QTest::newRow("timeout in a panel still counts") << doc("<panel><timeout>3</timeout></panel>") << "timeout"
                                                     << QVariant(3);
    QTest::newRow("last value wins") << doc("<timeout>4</timeout><timeout>9</timeout>") << "timeout" << QVariant(9);
    QTest::newRow("connectstring") << doc("<connectstring>DSN=shop;UID=a;</connectstring>") << "connectstring"
                                   << QVariant("DSN=shop;UID=a;");
    QTest::newRow("connectstring on its own line is trimmed")
        << doc("<connectstring>\n    DSN=shop;UID=a;\n  </connectstring>") << "connectstring" << QVariant("DSN=shop;UID=a;");
    QTest::newRow("exitbarcode") << doc("<exitbarcode>999000</exitbarcode>") << "exitbarcode" << QVariant("999000");
    QTest::newRow("exitbarcode on its own line is trimmed")
        << doc("<exitbarcode>\n    999000\n  </exitbarcode>") << "exitbarcode" << QVariant("999000");
    // Only text directly before the element's end is taken; an inner element leaves the value
    // empty.
    QTest::newRow("text of an inner element is not taken")
        << doc("<exitbarcode>12<b/></exitbarcode>") << "exitbarcode" << QVariant("");
    QTest::newRow("unknown elements and attributes ignored")
        << doc("<extra colour='x'><timeout>5</timeout></extra>") << "timeout" << QVariant(5);
    // Names match case-sensitively, so "Timeout" is skipped and the default 0 remains.
    QTest::newRow("element names are case-sensitive") << doc("<Timeout>5</Timeout>") << "timeout" << QVariant(0);
    // A nested root with the accepted version does not stop parsing; the elements after it are
    // still read.
    QTest::newRow("nested root with right version accepted")
        << doc("<zorvane version='1.0'/><timeout>6</timeout>") << "timeout" << QVariant(6);
}

void tst_Settings::elements()
{
    QFETCH(QString, xml);
    QFETCH(QString, member);
    QFETCH(QVariant, expected);

    // The catcher records any message box shown while parsing; a successful read must show none.
    ModalCatcher catcher;
    Settings s;
    QString error;
    // On failure the reader's error text is printed as the test message.
    QVERIFY2(parse(xml, &s, &error), qPrintable(error));
    QVERIFY(catcher.boxes.isEmpty());
    const QVariant actual = probe(s, member);
    // Both sides are turned into strings, so the numbers, flags and colour names in the table
    // compare as text.
    QCOMPARE(actual.toString(), expected.toString());
}

void tst_Settings::panelsKeepFileOrder()
{
    // The example screen: four panels, fields naming them by index.
    const QString xml = doc(R"(
  <layout vertical='0'/>
  <panel>
    <content type='picture' path='C:/kiosk/slides' filename='*.jpg *.png' timeout='5000'/>
    <size width='800' height='300'/>
  </panel>
  <panel>
    <content text='Scan the bar code of the product'/>
    <interior background='#222' foreground='#FFFFFF' fontname='Arial' fontsize='28' fontbold='1'/>
    <size width='800' height='120'/>
  </panel>
  <panel>
    <interior foreground='#FFFF00' fontsize='40' fontbold='1'/>
    <size width='400' height='120'/>
  </panel>
  <panel>
    <interior fontsize='24'/>
    <size width='400' height='120'/>
  </panel>
  <name panel='1' fontsize='28'/>
  <price panel='2' foreground='#FFFF00' fontsize='48' fontbold='1'/>
  <remainder panel='3' fontsize='24'/>
  <timeout>10</timeout>)");
    // The four panels are indexed in document order, and the field records name those indexes.
    Settings s;
    QString error;
    QVERIFY(parse(xml, &s, &error));
    QCOMPARE(s.panels.size(), 4);
    QCOMPARE(s.panels[0].type, ContentType::Picture);
    QCOMPARE(s.panels[0].text, QStringLiteral("*.jpg *.png"));
    QCOMPARE(s.panels[0].timeout, 5000);
    QCOMPARE(s.panels[1].text, QStringLiteral("Scan the bar code of the product"));
    QCOMPARE(s.panels[1].background.name(), QStringLiteral("#222222"));
    QCOMPARE(s.panels[1].fontbold, 1);
    QCOMPARE(s.panels[2].foreground.name(), QStringLiteral("#ffff00"));
    QCOMPARE(s.panels[2].size, QSize(400, 120));
    QCOMPARE(s.panels[3].fontsize, 24);
    QCOMPARE(s.name.panel, 1);
    // The name element sets only panel and size, so its expression stays the built-in one.
    QCOMPARE(s.name.expression, builtin::name_expression());
    QCOMPARE(s.price.fontsize, 48);
    QCOMPARE(s.remainder.panel, 3);
    QCOMPARE(s.timeout, 10);
}

void tst_Settings::failures_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QString>("error");     // the handler's error text
    QTest::addColumn<QString>("boxStart");  // how the box text begins (line and column included)
    QTest::addColumn<QString>("boxEnd");    // how it ends (the message)

    // Expected message texts, compared verbatim against both the error output and the box text.
    const QString not_ours = QString::fromUtf8("Файл не является файлом настроек для Zorvane.");
    const QString wrong_version = QString::fromUtf8("Файл не является файлом настроек для Zorvane версии 1.0.");
    // Prefix of every box text, followed by the line number, a comma, the column and the message.
    const QString head = QString::fromUtf8("Ошибка разбора файла настроек в строкеe ");

    QTest::newRow("wrong root") << QString("<config/>") << not_ours << head + "1, символ " << not_ours;
    QTest::newRow("root name is case-sensitive") << QString("<?xml version='1.0'?>\n<Zorvane version='1.0'/>")
                                                 << not_ours << head + "2, символ " << not_ours;
    QTest::newRow("version 2.0") << QString("<zorvane version='2.0'/>") << wrong_version << head + "1, символ "
                                 << wrong_version;
    QTest::newRow("version 1.00") << QString("<zorvane version='1.00'/>") << wrong_version << head + "1, символ "
                                  << wrong_version;
    QTest::newRow("nested root with version 1.1")
        << doc("<panel/>\n<zorvane version='1.1'/>") << wrong_version << head + "4, символ " << wrong_version;
    // Malformed input leaves no error text of the handler's own; only the prefix is checked, and
    // the box must end with the reader's message.
    QTest::newRow("malformed: unclosed element") << doc("<panel>") << QString() << head << QString();
    QTest::newRow("malformed: mismatched tags") << QString("<zorvane>\n<panel></layout>\n</zorvane>") << QString()
                                                << head + "2, символ " << QString();
    // An empty file and a declaration with no element both fail as malformed.
    QTest::newRow("empty file") << QString() << QString() << head << QString();
    QTest::newRow("no element") << QString("<?xml version='1.0'?>\n") << QString() << head << QString();
}

void tst_Settings::failures()
{
    QFETCH(QString, xml);
    QFETCH(QString, error);
    QFETCH(QString, boxStart);
    QFETCH(QString, boxEnd);

    ModalCatcher catcher;
    Settings s;
    // Preset so that an expected empty error proves read_settings actually wrote into it.
    QString actual_error = QStringLiteral("<unset>");
    QVERIFY(!parse(xml, &s, &actual_error));
    QCOMPARE(actual_error, error);

    // Each failure must show exactly one box: an Information icon, the application name as title,
    // only Ok, and no parent.
    QCOMPARE(catcher.boxes.size(), 1);
    const ModalCatcher::Box& box = catcher.boxes.first();
    QCOMPARE(box.title, QStringLiteral("Zorvane"));
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.has_parent, false);
    QCOMPARE(box.icon, QMessageBox::Information);
    QVERIFY2(box.text.startsWith(boxStart), qPrintable(box.text));
    // Location and message are separated by ":\n", and the column follows ", символ ".
    QVERIFY2(box.text.contains(QString::fromUtf8(", символ ")) && box.text.contains(":\n"), qPrintable(box.text));
    // When the row gives a message, the box must end with it right after the separator.
    if (!boxEnd.isEmpty())
        QVERIFY2(box.text.endsWith(":\n" + boxEnd), qPrintable(box.text));
    else
        QVERIFY2(!box.text.endsWith(":\n"), qPrintable(box.text)); // the reader's own message follows
}

// QTEST_MAIN supplies main, creates the application object that the font test needs, and runs the
// slots. The moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(tst_Settings)
#include "tst_settings.moc"
