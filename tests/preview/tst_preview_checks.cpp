// The checks of zorvane-preview as functions: one small settings file per mistake and the report
// line it gives, parse errors, and the pure helpers (result columns, layout extent, scannable
// characters, command line).
#include "modalcatcher.h"
#include "previewtestutil.h"

#include "checkinghandler.h"
#include "mediachecks.h"
#include "preview.h"
#include "pricechecker.h"
#include "settingschecks.h"

#include <QBuffer>
#include <QLayout>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace previewtest;

namespace {

// A settings file that gives no report line, one element a line so that rows can change a line:
// a 400 x 300 screen of four panels (the last two side by side) on an 800 x 600 screen.
const QStringList clean_lines = {
    "<?xml version='1.0' encoding='UTF-8'?>",                                // 1
    "<zorvane version='1.0'>",                                               // 2
    "<layout vertical='0'/>",                                                // 3
    "<panel><content text='Scan here'/><size width='400' height='100'/></panel>", // 4
    "<panel><interior background='#102030'/><size width='400' height='100'/></panel>", // 5
    "<panel><size width='200' height='100'/></panel>",                       // 6
    "<panel><size width='200' height='100'/></panel>",                       // 7
    "<name panel='1'/>",                                                     // 8
    "<price panel='2'/>",                                                    // 9
    "<remainder panel='3'/>",                                                // 10
    "<timeout>10</timeout>",                                                 // 11
    "<connectstring>DSN=retail</connectstring>",                             // 12
    "<exitbarcode>0000000000000</exitbarcode>",                              // 13
    "</zorvane>",                                                            // 14
};

// The clean file with some of its lines (numbered from 1) replaced.
QString clean_with(const QMap<int, QString>& replaced)
{
    // Copies the shared list so every row starts from the same clean file. Keys count from 1, so
    // key 5 replaces index 4, the panel with the interior. An empty replacement leaves an empty
    // line rather than removing it, so the other elements keep their line numbers. A replacement
    // holding '\n' makes the file longer and moves every later element down.
    QStringList lines = clean_lines;
    for (auto it = replaced.begin(); it != replaced.end(); ++it)
        lines[it.key() - 1] = it.value();
    // The final '\n' ends the last line as a text file would.
    return lines.join('\n') + '\n';
}

// The one-line form, e.g. clean_with(11, "<timeout>0</timeout>") for the zero-timeout row.
QString clean_with(int line, const QString& text)
{
    return clean_with(QMap<int, QString>{{line, text}});
}

// Findings are formatted in the order sorted_by_line returns them, and the expected lists of
// report_data are written in that order. Where one line gives two findings, they keep the order
// the expected lists show, e.g. the unknown attribute before the missing height. Findings with no
// line, such as the built-in price panel, come out as "zrvn.xml: warning:" with no number.
QStringList report_lines(const QString& file, const Findings& findings)
{
    QStringList lines;
    for (const Finding& finding : sorted_by_line(findings))
        lines.append(format_finding(file, finding));
    return lines;
}

// The common ending of every finding about a panel without a usable width and height, appended to
// several expected lines below.
const QString nowhere = "the panel takes no room on the screen";

} // namespace

// Data-driven checks of the preview tool's functions, called in this process: each _data slot
// lists rows, and its partner slot runs them. All files are written into a temporary directory
// made the current one, because relative content paths resolve against the working directory.
class tst_PreviewChecks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void report_data();
    void report();
    void refused_data();
    void refused();
    void parseErrorBoxIsRecorded();
    void playableVideoIsNotReported();

    void resultColumn_data();
    void resultColumn();
    void layoutExtentIsTheKiosks_data();
    void layoutExtentIsTheKiosks();
    void unscannable_data();
    void unscannable();
    void arguments_data();
    void arguments();

private:
    // Holds zrvn.xml and the content directories for every test; it is removed with the test
    // object.
    QTemporaryDir work;
    // The working directory before initTestCase, restored by cleanupTestCase.
    QString previous_dir;
};

void tst_PreviewChecks::initTestCase()
{
    // Relative content directories are read from the working directory, as in the kiosk.
    QVERIFY(work.isValid());
    // Saved before the switch so cleanupTestCase can return to it.
    previous_dir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(work.path()));
    QDir dir(work.path());
    // slides gets one decodable and one undecodable picture, empty stays empty for the
    // empty-directory row, and videos gets one file no media service can play.
    QVERIFY(dir.mkpath("slides") && dir.mkpath("empty") && dir.mkpath("videos"));

    // A real PNG, so the slides directory is not all broken: the decode row expects a finding for
    // broken.jpg only.
    QImage good(64, 48, QImage::Format_RGB32);
    good.fill(Qt::darkGreen);
    QVERIFY(good.save("slides/good.png", "PNG"));
    // Plain text under a picture extension, so decoding fails and the report shows the decoder's
    // message, matched by {*}.
    QVERIFY(write_text("slides/broken.jpg", "this is no JPEG\n"));
    // Also plain text, for the row in which the media service refuses a video;
    // playableVideoIsNotReported copies it too.
    QVERIFY(write_text("videos/bad.mp4", "this is no video\n"));
}

void tst_PreviewChecks::cleanupTestCase()
{
    // Leaves the temporary directory before it is removed with the test object.
    QDir::setCurrent(previous_dir);
}

// Each row is a whole settings file and its complete report, in report order. An empty list means
// no finding at all, which report() also ties to exit code 0.
void tst_PreviewChecks::report_data()
{
    QTest::addColumn<QString>("xml");
    QTest::addColumn<QStringList>("expected"); // the whole report of zrvn.xml, in order

    // The baseline: the clean file unchanged must give nothing, so each later row's findings come
    // from its own change alone.
    QTest::newRow("clean file") << clean_with({}) << QStringList();

    // Panels and layout
    QTest::newRow("panel without a size")
        << clean_with(5, "<panel><interior background='#102030'/></panel>")
        << QStringList{"zrvn.xml:5: warning: panel 1: no <size>: " + nowhere};
    QTest::newRow("size without a height")
        << clean_with(6, "<panel><size width='200'/></panel>")
        << QStringList{"zrvn.xml:6: warning: panel 2 <size>: no height: " + nowhere};
    QTest::newRow("size of zero width")
        << clean_with(7, "<panel><size width='0' height='100'/></panel>")
        << QStringList{"zrvn.xml:7: warning: panel 3 <size>: 0 x 100: " + nowhere};
    // The empty <panel/> closes at once, so panel 3 has no size and the following <size> belongs
    // to no panel: two findings on the same line.
    QTest::newRow("size outside its panel")
        << clean_with(7, "<panel/><size width='200' height='100'/>")
        << QStringList{"zrvn.xml:7: warning: <size>: outside a panel: the kiosk ignores it",
                       "zrvn.xml:7: warning: panel 3: no <size>: " + nowhere};
    // The inner <panel/> counts as panel 4 and neither panel gets a size, so one line gives three
    // findings.
    QTest::newRow("panel opened inside a panel")
        << clean_with(7, "<panel><panel/></panel>")
        << QStringList{"zrvn.xml:7: warning: panel 4: opened inside panel 3: panels do not nest, so this starts "
                       "the next panel and what follows its end belongs to no panel",
                       "zrvn.xml:7: warning: panel 3: no <size>: " + nowhere,
                       "zrvn.xml:7: warning: panel 4: no <size>: " + nowhere};
    QTest::newRow("no panels")
        << clean_with({{4, ""}, {5, ""}, {6, ""}, {7, ""}, {8, ""}, {9, ""}, {10, ""}})
        << QStringList{"zrvn.xml:2: warning: <zorvane>: no panels: the screen is empty and no product value is shown",
                       "zrvn.xml: warning: <price>: the built-in panel 2 names no panel (there are no panels): the "
                       "price is not shown"};
    // With vertical='0' the first two panels stand in a column and the last two sit side by side
    // in a bottom row. Here the height is 450 + 100 + max(100, 100) = 650, which is more than 600.
    QTest::newRow("layout taller than the screen")
        << clean_with(4, "<panel><content text='Scan here'/><size width='400' height='450'/></panel>")
        << QStringList{"zrvn.xml:3: warning: <layout>: the panels take 400 x 650, taller than the 800 x 600 "
                       "screen: the kiosk cuts off what lies beyond"};
    // The bottom row is 200 + 700 = 900 wide against the column's 400, and the height stays 100 +
    // 100 + 100 = 300.
    QTest::newRow("bottom row wider than the screen")
        << clean_with(7, "<panel><size width='700' height='100'/></panel>")
        << QStringList{"zrvn.xml:3: warning: <layout>: the panels take 900 x 300, wider than the 800 x 600 "
                       "screen: the kiosk cuts off what lies beyond"};
    // With vertical='1' all four panels stack: 350 + 100 + 100 + 100 = 650, taller than 600.
    QTest::newRow("a single column is taller")
        << clean_with({{3, "<layout vertical='1'/>"},
                       {4, "<panel><content text='Scan here'/><size width='400' height='350'/></panel>"}})
        << QStringList{"zrvn.xml:3: warning: <layout>: the panels take 400 x 650, taller than the 800 x 600 "
                       "screen: the kiosk cuts off what lies beyond"};
    // The same 350-high first panel in the default layout needs only 350 + 100 + 100 = 550, so
    // nothing is reported; compare the previous row.
    QTest::newRow("the same panels fit with a bottom row")
        << clean_with(4, "<panel><content text='Scan here'/><size width='400' height='350'/></panel>")
        << QStringList();

    // Fields
    QTest::newRow("field names no panel")
        << clean_with(8, "<name panel='4'/>")
        << QStringList{"zrvn.xml:8: warning: <name>: panel 4 names no panel (the panels are numbered 0 to 3): "
                       "the name is not shown"};
    // Only panel 0 is left. The price is moved onto it and the remainder element is removed, so
    // the single finding concerns <name> and uses the one-panel wording.
    QTest::newRow("field on a screen of one panel")
        << clean_with({{5, ""}, {6, ""}, {7, ""}, {8, "<name panel='1'/>"}, {9, "<price panel='0'/>"}, {10, ""}})
        << QStringList{"zrvn.xml:8: warning: <name>: panel 1 names no panel (the only panel is panel 0): the name "
                       "is not shown"};
    // Panels 2 and 3 and the <price> element are removed, so the built-in panel 2 is checked
    // against the panels 0 and 1 that remain; the finding has no line.
    QTest::newRow("built-in price panel missing")
        << clean_with({{6, ""}, {7, ""}, {9, ""}, {10, ""}})
        << QStringList{"zrvn.xml: warning: <price>: the built-in panel 2 names no panel (the panels are numbered 0 "
                       "to 1): the price is not shown"};
    // Price and remainder now both name panel 2.
    QTest::newRow("two fields on one panel")
        << clean_with(10, "<remainder panel='2'/>")
        << QStringList{"zrvn.xml:10: warning: <remainder>: on panel 2 together with <price>: the remainder is laid "
                       "over the price, so only the remainder is seen"};
    QTest::newRow("field inside a panel")
        << clean_with({{7, "<panel><size width='200' height='100'/><remainder panel='3'/></panel>"}, {10, ""}})
        << QStringList{"zrvn.xml:7: warning: panel 3 <remainder>: a product field inside a panel: the kiosk "
                       "ignores it; write it after the panel's end"};
    // Without %1 the quantity of a weighted code has nowhere to go.
    QTest::newRow("price expression without place marker")
        << clean_with(9, "<price panel='2' expression=\"spr.price AS price\"/>")
        << QStringList{"zrvn.xml:9: warning: <price>: the expression has no place marker %1: the price of a "
                       "weighted code is not multiplied by its quantity"};
    // The alias is read as resultColumn does; the kiosk expects 'saldo' for the remainder.
    QTest::newRow("result column named otherwise")
        << clean_with(10, "<remainder panel='3' expression='spr.stock AS remainder'/>")
        << QStringList{"zrvn.xml:10: warning: <remainder>: the expression yields the column 'remainder', but the "
                       "kiosk reads 'saldo': the remainder stays empty"};
    // The expression ends in a call's ')', for which result_column gives no column (see the
    // resultColumn rows).
    QTest::newRow("result column not named")
        << clean_with(8, "<name panel='1' expression='upper( spr.title )'/>")
        << QStringList{"zrvn.xml:8: warning: <name>: the expression does not tell its result column; the kiosk "
                       "reads the column 'name' (end the expression with AS name)"};

    // Colours and numbers
    QTest::newRow("colour name rejected in a panel")
        << clean_with(5, "<panel><interior background='darkblu'/><size width='400' height='100'/></panel>")
        << QStringList{"zrvn.xml:5: warning: panel 1 <interior>: background 'darkblu' is not a colour: the kiosk "
                       "draws black"};
    // Five hex digits after '#', and the finding on a field element names no panel.
    QTest::newRow("colour rejected in a field")
        << clean_with(9, "<price panel='2' foreground='#12345'/>")
        << QStringList{"zrvn.xml:9: warning: <price>: foreground '#12345' is not a colour: the kiosk draws black"};
    // The bad width is read as 0, which also triggers the 0 x 100 size finding on the same line.
    QTest::newRow("number that does not parse")
        << clean_with(4, "<panel><content text='Scan here'/><size width='400px' height='100'/></panel>")
        << QStringList{"zrvn.xml:4: warning: panel 0 <size>: width '400px' is not a whole number: the kiosk reads 0",
                       "zrvn.xml:4: warning: panel 0 <size>: 0 x 100: " + nowhere};
    // The misspelt attribute is reported, and since the height is then absent, so is the missing
    // height.
    QTest::newRow("misspelt attribute")
        << clean_with(6, "<panel><size width='200' hieght='100'/></panel>")
        << QStringList{"zrvn.xml:6: warning: panel 2 <size>: attribute 'hieght' is not read by the kiosk",
                       "zrvn.xml:6: warning: panel 2 <size>: no height: " + nowhere};
    // Proves that suffix and pooling are known attributes: the file stays clean.
    QTest::newRow("scanner suffix and connection pooling are read")
        << clean_with({{3, "<layout vertical='0'/><scanner suffix='1'/>"},
                       {12, "<connectstring pooling='1'>DSN=retail</connectstring>"}})
        << QStringList();
    // One element gives both an unknown-attribute finding and an unparsable-value finding.
    QTest::newRow("scanner suffix that does not parse")
        << clean_with(3, "<layout vertical='0'/><scanner suffix='on' sufix='1'/>")
        << QStringList{"zrvn.xml:3: warning: <scanner>: attribute 'sufix' is not read by the kiosk",
                       "zrvn.xml:3: warning: <scanner>: suffix 'on' is not a whole number: the kiosk reads 0"};
    QTest::newRow("connectstring attribute misspelt")
        << clean_with(12, "<connectstring pool='1'>DSN=retail</connectstring>")
        << QStringList{"zrvn.xml:12: warning: <connectstring>: attribute 'pool' is not read by the kiosk"};
    // The unknown element is reported on its line. The missing <timeout> follows without a line,
    // describing the built-in 0.
    QTest::newRow("misspelt element")
        << clean_with(11, "<timeot>10</timeot>")
        << QStringList{"zrvn.xml:11: warning: <timeot>: not an element of the settings file: the kiosk ignores it",
                       "zrvn.xml: warning: <timeout>: none: the built-in 0 seconds clears a product as soon as it "
                       "is shown"};

    // Content
    QTest::newRow("unknown content type")
        << clean_with(4, "<panel><content type='image' path='slides'/><size width='400' height='100'/></panel>")
        << QStringList{"zrvn.xml:4: warning: panel 0 <content>: type 'image' is not picture, movie or video: the "
                       "panel is a text panel"};
    // When both text and a type are given, the text wins.
    QTest::newRow("text makes a text panel")
        << clean_with(4, "<panel><content type='picture' path='slides' text='Hi'/><size width='400' height='100'/>"
                         "</panel>")
        << QStringList{"zrvn.xml:4: warning: panel 0 <content>: a text makes the panel a text panel: the type "
                       "'picture' does not count"};
    // {*} stands for the working directory, which is a fresh temporary path on each run.
    QTest::newRow("content directory missing")
        << clean_with(6, "<panel><content type='picture' path='nowhere'/><size width='200' height='100'/></panel>")
        << QStringList{"zrvn.xml:6: warning: panel 2 <content>: directory 'nowhere' does not exist (the working "
                       "directory is {*}): the panel shows nothing"};
    // The filter holds two patterns separated by a blank, and neither matches good.png or
    // broken.jpg.
    QTest::newRow("no file matches the filter")
        << clean_with(6, "<panel><content type='picture' path='slides' filename='*.gif *.bmp'/>"
                         "<size width='200' height='100'/></panel>")
        << QStringList{"zrvn.xml:6: warning: panel 2 <content>: no file in 'slides' matches '*.gif *.bmp': the panel "
                       "shows nothing"};
    // Uses the directory initTestCase left empty.
    QTest::newRow("empty video directory")
        << clean_with(6, "<panel><content type='video' path='empty'/><size width='200' height='100'/></panel>")
        << QStringList{"zrvn.xml:6: warning: panel 2 <content>: directory 'empty' holds no file: the panel shows "
                       "nothing"};
    // Only broken.jpg is reported, because good.png decodes. The {*} stands for the decoder's own
    // message.
    QTest::newRow("picture that cannot be decoded")
        << clean_with(6, "<panel><content type='picture' path='slides' timeout='3000'/>"
                         "<size width='200' height='100'/></panel>")
        << QStringList{"zrvn.xml:6: warning: panel 2 <content>: picture 'slides/broken.jpg' cannot be decoded ({*}): "
                       "its slide stays empty"};
    // {*} stands for the media service's message, which depends on the installed decoders.
    QTest::newRow("video the media service cannot play")
        << clean_with(6, "<panel><content type='video' path='videos' filename='*.mp4'/>"
                         "<size width='200' height='100'/></panel>")
        << QStringList{"zrvn.xml:6: warning: panel 2 <content>: the media service cannot play video "
                       "'videos/bad.mp4': {*}"};

    // Timeout, connection, exit barcode
    QTest::newRow("zero timeout") << clean_with(11, "<timeout>0</timeout>")
                                  << QStringList{"zrvn.xml:11: warning: <timeout>: 0 seconds: a product is cleared as "
                                                 "soon as it is shown"};
    // A negative timeout gets its own wording: it never clears a product.
    QTest::newRow("negative timeout") << clean_with(11, "<timeout>-5</timeout>")
                                      << QStringList{"zrvn.xml:11: warning: <timeout>: -5 seconds: a negative time "
                                                     "never clears a product"};
    // The unparsable text is read as 0, so the zero-timeout finding follows on the same line.
    QTest::newRow("timeout not a number")
        << clean_with(11, "<timeout>ten</timeout>")
        << QStringList{"zrvn.xml:11: warning: <timeout>: 'ten' is not a whole number of seconds: the kiosk reads 0",
                       "zrvn.xml:11: warning: <timeout>: 0 seconds: a product is cleared as soon as it is shown"};
    QTest::newRow("no connect string")
        << clean_with(12, "")
        << QStringList{"zrvn.xml: warning: <connectstring>: none: the built-in placeholder connects to no retail "
                       "database"};
    // Each unscannable letter is listed once, with its code point, in the order it first appears.
    QTest::newRow("exit barcode in Cyrillic letters")
        << clean_with(13, "<exitbarcode>ВЫХОД01</exitbarcode>")
        << QStringList{"zrvn.xml:13: warning: <exitbarcode>: 'ВЫХОД01' holds 'В' (U+0412), 'Ы' (U+042B), "
                       "'Х' (U+0425), 'О' (U+041E), 'Д' (U+0414), which no scan can produce (a scan delivers only "
                       "the characters '!' to '~'): this code never ends the kiosk"};
    // A blank has no visible glyph, so it is shown as U+0020 alone.
    QTest::newRow("exit barcode with a blank")
        << clean_with(13, "<exitbarcode>END 1</exitbarcode>")
        << QStringList{"zrvn.xml:13: warning: <exitbarcode>: 'END 1' holds U+0020, which no scan can produce (a "
                       "scan delivers only the characters '!' to '~'): this code never ends the kiosk"};
    // Two characters are fewer than the three the check requires.
    QTest::newRow("exit barcode too short")
        << clean_with(13, "<exitbarcode>99</exitbarcode>")
        << QStringList{"zrvn.xml:13: warning: <exitbarcode>: '99' has fewer than three characters, and so short a "
                       "burst is no scan: this code never ends the kiosk"};
    QTest::newRow("lines of a wrapped file")
        << clean_with({{8, "<name\n  panel='9'\n  fontsize='28'/>"}, {13, "<exitbarcode>\n  ЖЖЖ\n</exitbarcode>"}})
        << QStringList{"zrvn.xml:10: warning: <name>: panel 9 names no panel (the panels are numbered 0 to 3): "
                       "the name is not shown",
                       "zrvn.xml:15: warning: <exitbarcode>: 'ЖЖЖ' holds 'Ж' (U+0416), which no scan can produce (a "
                       "scan delivers only the characters '!' to '~'): this code never ends the kiosk"};
}

// Runs one report_data row the way the tool does: read and check the file, then run every check
// for an 800 x 600 screen.
void tst_PreviewChecks::report()
{
    QFETCH(QString, xml);
    QFETCH(QStringList, expected);

    // Overwrites the zrvn.xml of any earlier test in the shared directory.
    QVERIFY(write_text("zrvn.xml", xml));
    Settings settings;
    SettingsSource source;
    Findings findings;
    // Lives through reading and checking; the empty boxes list afterwards shows no message box was
    // opened.
    ModalCatcher catcher;
    QVERIFY(read_checked_settings("zrvn.xml", &settings, &source, &findings));
    findings += all_checks(settings, source, QSize(800, 600));
    QVERIFY(catcher.boxes.isEmpty());

    QString why;
    QVERIFY2(lines_match(report_lines("zrvn.xml", findings), expected, &why), qPrintable(why));
    // A report with warnings gives exit code 1, a clean one 0; refused() shows 2 for a refused
    // file.
    QCOMPARE(exit_code_for(findings), expected.isEmpty() ? 0 : 1);
}

void tst_PreviewChecks::refused_data()
{
    // Each row yields exactly one error line.
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<QString>("expected");

    // No line number appears because there is no file to point into.
    QTest::newRow("missing file") << QByteArray()
                                  << "absent.xml: error: the settings file cannot be read: No such file or directory";
    QTest::newRow("empty file") << QByteArray("\n")
                                << "zrvn.xml:2:1: error: the kiosk refuses the settings file: unexpected end of file";
    // Column 10 is just past "</zorvane>", the closing tag that does not match the open <panel>.
    QTest::newRow("malformed XML") << QByteArray("<zorvane>\n<panel>\n</zorvane>\n")
                                   << "zrvn.xml:3:10: error: the kiosk refuses the settings file: tag mismatch";
    // The column is wildcarded. The message is the kiosk's own text, quoted unchanged after the
    // element name.
    QTest::newRow("foreign file") << QByteArray("<?xml version='1.0'?>\n<settings/>\n")
                                  << QString::fromUtf8("zrvn.xml:2:{*}: error: <settings>: the kiosk refuses the "
                                                       "settings file: Файл не является файлом настроек для Zorvane.");
    QTest::newRow("other version") << QByteArray("<zorvane version='2.0'>\n</zorvane>\n")
                                   << QString::fromUtf8("zrvn.xml:1:{*}: error: <zorvane>: the kiosk refuses the "
                                                        "settings file: Файл не является файлом настроек для Zorvane "
                                                        "версии 1.0.");
}

// Checks that a refused or missing file is reported as one error line with exit code 2, and that
// no box appears.
void tst_PreviewChecks::refused()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, expected);

    // absent.xml is never written, so the missing-file row finds no file.
    const QString file = content.isEmpty() ? "absent.xml" : "zrvn.xml";
    if (!content.isEmpty()) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }
    Settings settings;
    SettingsSource source;
    Findings findings;
    ModalCatcher catcher;
    QVERIFY(!read_checked_settings(file, &settings, &source, &findings));
    QVERIFY(catcher.boxes.isEmpty());
    QString why;
    // The expected single line is wrapped in a one-element list for lines_match.
    QVERIFY2(lines_match(report_lines(file, findings), {expected}, &why), qPrintable(why));
    QCOMPARE(exit_code_for(findings), 2);
}

// Reads through CCheckingHandler from a buffer instead of a file. The handler keeps the title,
// text and position of the kiosk's parse-error box for the report.
void tst_PreviewChecks::parseErrorBoxIsRecorded()
{
    // The kiosk's own box text, with the line and column, is recorded instead of shown.
    QByteArray xml("<zorvane>\n<panel>\n</zorvane>\n");
    QBuffer buffer(&xml);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    Settings settings;
    CCheckingHandler handler(&settings);
    ModalCatcher catcher;
    QString error;
    // The same malformed text as the refused row, so the position matches its 3:10.
    QVERIFY(!read_settings(&buffer, &handler, &error));
    QVERIFY(catcher.boxes.isEmpty());
    QVERIFY(handler.has_parse_error());
    QCOMPARE(handler.box_title(), QStringLiteral("Zorvane"));
    QCOMPARE(handler.box_text(),
             QString::fromUtf8("Ошибка разбора файла настроек в строкеe 3, символ 10:\ntag mismatch"));
    QCOMPARE(handler.parse_error().line, 3);
    QCOMPARE(handler.parse_error().column, 10);
    // A parse error is an Error finding, unlike the warnings of report_data.
    QCOMPARE(handler.parse_error().severity, Finding::Error);
}

// Needs gst-launch-1.0 to build a real playable clip. It checks that video_problem passes a good
// file and that a broken file beside it is still reported on its own.
void tst_PreviewChecks::playableVideoIsNotReported()
{
    const QString gst = QStandardPaths::findExecutable("gst-launch-1.0");
    QVERIFY2(!gst.isEmpty(), "gst-launch-1.0 is missing: run scripts/setup");
    QVERIFY(QDir().mkpath("clips"));
    QProcess make;
    // videotestsrc makes 30 frames of 160 x 120 at 30 frames a second, about one second of video.
    // It is H.264-encoded and muxed into MP4. -e sends end-of-stream on exit so the muxer can
    // finish the file; -q keeps the output quiet.
    make.start(gst, {"-q", "-e", "videotestsrc", "num-buffers=30", "!", "video/x-raw,width=160,height=120,framerate=30/1",
                     "!", "x264enc", "speed-preset=ultrafast", "!", "mp4mux", "!", "filesink",
                     "location=" + QDir::current().absoluteFilePath("clips/test.mp4")});
    QVERIFY(make.waitForFinished(60000));
    QCOMPARE(make.exitCode(), 0);

    // 10000 is the time limit passed to video_problem; an empty result means the clip plays.
    QVERIFY2(preview_checks::video_problem("clips/test.mp4", 10000).isEmpty(),
             qPrintable(preview_checks::video_problem("clips/test.mp4", 10000)));
    // The same panel with a broken file beside it reports that file only.
    QVERIFY(QFile::copy("videos/bad.mp4", "clips/zz-bad.mp4"));
    QVERIFY(write_text("zrvn.xml", clean_with(6, "<panel><content type='video' path='clips' filename='*.mp4'/>"
                                                 "<size width='200' height='100'/></panel>")));
    Settings settings;
    SettingsSource source;
    Findings findings;
    QVERIFY(read_checked_settings("zrvn.xml", &settings, &source, &findings));
    findings += all_checks(settings, source, QSize(800, 600));
    QString why;
    // Exactly one finding is expected, so the playable test.mp4 in the same directory adds none.
    QVERIFY2(lines_match(report_lines("zrvn.xml", findings),
                         {"zrvn.xml:6: warning: panel 2 <content>: the media service cannot play video "
                          "'clips/zz-bad.mp4': {*}"},
                         &why),
             qPrintable(why));
}

// Expected columns: the alias after AS, in any case, without quotes or brackets; a trailing word
// after ')' with no AS; or a bare column name after its last dot, with blanks trimmed. An
// expression ending in a CAST's ')', a calculation or END yields "". An alias after END is still
// found.
void tst_PreviewChecks::resultColumn_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("column");

    QTest::newRow("built-in name") << builtin::name_expression() << "name";
    QTest::newRow("built-in price, CAST inside") << builtin::price_expression() << "price";
    QTest::newRow("built-in remainder") << builtin::remainder_expression() << "saldo";
    QTest::newRow("lower-case as") << "spr.price * %1 as Price" << "Price";
    QTest::newRow("quoted alias") << "spr.ed AS \"saldo\"" << "saldo";
    QTest::newRow("bracketed alias") << "spr.title AS [name]" << "name";
    QTest::newRow("alias without AS") << "dbo.fn_fullnnname( spr.code ) name" << "name";
    QTest::newRow("plain column") << "spr.name" << "name";
    QTest::newRow("column alone, blanks around") << "  price \n" << "price";
    QTest::newRow("CAST at the end, no alias") << "CAST( spr.price AS varchar( 20 ) )" << "";
    QTest::newRow("calculation") << "1 + spr.price" << "";
    QTest::newRow("CASE ending in END") << "CASE WHEN spr.ed = '' THEN 'pcs' ELSE spr.ed END" << "";
    QTest::newRow("alias after CASE") << "CASE WHEN spr.ed = '' THEN 'pcs' ELSE spr.ed END AS saldo" << "saldo";
}

void tst_PreviewChecks::resultColumn()
{
    QFETCH(QString, expression);
    QFETCH(QString, column);
    QCOMPARE(preview_checks::result_column(expression), column);
}

// In the horizontal layout, all panels but the last two stand in a column and the last two share a
// bottom row. The width is the largest of the column widths and the row's sum, and the height is
// the column heights plus the taller row panel. Five panels a a b b c give max(300, 300, 200, 200
// + 150) = 350 by 40 + 40 + 50 + max(50, 60) = 190. A missing size counts as 0, so width_only adds
// 250 to the row but no height.
void tst_PreviewChecks::layoutExtentIsTheKiosks_data()
{
    QTest::addColumn<QString>("panels"); // <panel> elements
    QTest::addColumn<bool>("vertical");
    QTest::addColumn<QSize>("extent");

    const QString a = "<panel><size width='300' height='40'/></panel>";
    const QString b = "<panel><size width='200' height='50'/></panel>";
    const QString c = "<panel><size width='150' height='60'/></panel>";
    const QString no_size = "<panel/>";
    const QString width_only = "<panel><size width='250'/></panel>";
    // No panels give an empty extent of 0 x 0.
    QTest::newRow("no panels") << "" << false << QSize(0, 0);
    // A single panel forms the bottom row on its own, giving 300 x 40.
    QTest::newRow("one panel") << a << false << QSize(300, 40);
    // Two panels are both in the bottom row: 300 + 200 wide, max(40, 50) high.
    QTest::newRow("two panels side by side") << a + b << false << QSize(500, 50);
    QTest::newRow("three panels") << a + b + c << false << QSize(350, 100);
    // Vertical stacks all three: max(300, 200, 150) = 300 by 40 + 50 + 60 = 150.
    QTest::newRow("three panels, one column") << a + b + c << true << QSize(300, 150);
    QTest::newRow("five panels") << a + a + b + b + c << false << QSize(350, 190);
    QTest::newRow("panel without size in the column") << no_size + a + b + c << false << QSize(350, 100);
    QTest::newRow("width without height in the row") << a + b + width_only << false << QSize(450, 90);
}

// Compares the tool's computed extent with the kiosk's own window built from the same file, so
// both must agree on each row.
void tst_PreviewChecks::layoutExtentIsTheKiosks()
{
    QFETCH(QString, panels);
    QFETCH(bool, vertical);
    QFETCH(QSize, extent);

    // The file has no version attribute, and read_checked_settings is still required to accept it.
    // The two arg calls fill %1 with the layout flag and %2 with the panels.
    QVERIFY(write_text("zrvn.xml", QString("<zorvane><layout vertical='%1'/>%2</zorvane>")
                                       .arg(vertical ? 1 : 0)
                                       .arg(panels)));
    Settings settings;
    SettingsSource source;
    Findings findings;
    QVERIFY(read_checked_settings("zrvn.xml", &settings, &source, &findings));
    QCOMPARE(preview_checks::layout_extent(settings), extent);

    // The kiosk's own screen of the same file needs exactly that room.
    ModalCatcher catcher;
    // The real kiosk window reads the file itself. Its central layout's minimum size is the room
    // its panels need.
    CPriceChecker window("zrvn.xml", nullptr, qApp);
    QVERIFY(window.initialized());
    QCOMPARE(window.centralWidget()->layout()->minimumSize(), extent);
}

// Characters a scan can give, '!' to '~', are not listed, and DEL (0x7F) is not listed either.
// Every other character is listed once, in first-seen order, so "ВЫХОДД" gives "ВЫХОД".
void tst_PreviewChecks::unscannable_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("unscannable");

    QTest::newRow("digits") << "0000000000000" << "";
    QTest::newRow("letters and signs") << "EXIT-01!~" << "";
    QTest::newRow("DEL is kept") << QString("AB") + QChar(0x7F) << "";
    QTest::newRow("Cyrillic, each once") << "ВЫХОДД" << "ВЫХОД";
    QTest::newRow("blank") << "END 1" << " ";
    QTest::newRow("tab") << "A\tB1" << "\t";
    QTest::newRow("Latin-1 letter") << QString::fromUtf8("CAFÉ1") << QString::fromUtf8("É");
}

void tst_PreviewChecks::unscannable()
{
    QFETCH(QString, code);
    QFETCH(QString, unscannable);
    QCOMPARE(preview_checks::unscannable_characters(code), unscannable);
}

// An error row expects exactly that message and leaves the other columns empty. An accepted row
// expects the parsed fields, with 1920 x 1080 when --size is not given.
void tst_PreviewChecks::arguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error"); // empty: accepted
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QStringList>("scans");

    const QSize full_hd(1920, 1080);
    QTest::newRow("file and output directory")
        << QStringList{"zrvn.xml", "--out", "shots"} << "" << "zrvn.xml" << "shots" << full_hd << QStringList();
    // Options may come before or after the file and take their value either after '=' or as the
    // next argument. Each --scan adds one code, kept in order.
    QTest::newRow("everything, in any order, with =")
        << QStringList{"--scan", "4600000000015", "--size=800x600", "site.xml", "--out=o", "--scan=W00315"} << ""
        << "site.xml" << "o" << QSize(800, 600) << QStringList{"4600000000015", "W00315"};
    // The separator between width and height may be 'x' or 'X'.
    QTest::newRow("capital X") << QStringList{"a.xml", "--out", "o", "--size", "1280X1024"} << "" << "a.xml" << "o"
                               << QSize(1280, 1024) << QStringList();
    QTest::newRow("no output directory") << QStringList{"a.xml"} << "--out DIR is missing" << "" << "" << QSize()
                                         << QStringList();
    QTest::newRow("no settings file") << QStringList{"--out", "o"} << "no settings file named" << "" << "" << QSize()
                                      << QStringList();
    QTest::newRow("two settings files") << QStringList{"a.xml", "b.xml", "--out", "o"}
                                        << "one settings file only: 'a.xml' and 'b.xml'" << "" << "" << QSize()
                                        << QStringList();
    QTest::newRow("option without its value") << QStringList{"a.xml", "--out"} << "--out needs a value" << "" << ""
                                              << QSize() << QStringList();
    // Sizes must be two numbers from 1 to 16384 joined by x, so '*', 0 and a '%1' place marker are
    // all refused with the same message.
    QTest::newRow("size not a size") << QStringList{"a.xml", "--out", "o", "--size", "800*600"}
                                     << "--size '800*600' is not WIDTHxHEIGHT (1 to 16384 pixels a side)" << "" << ""
                                     << QSize() << QStringList();
    QTest::newRow("size of no width") << QStringList{"a.xml", "--out", "o", "--size", "0x600"}
                                      << "--size '0x600' is not WIDTHxHEIGHT (1 to 16384 pixels a side)" << "" << ""
                                      << QSize() << QStringList();
    QTest::newRow("size holding a place marker") << QStringList{"a.xml", "--out", "o", "--size", "%1x600"}
                                                 << "--size '%1x600' is not WIDTHxHEIGHT (1 to 16384 pixels a side)"
                                                 << "" << "" << QSize() << QStringList();
    // An unknown option is refused, not taken as a file name, even when it merely resembles --out.
    QTest::newRow("unknown option") << QStringList{"a.xml", "--outdir", "o"} << "unknown option '--outdir'" << ""
                                    << "" << QSize() << QStringList();
    // --scan= with nothing after it counts as an empty code and is refused.
    QTest::newRow("empty code") << QStringList{"a.xml", "--out", "o", "--scan="} << "--scan needs a code" << "" << ""
                                << QSize() << QStringList();
}

void tst_PreviewChecks::arguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QFETCH(QString, file);
    QFETCH(QString, out);
    QFETCH(QSize, screen);
    QFETCH(QStringList, scans);

    PreviewOptions options;
    QString why;
    const bool ok = parse_preview_arguments(arguments, &options, &why);
    // why must equal the expected message exactly; on success both it and error are empty.
    QCOMPARE(why, error);
    QCOMPARE(ok, error.isEmpty());
    if (!ok)
        return;
    QCOMPARE(options.settings_file, file);
    QCOMPARE(options.out_dir, out);
    QCOMPARE(options.screen, screen);
    QCOMPARE(options.scans, scans);

    PreviewOptions help;
    // --help alone, with no settings file or --out, still parses and sets help. It is checked only
    // after accepted rows, so why is still empty.
    QVERIFY(parse_preview_arguments({"--help"}, &help, &why));
    QVERIFY(help.help);
}

QTEST_MAIN(tst_PreviewChecks)
#include "tst_preview_checks.moc"
