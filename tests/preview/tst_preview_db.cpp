// zorvane-preview scanning through the retail database stand-in, and with the database out of
// reach: the values and where they came from in the report, and the panels in the pictures.
#include "previewtestutil.h"
#include "unreachabledb.h"
#include "xmlescaped.h"

#include "xmlhandler.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace previewtest;

namespace {

// Each panel's size in the settings file that write_settings() writes; the reference label
// pictures are drawn at this size.
const QSize panel_size(400, 80);

// The fields' looks as write_settings() gives them.
LabelLook name_look()
{
    LabelLook look;
    // Mirrors the background and fontsize attributes of <name>; the foreground and boldness stay
    // as LabelLook gives them by default.
    look.background = QColor("#0D47A1");
    look.fontsize = 14;
    return look;
}

// Mirrors the foreground, fontsize and fontbold attributes of <price>.
LabelLook price_look()
{
    LabelLook look;
    look.foreground = QColor("#FFFF00");
    look.fontsize = 28;
    look.bold = true;
    return look;
}
// The three 80-pixel rows of the 400x240 screen that --size asks for, top to bottom: panel 0 at y
// 0, panel 1 at y 80 and panel 2 at y 160, as the vertical layout stacks them.
const QRect rows[] = {{0, 0, 400, 80}, {0, 80, 400, 80}, {0, 160, 400, 80}};

} // namespace

class tst_PreviewDb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void scan_data();
    void scan();
    void failingQueryKeepsTheDisplay();
    void unreachableDatabase_data();
    void unreachableDatabase();

private:
    // Three text panels, one column, for name, price and remainder; the stand-in's expressions.
    QString write_settings(const QTemporaryDir& dir, const QString& connect,
                           const QString& name_expression = QString()) const;

    // Read from the connectstring file in ZRVN_RETAILDB_DIR; unreachableDatabase builds its
    // unreachable connect string from it.
    QString connectstring;
    // The database server's log; scan() reads it from an offset taken before each run, so it sees
    // only the statements logged since that run began.
    QString log_path;
    // Exactly three entries, as initTestCase checks, because write_settings indexes 0 to 2.
    QStringList expressions; // name, price, remainder
};

void tst_PreviewDb::initTestCase()
{
    // Every test runs this executable, and a failing check in initTestCase stops the whole class
    // instead of failing each row on its own.
    QVERIFY2(QFileInfo(qEnvironmentVariable("ZRVN_PREVIEW")).isExecutable(),
             "ZRVN_PREVIEW must name the zorvane-preview executable");
    const QString db_dir = qEnvironmentVariable("ZRVN_RETAILDB_DIR");
    QVERIFY2(!db_dir.isEmpty(), "ZRVN_RETAILDB_DIR must name a started retail database stand-in");
    // trimmed() drops any surrounding whitespace or newline, which would otherwise end up inside
    // <connectstring>.
    connectstring = read_text(db_dir + "/connectstring").trimmed();
    QVERIFY(!connectstring.isEmpty());
    log_path = db_dir + "/postgresql.log";
    QVERIFY(QFile::exists(log_path));
    // SkipEmptyParts drops the empty part after a final newline, so a trailing newline does not
    // count as a fourth expression.
    expressions = read_text(ZRVN_SOURCE_DIR "/retaildb/expressions.txt").split('\n', Qt::SkipEmptyParts);
    QCOMPARE(expressions.size(), 3);
}

QString tst_PreviewDb::write_settings(const QTemporaryDir& dir, const QString& connect,
                                      const QString& name_expression) const
{
    QString xml = "<?xml version='1.0' encoding='UTF-8'?>\n<zorvane version='1.0'>\n<layout vertical='1'/>\n";
    for (int i = 0; i < 3; ++i)
        xml += QString("<panel><content text='idle %1'/><size width='400' height='80'/></panel>\n").arg(i);
    // Expressions and the connect string may contain quotes, apostrophes or angle brackets, so
    // each passes through xml_escaped before it goes into a double-quoted attribute or element
    // text.
    xml += "<name panel='0' background='#0D47A1' fontsize='14' expression=\""
           + xml_escaped(name_expression.isEmpty() ? expressions[0] : name_expression) + "\"/>\n";
    xml += "<price panel='1' foreground='#FFFF00' fontsize='28' fontbold='1' expression=\""
           + xml_escaped(expressions[1]) + "\"/>\n";
    // Only the remainder has a defaultvalue ('-'), so the unknown-code row expects "-" for the
    // remainder and an empty price.
    xml += "<remainder panel='2' defaultvalue='-' expression=\"" + xml_escaped(expressions[2]) + "\"/>\n";
    xml += "<timeout>10</timeout>\n<connectstring>" + xml_escaped(connect) + "</connectstring>\n";
    xml += "<exitbarcode>0000000000000</exitbarcode>\n</zorvane>\n";
    const QString path = dir.filePath("zrvn.xml");
    // An empty path tells the caller that the file could not be written, and each caller checks
    // for it before running the tool.
    return write_text(path, xml) ? path : QString();
}

void tst_PreviewDb::scan_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("source");     // the report's words on where the values came from
    QTest::addColumn<QStringList>("values"); // name, price, remainder

    QTest::newRow("plain barcode")
        << "4600000000015" << "from the database, product code 100001"
        << QStringList{"Milk 3.2% fat, 1 l carton", "89.90 RUB", "37.00 pcs"};
    // The report gives quantity 1.234 for this code, and scan() then also looks for "* 1.234" in
    // the logged SQL, so the quantity reaches the database as a multiplier.
    QTest::newRow("weighted code: quantity 1.234")
        << "2212345012349" << "from the database, product code 500001, quantity 1.234"
        << QStringList{"Apples Golden, by weight", "184.98 RUB", "85.50 kg"};
    // The apostrophe in D'ART-001 has to survive inside the product query the tool sends to the
    // database.
    QTest::newRow("product code with an apostrophe")
        << "4601000000036" << "from the database, product code D'ART-001"
        << QStringList{"Cognac D'Artagnan VSOP, 0.5 l", "1890.00 RUB", "6.00 pcs"};
    // When no product is found, the name shows a text the settings never give, the price stays
    // empty and the remainder shows its defaultvalue '-'.
    QTest::newRow("unknown code") << "4609999999997" << "not recognized: the default values"
                                  << QStringList{"The bar code was not recognized", "", "-"};
}

void tst_PreviewDb::scan()
{
    QFETCH(QString, code);
    QFETCH(QString, source);
    QFETCH(QStringList, values);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString file = write_settings(work, connectstring);
    QVERIFY(!file.isEmpty());
    // Taken before the run, so the log read below starts at this run's statements.
    const qint64 log_offset = QFileInfo(log_path).size();
    // --size 400x240 holds exactly the three 80-pixel rows, so rows[] can cut each panel out of
    // the picture.
    const ToolRun run = run_preview_tool({"zrvn.xml", "--out", "out", "--size", "400x240", "--scan", code},
                                         work.path());
    QVERIFY2(run.finished, qPrintable(run.errors));
    // Every value is quoted together with its panel number, and the only scan writes scan-1.png.
    const QString line = QString("scan %1: %2: name \"%3\" (panel 0), price \"%4\" (panel 1), remainder \"%5\" "
                                 "(panel 2) -> out/scan-1.png")
                             .arg(code, source, values[0], values[1], values[2]);
    QString why;
    // The idle screen line comes first and the summary last; a clean run reports no warnings and
    // exits with 0.
    QVERIFY2(lines_match(run.report, {"idle screen: out/idle.png", line, "summary: 0 errors, 0 warnings"}, &why),
             qPrintable(why + "\nstderr:\n" + run.errors));
    QCOMPARE(run.exit_code, 0);

    // The panels show the values in the fields' fonts and colours as the settings file gives them.
    const QImage picture = QImage(work.filePath("out/scan-1.png")).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(picture.size(), QSize(400, 240));
    const LabelLook looks[] = {name_look(), price_look(), LabelLook()};
    // The tolerance is 10 pixels per 400x80 panel; in tst_preview_tool a single changed letter or
    // a lost bold changes more than 50.
    for (int i = 0; i < 3; ++i) {
        const qint64 differing = differing_pixels(picture.copy(rows[i]), label_image(looks[i], values[i], panel_size));
        QVERIFY2(differing <= 10, qPrintable(QString("panel %1: %2 pixels differ").arg(i).arg(differing)));
    }

    // The tool asked the database the kiosk's own questions.
    QFile log(log_path);
    QVERIFY(log.open(QIODevice::ReadOnly));
    log.seek(log_offset);
    const QString statements = QString::fromUtf8(log.readAll());
    // SELECT bctemplate FROM spredn is one of the kiosk's own queries; if it is missing, the last
    // 2000 characters of the log are printed.
    QVERIFY2(statements.contains("SELECT bctemplate FROM spredn"), qPrintable(statements.right(2000)));
    if (source.contains("quantity 1.234"))
        QVERIFY(statements.contains("* 1.234"));
}

void tst_PreviewDb::failingQueryKeepsTheDisplay()
{
    // The name expression fails at run time for one product only.
    const QString failing =
        "CASE WHEN spr.code = '100001' THEN CAST( 1 / (length( spr.code ) - 6) AS text ) ELSE "
        + expressions[0].left(expressions[0].lastIndexOf(" AS name")) + " END AS name";
    QTemporaryDir work;
    QVERIFY(work.isValid());
    // For code '100001' the CASE divides 1 by length('100001') - 6 = 0; any other code falls
    // through to the usual name expression, whose " AS name" alias is cut off and then set again
    // after END.
    QVERIFY(!write_settings(work, connectstring, failing).isEmpty());
    // From the report: 4600000000015 is product 100001, so its query hits the division by zero,
    // and 4603000000016 is product 400001, which is answered normally.
    const ToolRun run = run_preview_tool({"zrvn.xml", "--out", "out", "--size", "400x240", "--scan", "4600000000015",
                                          "--scan", "4603000000016"},
                                         work.path());
    QVERIFY2(run.finished, qPrintable(run.errors));
    // Exit code 1 comes from the single warning that the summary line counts.
    QCOMPARE(run.exit_code, 1);
    QString why;
    // The SQL error is reported as a warning ahead of the idle screen line, and the failed scan
    // still writes its picture.
    QVERIFY2(lines_match(run.report,
                         {"zrvn.xml: warning: scan 4600000000015: the kiosk shows the box \"SQL Error\": {*}division "
                          "by zero{*}",
                          "idle screen: out/idle.png",
                          "scan 4600000000015: the product query failed: the kiosk keeps its previous display -> "
                          "out/scan-1.png",
                          "scan 4603000000016: from the database, product code 400001: name \"Batteries AA alkaline, 4 "
                          "pcs\" (panel 0), price \"299.00 RUB\" (panel 1), remainder \"17.00 pcs\" (panel 2) -> "
                          "out/scan-2.png",
                          "summary: 0 errors, 1 warning"},
                         &why),
             qPrintable(why));
    // Nothing was laid over the panels.
    const QImage idle = QImage(work.filePath("out/idle.png")).convertToFormat(QImage::Format_RGB32);
    // scan-1 matches the idle screen to the pixel because the kiosk kept its previous display,
    // which was the idle screen; scan-2 differs by more than 100 pixels, so its values were drawn.
    QCOMPARE(differing_pixels(QImage(work.filePath("out/scan-1.png")).convertToFormat(QImage::Format_RGB32), idle), qint64(0));
    QVERIFY(differing_pixels(QImage(work.filePath("out/scan-2.png")).convertToFormat(QImage::Format_RGB32), idle)
            > 100);
}

void tst_PreviewDb::unreachableDatabase_data()
{
    QTest::addColumn<bool>("silent"); // the port accepts connections but never answers
    QTest::newRow("nothing listens") << false;
    QTest::newRow("server never answers") << true;
}

void tst_PreviewDb::unreachableDatabase()
{
    QFETCH(bool, silent);

    // The same driver and database, on a port where nothing answers.
    UnreachableDatabase nowhere;
    const QString unreachable = nowhere.connectstring(connectstring, silent);
    QVERIFY(!unreachable.isEmpty());

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString file = write_settings(work, unreachable);
    QVERIFY(!file.isEmpty());
    // Two scans against the same unreachable server, the second one a weighted code.
    const ToolRun run = run_preview_tool({"zrvn.xml", "--out", "out", "--size", "400x240", "--scan", "4600000000015",
                                          "--scan", "2212345012349"},
                                         work.path());
    QVERIFY2(run.finished, qPrintable(run.errors));
    // One attempt to connect, given up after the kiosk's login timeout, serves every scan.
    QVERIFY2(run.elapsed_ms < 20000, qPrintable(QString("took %1 ms").arg(run.elapsed_ms)));
    QCOMPARE(run.exit_code, 1);
    // Both scans get the same line: the name shows its built-in text, the price is empty because
    // <price> has no defaultvalue, and the remainder shows its '-'.
    const QString defaults = ": the database cannot be reached: the default values: name \"The bar code was not "
                             "recognized\" (panel 0), price \"\" (panel 1), remainder \"-\" (panel 2) -> ";
    QString why;
    QVERIFY2(lines_match(run.report,
                         {"zrvn.xml:11: warning: <connectstring>: the database cannot be reached ({*}): the scans "
                          "show the fields' default values",
                          "idle screen: out/idle.png", "scan 4600000000015" + defaults + "out/scan-1.png",
                          "scan 2212345012349" + defaults + "out/scan-2.png", "summary: 0 errors, 1 warning"},
                         &why),
             qPrintable(why));

    const QImage picture = QImage(work.filePath("out/scan-1.png")).convertToFormat(QImage::Format_RGB32);
    // The price panel is not compared because its text is empty; the name and remainder panels
    // must match their default pictures.
    QVERIFY(differing_pixels(picture.copy(rows[0]), label_image(name_look(), "The bar code was not recognized",
                                                                panel_size)) <= 10);
    QVERIFY(differing_pixels(picture.copy(rows[2]), label_image(LabelLook(), "-", panel_size)) <= 10);
}

QTEST_MAIN(tst_PreviewDb)
#include "tst_preview_db.moc"
