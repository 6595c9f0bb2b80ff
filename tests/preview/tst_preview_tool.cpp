// zorvane-preview as a site runs it: exit codes, the report on standard output and in report.txt,
// and the pictures of the screen checked by their pixels.
#include "previewtestutil.h"

#include "xmlhandler.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace previewtest;

// One coloured panel of the settings file: the size goes into <size> and the colour into <interior
// background>.
struct Panel
{
    QSize size;
    QColor colour;
};
using Panels = QVector<Panel>;
// Registers Panels with Qt's meta-type system, so it can serve as a QTest data column and be read
// with QFETCH.
Q_DECLARE_METATYPE(Panels)

namespace {

// Text panels without a text: each fills its rectangle with its background colour.
QString panels_xml(const Panels& panels, bool vertical, const QString& extra = QString())
{
    QString xml = QString("<?xml version='1.0' encoding='UTF-8'?>\n<zorvane version='1.0'>\n"
                          "<layout vertical='%1'/>\n")
                      .arg(vertical ? 1 : 0);
    for (const Panel& panel : panels) {
        xml += QString("<panel><interior background='%1'/><size width='%2' height='%3'/></panel>\n")
                   .arg(panel.colour.name())
                   .arg(panel.size.width())
                   .arg(panel.size.height());
    }
    // A non-empty extra replaces the three default field lines, so a row can put the fields on
    // panels of its own choosing.
    xml += extra.isEmpty() ? QString("<name panel='0'/>\n<price panel='1'/>\n<remainder panel='-1'/>\n") : extra;
    // None of the tests that use this helper pass --scan, so the connect string is written but no
    // scan is made against it.
    xml += "<timeout>10</timeout>\n<connectstring>DSN=retail</connectstring>\n"
           "<exitbarcode>0000000000000</exitbarcode>\n</zorvane>\n";
    return xml;
}

// Four distinct colours, so bounds_of can find each panel by its colour alone.
const QColor red("#c00000"), green("#00a000"), blue("#0000c0"), yellow("#e0e000");

} // namespace

class tst_PreviewTool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void exitCodes_data();
    void exitCodes();
    void panelPicture_data();
    void panelPicture();
    void scanWithoutDatabase();
    void choosesOffscreenItself();
    void outputDirectoryCannotBeMade();
};

void tst_PreviewTool::initTestCase()
{
    // Every test runs this executable, so a missing one stops the whole class here.
    QVERIFY2(QFileInfo(qEnvironmentVariable("ZRVN_PREVIEW")).isExecutable(),
             "ZRVN_PREVIEW must name the zorvane-preview executable");
}

void tst_PreviewTool::exitCodes_data()
{
    QTest::addColumn<QString>("xml"); // empty: no settings file
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("report");

    // Three panels 100 px high: a full-width 400 px panel, then two 200 px panels side by side,
    // which exactly fill the 400x200 screen.
    const Panels screen{{{400, 100}, red}, {{200, 100}, green}, {{200, 100}, blue}};
    QTest::newRow("nothing wrong: 0")
        << panels_xml(screen, false) << QStringList{"zrvn.xml", "--out", "out", "--size", "400x200"} << 0
        << QStringList{"idle screen: out/idle.png", "summary: 0 errors, 0 warnings"};
    // Panel 3 is not among panels 0 to 2, and the remainder shares panel 1 with the price; each
    // gives a warning that cites its line in the file (7 and 9), and warnings alone give exit code
    // 1.
    QTest::newRow("warnings only: 1")
        << panels_xml(screen, false, "<name panel='3'/>\n<price panel='1'/>\n<remainder panel='1'/>\n")
        << QStringList{"zrvn.xml", "--out", "out", "--size", "400x200"} << 1
        << QStringList{"zrvn.xml:7: warning: <name>: panel 3 names no panel (the panels are numbered 0 to 2): the "
                       "name is not shown",
                       "zrvn.xml:9: warning: <remainder>: on panel 1 together with <price>: the remainder is laid "
                       "over the price, so only the remainder is seen",
                       "idle screen: out/idle.png", "summary: 0 errors, 2 warnings"};
    QTest::newRow("settings file cannot be parsed: 2")
        << "<zorvane>\n<panel>\n</zorvane>\n" << QStringList{"zrvn.xml", "--out", "out"} << 2
        << QStringList{"zrvn.xml:3:10: error: the kiosk refuses the settings file: tag mismatch",
                       "summary: 1 error, 0 warnings"};
    // An empty xml means no file is written, so absent.xml does not exist in the work directory.
    QTest::newRow("settings file cannot be read: 2")
        << "" << QStringList{"absent.xml", "--out", "out"} << 2
        << QStringList{"absent.xml: error: the settings file cannot be read: No such file or directory",
                       "summary: 1 error, 0 warnings"};
    // --size 'big' is refused with an empty report expected; exitCodes checks the message on
    // standard error instead.
    QTest::newRow("wrong command line: 2") << panels_xml(screen, false) << QStringList{"zrvn.xml", "--size", "big"}
                                           << 2 << QStringList();
    // --help exits with 0 but passes no --out, so no pictures are expected from it either.
    QTest::newRow("help: 0") << "" << QStringList{"--help"} << 0
                             << QStringList{"Usage: zorvane-preview SETTINGS.xml --out DIR [--size WIDTHxHEIGHT] "
                                            "[--scan CODE]..."};
}

void tst_PreviewTool::exitCodes()
{
    QFETCH(QString, xml);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QStringList, report);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    if (!xml.isEmpty())
        QVERIFY(write_text(work.filePath("zrvn.xml"), xml));
    const ToolRun run = run_preview_tool(args, work.path());
    QVERIFY2(run.finished, qPrintable(run.errors));
    QCOMPARE(run.exit_code, exitCode);

    // Of the usage text, its first line.
    const QStringList got = args.contains("--help") ? QStringList(run.report.mid(0, 1)) : run.report;
    QString why;
    QVERIFY2(lines_match(got, report, &why), qPrintable(why + "\nstderr:\n" + run.errors));
    if (report.isEmpty())
        QVERIFY2(run.errors.contains("zorvane-preview: --size 'big' is not WIDTHxHEIGHT"), qPrintable(run.errors));

    // The pictures come only when the settings file was read; the report is kept beside them.
    const bool drawn = exitCode != 2 && args.contains("--out");
    // For example, the help row exits with 0 but has no --out, and the error rows exit with 2, so
    // neither of them draws.
    QCOMPARE(QFileInfo(work.filePath("out/idle.png")).isFile(), drawn);
    if (drawn) {
        // report.txt must hold the same lines as standard output once empty lines are dropped.
        QCOMPARE(read_text(work.filePath("out/report.txt")).split('\n', Qt::SkipEmptyParts), run.report);
        QCOMPARE(QImage(work.filePath("out/idle.png")).size(), QSize(400, 200));
    }
}

void tst_PreviewTool::panelPicture_data()
{
    QTest::addColumn<Panels>("panels");
    QTest::addColumn<bool>("vertical");
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QVector<QRect>>("visible"); // each panel's rectangle on the screen; empty: size only
    QTest::addColumn<int>("exitCode");

    // In the horizontal layout the panels fill a row from left to right and the next row starts
    // below; the bottom row here is 150 + 250 = 400 wide.
    QTest::newRow("panels fill the screen, the last two side by side")
        << Panels{{{400, 100}, red}, {{400, 100}, green}, {{150, 100}, blue}, {{250, 100}, yellow}} << false
        << QSize(400, 300)
        << QVector<QRect>{{0, 0, 400, 100}, {0, 100, 400, 100}, {0, 200, 150, 100}, {150, 200, 250, 100}} << 0;
    QTest::newRow("one column") << Panels{{{300, 50}, red}, {{300, 100}, green}, {{300, 150}, blue}} << true
                                << QSize(300, 300)
                                << QVector<QRect>{{0, 0, 300, 50}, {0, 50, 300, 100}, {0, 150, 300, 150}} << 0;
    // The 300x150 screen cuts the 400 px first row to 300 and the second row, which starts at y
    // 100, to 50 px high; blue starts at x 200 and keeps 100 of its 200 px. Cutting gives a
    // warning, hence exit code 1.
    QTest::newRow("layout larger than the screen is cut off")
        << Panels{{{400, 100}, red}, {{200, 100}, green}, {{200, 100}, blue}} << false << QSize(300, 150)
        << QVector<QRect>{{0, 0, 300, 100}, {0, 100, 200, 50}, {200, 100, 100, 50}} << 1;
    // The layout is smaller than 640x480, so only the panels' sizes are checked and the uncovered
    // rest must be a single background colour.
    QTest::newRow("smaller layout on a larger screen")
        << Panels{{{200, 80}, red}, {{100, 60}, green}, {{120, 60}, blue}} << false << QSize(640, 480)
        << QVector<QRect>() << 0;
}

void tst_PreviewTool::panelPicture()
{
    QFETCH(Panels, panels);
    QFETCH(bool, vertical);
    QFETCH(QSize, screen);
    QFETCH(QVector<QRect>, visible);
    QFETCH(int, exitCode);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    QVERIFY(write_text(work.filePath("zrvn.xml"), panels_xml(panels, vertical)));
    const QString size = QString("%1x%2").arg(screen.width()).arg(screen.height());
    const ToolRun run = run_preview_tool({"zrvn.xml", "--out", "shots", "--size", size}, work.path());
    QVERIFY2(run.finished, qPrintable(run.errors));
    // QVERIFY2 rather than QCOMPARE, so the report is printed when the exit code is wrong.
    QVERIFY2(run.exit_code == exitCode, qPrintable(run.report.join('\n')));

    const QImage image = QImage(work.filePath("shots/idle.png")).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(image.size(), screen);
    // The sum of the panels' visible areas, compared below with the number of pixels that are not
    // background.
    int covered = 0;
    for (int i = 0; i < panels.size(); ++i) {
        // Each panel is one solid rectangle of its colour, and its colour is nowhere else.
        const QRect bounds = bounds_of(image, panels[i].colour);
        if (visible.isEmpty())
            QCOMPARE(bounds.size(), panels[i].size);
        else
            QCOMPARE(bounds, visible[i]);
        // With nothing but the panel's colour inside its bounding rectangle, the panel is one
        // solid rectangle.
        QCOMPARE(pixels_other_than(image, bounds, panels[i].colour), 0);
        covered += bounds.width() * bounds.height();
    }
    if (visible.isEmpty()) {
        // The rest of the maximised window is its background, a single colour.
        const QColor background = image.pixelColor(screen.width() - 1, screen.height() - 1);
        // Every pixel that is not background must belong to a panel: for the 640x480 row that is
        // 200*80 + 100*60 + 120*60 = 29200 pixels.
        QCOMPARE(pixels_other_than(image, image.rect(), background), covered);
    }
}

void tst_PreviewTool::scanWithoutDatabase()
{
    // A driver that cannot be loaded: the database is out of reach at once.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString xml = "<?xml version='1.0' encoding='UTF-8'?>\n<zorvane version='1.0'>\n<layout vertical='1'/>\n"
                        "<panel><content text='Scan here'/><interior background='#222222' fontsize='18'/>"
                        "<size width='400' height='80'/></panel>\n"
                        "<panel><size width='400' height='80'/></panel>\n"
                        "<panel><content text='Fresh bread'/><size width='400' height='80'/></panel>\n"
                        "<name panel='0' background='#0D47A1' fontsize='16'/>\n"
                        "<price panel='1' foreground='#FFFF00' fontsize='28' fontbold='1' defaultvalue='n/a'/>\n"
                        "<timeout>10</timeout>\n"
                        "<connectstring>DRIVER={/nonexistent/libnodriver.so};SERVER=shopdb;</connectstring>\n"
                        "<exitbarcode>0000000000000</exitbarcode>\n</zorvane>\n";
    QVERIFY(write_text(work.filePath("zrvn.xml"), xml));
    // Three scans: a product code, the code from <exitbarcode>, and a code that is not numeric.
    const ToolRun run = run_preview_tool({"zrvn.xml", "--out", "out", "--size", "400x240", "--scan", "4600000000015",
                                          "--scan", "0000000000000", "--scan", "W00315"},
                                         work.path());
    QVERIFY2(run.finished, qPrintable(run.errors));
    QCOMPARE(run.exit_code, 1);
    // Without <remainder> in the settings the report shows it as "" (not shown), and the price
    // shows its defaultvalue 'n/a'.
    const QString defaults = ": the database cannot be reached: the default values: name \"The bar code was not "
                             "recognized\" (panel 0), price \"n/a\" (panel 1), remainder \"\" (not shown) -> ";
    QString why;
    QVERIFY2(lines_match(run.report,
                         {"zrvn.xml:10: warning: <connectstring>: the database cannot be reached ({*}): the scans "
                          "show the fields' default values",
                          "idle screen: out/idle.png", "scan 4600000000015" + defaults + "out/scan-1.png",
                          "scan 0000000000000: the exit barcode: the kiosk would end here",
                          "scan W00315" + defaults + "out/scan-3.png", "summary: 0 errors, 1 warning"},
                         &why),
             qPrintable(why));
    // The exit barcode makes no picture, yet the third scan still writes scan-3.png, so the file
    // numbers follow the scans and not the pictures.
    QVERIFY(!QFile::exists(work.filePath("out/scan-2.png")));

    // The panels show the texts in the fonts and colours that the settings file gives them.
    LabelLook prompt;
    // These looks repeat the attributes in the settings above; a change there needs the same
    // change here.
    prompt.background = QColor("#222222");
    prompt.fontsize = 18;
    LabelLook name;
    name.background = QColor("#0D47A1");
    name.fontsize = 16;
    LabelLook price;
    price.foreground = QColor("#FFFF00");
    price.fontsize = 28;
    price.bold = true;
    const QSize panel(400, 80);
    // The three 80-pixel rows of the 400x240 screen, in the order the vertical layout stacks the
    // panels.
    const QRect rows[] = {{0, 0, 400, 80}, {0, 80, 400, 80}, {0, 160, 400, 80}};
    const QImage idle = QImage(work.filePath("out/idle.png")).convertToFormat(QImage::Format_RGB32);
    const QImage scan = QImage(work.filePath("out/scan-1.png")).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(idle.size(), QSize(400, 240));
    QCOMPARE(scan.size(), QSize(400, 240));
    // Panel 0 is checked in the prompt's own look, panel 2 in LabelLook's default look, since its
    // panel has no <interior>.
    QVERIFY(differing_pixels(idle.copy(rows[0]), label_image(prompt, "Scan here", panel)) <= 10);
    QVERIFY(differing_pixels(idle.copy(rows[2]), label_image(LabelLook(), "Fresh bread", panel)) <= 10);
    QVERIFY(differing_pixels(scan.copy(rows[0]), label_image(name, "The bar code was not recognized", panel)) <= 10);
    QVERIFY(differing_pixels(scan.copy(rows[1]), label_image(price, "n/a", panel)) <= 10);
    // A wrong text or look is told apart: the checks above are no formality.
    QVERIFY(differing_pixels(scan.copy(rows[1]), label_image(price, "n/b", panel)) > 50);
    LabelLook thin_price = price;
    thin_price.bold = false;
    QVERIFY(differing_pixels(scan.copy(rows[1]), label_image(thin_price, "n/a", panel)) > 50);
    // The remainder is not shown: its panel keeps its own content.
    QCOMPARE(differing_pixels(scan.copy(rows[2]), idle.copy(rows[2])), qint64(0));
    // Each scan starts from the idle screen: the third scan looks as the first.
    QCOMPARE(differing_pixels(QImage(work.filePath("out/scan-3.png")).convertToFormat(QImage::Format_RGB32), scan),
             qint64(0));
}

void tst_PreviewTool::choosesOffscreenItself()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    QVERIFY(write_text(work.filePath("zrvn.xml"), panels_xml({{{200, 50}, red}, {{100, 50}, green}, {{100, 50}, blue}},
                                                             false)));
    // Removing these three variables leaves the tool with no platform named and no display to use,
    // so the run succeeds only if the tool settles on a platform by itself.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    const ToolRun run = run_preview_tool({"zrvn.xml", "--out", "out", "--size", "200x100"}, work.path(), env);
    QVERIFY2(run.finished, qPrintable(run.errors));
    QCOMPARE(run.exit_code, 0);
    // The red panel found at the top-left with its full 200x50 size shows the picture was really
    // drawn.
    QCOMPARE(bounds_of(QImage(work.filePath("out/idle.png")).convertToFormat(QImage::Format_RGB32), red),
             QRect(0, 0, 200, 50));
}

void tst_PreviewTool::outputDirectoryCannotBeMade()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    QVERIFY(write_text(work.filePath("zrvn.xml"), panels_xml({{{200, 50}, red}, {{100, 50}, green}, {{100, 50}, blue}},
                                                             false)));
    // A regular file named plain-file, so no directory can be made beneath it.
    QVERIFY(write_text(work.filePath("plain-file"), "x"));
    const ToolRun run = run_preview_tool({"zrvn.xml", "--out", "plain-file/shots", "--size", "200x100"}, work.path());
    QVERIFY2(run.finished, qPrintable(run.errors));
    // Exit code 2, with a report that names the output path as the command line gave it.
    QCOMPARE(run.exit_code, 2);
    QString why;
    QVERIFY2(lines_match(run.report,
                         {"plain-file/shots: error: the output directory cannot be made", "summary: 1 error, 0 warnings"},
                         &why),
             qPrintable(why));
}

QTEST_MAIN(tst_PreviewTool)
#include "tst_preview_tool.moc"
