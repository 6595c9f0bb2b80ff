#include "modalcatcher.h"
#include "settingsarguments.h"
#include "paneltext.h"
#include "panelwidget.h"
#include "pricechecker.h"
#include "startup.h"

#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QTimer>
#include <QtTest>

namespace {

QString write_file(const QTemporaryDir& dir, const QString& name, const QByteArray& content)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(content);
    return path;
}

// n text panels of 200 px width and 40 + 10*i px height, each showing its own index.
QByteArray panels_xml(int n, bool vertical, const QByteArray& extra = QByteArray())
{
    QByteArray xml = "<zorvane version='1.0'>\n";
    xml += vertical ? "<layout vertical='1'/>\n" : "<layout vertical='0'/>\n";
    for (int i = 0; i < n; ++i)
        xml += "<panel><content text='panel " + QByteArray::number(i) + "'/><size width='200' height='"
               + QByteArray::number(40 + 10 * i) + "'/></panel>\n";
    xml += extra;
    xml += "</zorvane>\n";
    return xml;
}

} // namespace

class tst_PriceChecker : public QObject
{
    Q_OBJECT

private slots:
    void layout_data();
    void layout();
    void warnings_data();
    void warnings();
    void windowFlags();
    void noPointerOverTheScreen();
    void clearingFields_data();
    void clearingFields();
    void endingTheRun_data();
    void endingTheRun();
    void settingsFileName_data();
    void settingsFileName();
    void argumentsAreUtf8_data();
    void argumentsAreUtf8();
    void imageFormatsReport();
};

void tst_PriceChecker::layout_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("vertical");
    QTest::addColumn<QVector<QRect>>("expected");

    // Heights 40, 50, 60, 70, 80; the bottom row holds the last two panels side by side.
    QTest::newRow("no panels") << 0 << false << QVector<QRect>();
    QTest::newRow("one panel alone in the bottom row") << 1 << false << QVector<QRect>{{0, 0, 200, 40}};
    // A lower panel of the bottom row sits centred in the row's height.
    QTest::newRow("two panels form the only row") << 2 << false
                                                  << QVector<QRect>{{0, 5, 200, 40}, {200, 0, 200, 50}};
    QTest::newRow("three panels") << 3 << false
                                  << QVector<QRect>{{0, 0, 200, 40}, {0, 45, 200, 50}, {200, 40, 200, 60}};
    QTest::newRow("five panels")
        << 5 << false
        << QVector<QRect>{{0, 0, 200, 40}, {0, 40, 200, 50}, {0, 90, 200, 60}, {0, 155, 200, 70}, {200, 150, 200, 80}};
    QTest::newRow("vertical one") << 1 << true << QVector<QRect>{{0, 0, 200, 40}};
    QTest::newRow("vertical three") << 3 << true
                                    << QVector<QRect>{{0, 0, 200, 40}, {0, 40, 200, 50}, {0, 90, 200, 60}};
    QTest::newRow("vertical five")
        << 5 << true
        << QVector<QRect>{{0, 0, 200, 40}, {0, 40, 200, 50}, {0, 90, 200, 60}, {0, 150, 200, 70}, {0, 220, 200, 80}};
}

void tst_PriceChecker::layout()
{
    QFETCH(int, count);
    QFETCH(bool, vertical);
    QFETCH(QVector<QRect>, expected);

    QTemporaryDir dir;
    const QString file = write_file(dir, "zrvn.xml", panels_xml(count, vertical));
    ModalCatcher catcher;
    CPriceChecker window(file, nullptr, qApp);
    QVERIFY(window.initialized());
    QVERIFY(catcher.boxes.isEmpty());
    QCOMPARE(window.panels().size(), count);

    // The window gets exactly the room the panels need: no spacing, no margins.
    QRect bounds;
    for (const QRect& r : expected)
        bounds |= r;
    window.resize(bounds.isEmpty() ? QSize(100, 100) : bounds.size());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QWidget* central = window.centralWidget();
    QVERIFY(central);
    for (int i = 0; i < count; ++i) {
        CPanelWidget* panel = window.panels().at(i);
        QCOMPARE(panel->parentWidget(), central);
        QCOMPARE(visible_texts(panel), QStringList{QStringLiteral("panel %1").arg(i)});
        QCOMPARE(panel->geometry(), expected.at(i));
    }
}

void tst_PriceChecker::warnings_data()
{
    QTest::addColumn<QString>("name");        // of the settings file
    QTest::addColumn<QByteArray>("content");  // empty: no file at all
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QString>("lastText");    // with %1 for the file's path

    QTest::newRow("missing file") << "absent.xml" << QByteArray() << QStringList{"Parameters file not found."}
                                  << "Can't read file %1:\nNo such file or directory.";
    // A file name is text, not a pattern: its "%1" and "%2" must reach the box as they are.
    QTest::newRow("missing file with place markers in its name")
        << "a%1b%2.xml" << QByteArray() << QStringList{"Parameters file not found."}
        << "Can't read file %1:\nNo such file or directory.";
    QTest::newRow("malformed XML") << "bad.xml" << QByteArray("<zorvane><panel></zorvane>")
                                   << QStringList{"Zorvane", "Loading parameters."}
                                   << "Parameters file has some errors %1:\n.";
    QTest::newRow("wrong root, place markers in the file name")
        << "bad%2%1.xml" << QByteArray("<config/>") << QStringList{"Zorvane", "Loading parameters."}
        << QString::fromUtf8("Parameters file has some errors %1:\n"
                             "Файл не является файлом настроек для Zorvane..");
    QTest::newRow("wrong version") << "bad.xml" << QByteArray("<zorvane version='2.0'/>")
                                   << QStringList{"Zorvane", "Loading parameters."}
                                   << QString::fromUtf8("Parameters file has some errors %1:\n"
                                                        "Файл не является файлом настроек для Zorvane версии 1.0..");
}

void tst_PriceChecker::warnings()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, titles);
    QFETCH(QString, lastText);

    QTemporaryDir dir;
    const QString file = content.isEmpty() ? dir.filePath(name) : write_file(dir, name, content);
    ModalCatcher catcher;
    {
        CPriceChecker window(file, nullptr, qApp);
        QVERIFY(!window.initialized());
        QVERIFY(window.panels().isEmpty());
        QVERIFY(!window.centralWidget());
    }
    QCOMPARE(catcher.boxes.size(), titles.size());
    for (int i = 0; i < titles.size(); ++i)
        QCOMPARE(catcher.boxes[i].title, titles[i]);
    const ModalCatcher::Box& last = catcher.boxes.last();
    QCOMPARE(last.text, QString(lastText).replace(QLatin1String("%1"), file));
    QCOMPARE(last.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(last.icon, QMessageBox::Warning);
    QVERIFY(last.has_parent);
}

void tst_PriceChecker::windowFlags()
{
    QTemporaryDir dir;
    CPriceChecker window(write_file(dir, "zrvn.xml", panels_xml(1, false)), nullptr, qApp);
    QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(window.windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(window.windowTitle().isEmpty());
}

// The kiosk shows no pointer: over its window and over every panel, whatever the content.
void tst_PriceChecker::noPointerOverTheScreen()
{
    QTemporaryDir dir;
    CPriceChecker window(write_file(dir, "zrvn.xml", panels_xml(3, false)), nullptr, qApp);
    QVERIFY(window.initialized());
    QCOMPARE(window.cursor().shape(), Qt::BlankCursor);
    QCOMPARE(window.panels().size(), 3);
    for (CPanelWidget* panel : window.panels())
        QCOMPARE(panel->cursor().shape(), Qt::BlankCursor);
}

void tst_PriceChecker::clearingFields_data()
{
    QTest::addColumn<QByteArray>("fields");
    QTest::addColumn<QStringList>("before");  // what each of three panels shows before the tick
    QTest::addColumn<QStringList>("after");

    // Values are laid over the panels the way a scan does it, then the display timer fires.
    QTest::newRow("each field on its panel")
        << QByteArray("<name panel='0'/><price panel='1'/><remainder panel='2'/>")
        << QStringList{"N", "P", "R"} << QStringList{"panel 0", "panel 1", "panel 2"};
    QTest::newRow("negative and out-of-range panels left alone")
        << QByteArray("<name panel='-1'/><price panel='3'/><remainder panel='1'/>")
        << QStringList{"panel 0", "R", "panel 2"} << QStringList{"panel 0", "panel 1", "panel 2"};
    QTest::newRow("two fields on one panel")
        << QByteArray("<name panel='2'/><price panel='2'/><remainder panel='-5'/>")
        << QStringList{"panel 0", "panel 1", "P"} << QStringList{"panel 0", "panel 1", "panel 2"};
}

void tst_PriceChecker::clearingFields()
{
    QFETCH(QByteArray, fields);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);

    QTemporaryDir dir;
    CPriceChecker window(write_file(dir, "zrvn.xml", panels_xml(3, false, fields)), nullptr, qApp);
    QVERIFY(window.initialized());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The values of a scan, shown as the kiosk shows a product.
    lookup::ProductValues values;
    values.name = "N";
    values.price = "P";
    values.saldo = "R";
    window.show_product(values);
    // A value label shows once control is back in the event loop.
    for (int i = 0; i < 3; ++i)
        QTRY_COMPARE(visible_texts(window.panels()[i]), QStringList{before[i]});

    window.activetimerevent();
    for (int i = 0; i < 3; ++i)
        QTRY_COMPARE(visible_texts(window.panels()[i]), QStringList{after[i]});
}

void tst_PriceChecker::endingTheRun_data()
{
    QTest::addColumn<QString>("scan");         // empty: the Escape key
    QTest::addColumn<int>("exitCode");         // 99: the loop was still running when the test ended it
    QTest::addColumn<QStringList>("boxes");

    QTest::newRow("Escape") << QString() << 0 << QStringList();
    QTest::newRow("exit barcode, without touching the database") << "0000000000000" << 0 << QStringList();
    QTest::newRow("exit barcode is compared whole") << "00000000000001" << 99
                                                    << QStringList{"Error connecting to database"};
}

void tst_PriceChecker::endingTheRun()
{
    QFETCH(QString, scan);
    QFETCH(int, exitCode);
    QFETCH(QStringList, boxes);

    // The connect string names a driver that does not exist: any lookup fails at once.
    QTemporaryDir dir;
    CPriceChecker window(write_file(dir, "zrvn.xml",
                                    panels_xml(2, false,
                                               "<connectstring>DRIVER={none};</connectstring>\n"
                                               "<exitbarcode>\n   0000000000000\n</exitbarcode>\n")),
                         nullptr, qApp);
    QVERIFY(window.initialized());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    ModalCatcher catcher;
    QTimer::singleShot(50, &window, [&window, scan] {
        if (scan.isEmpty())
            QTest::keyClick(&window, Qt::Key_Escape); // spontaneous, as from the keyboard
        else
            window.barcode_read(scan);
    });
    QTimer::singleShot(1500, &window, [] { QCoreApplication::exit(99); });
    QCOMPARE(QCoreApplication::exec(), exitCode);
    QCOMPARE(window.isVisible(), exitCode != 0);

    QStringList titles;
    for (const ModalCatcher::Box& box : qAsConst(catcher.boxes))
        titles << box.title;
    QCOMPARE(titles, boxes);
}

void tst_PriceChecker::settingsFileName_data()
{
    QTest::addColumn<QString>("program"); // the program's own path, as argv[0] gives it
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");

    const QString work_dir = QStringLiteral("/srv/kiosk");
    for (const SettingsArgumentCase& c : settings_argument_cases()) {
        QStringList arguments = c.arguments;
        arguments.replaceInStrings(QStringLiteral("@DIR@"), work_dir);
        // A name is read as given; the kiosk opens a relative one in its working directory.
        const bool absolute = c.arguments.value(0).startsWith(QLatin1String("/i@DIR@"));
        QTest::newRow(c.tag) << "zorvane" << arguments << (absolute ? work_dir + '/' + c.file : c.file);
    }
    // The program's own path is no settings file, whatever directory it lies in.
    QTest::newRow("kiosk installed under /install") << "/install/bin/zorvane" << QStringList() << "zrvn.xml";
    QTest::newRow("kiosk under /images with a file named")
        << "/images/zorvane" << QStringList{"/ishop.xml"} << "shop.xml";
}

void tst_PriceChecker::settingsFileName()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);

    // Through argv as the kiosk receives it: 8-bit UTF-8 text, the program's path first.
    QVector<QByteArray> bytes{program.toUtf8()};
    for (const QString& argument : qAsConst(arguments))
        bytes.append(argument.toUtf8());
    QVector<char*> argv;
    for (QByteArray& b : bytes)
        argv.append(b.data());
    argv.append(nullptr);
    QCOMPARE(settings_file_name(program_arguments(bytes.size(), argv.data())), expected);
}

void tst_PriceChecker::argumentsAreUtf8_data()
{
    QTest::addColumn<QString>("locale"); // the 8-bit encoding the environment would name
    QTest::newRow("UTF-8 locale") << "UTF-8";
    QTest::newRow("Latin-1 locale") << "ISO-8859-1";
    QTest::newRow("Windows-1251 locale") << "windows-1251";
}

void tst_PriceChecker::argumentsAreUtf8()
{
    QFETCH(QString, locale);
    QTextCodec* const before = QTextCodec::codecForLocale();
    QTextCodec::setCodecForLocale(QTextCodec::codecForName(locale.toLatin1()));

    // "/iмагазин.xml" and a name with an accent, as UTF-8 bytes.
    QByteArray program("zorvane");
    QByteArray first("/i\xd0\xbc\xd0\xb0\xd0\xb3\xd0\xb0\xd0\xb7\xd0\xb8\xd0\xbd.xml");
    QByteArray second("caf\xc3\xa9");
    char* argv[] = {program.data(), first.data(), second.data(), nullptr};
    const QStringList arguments = program_arguments(3, argv);
    QTextCodec::setCodecForLocale(before);

    QCOMPARE(arguments, (QStringList{QString::fromUtf8("/iмагазин.xml"), QString::fromUtf8("café")}));
}

void tst_PriceChecker::imageFormatsReport()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("iformats.txt");
    // An older, longer report must not leave bytes behind.
    write_file(dir, "iformats.txt", QByteArray(100000, 'x'));
    write_image_formats(path);

    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray expected;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        expected += "supported format= " + format + "\r\n";
    QVERIFY(expected.contains("supported format= png\r\n"));
    QCOMPARE(f.readAll(), expected);

    // A report that cannot be written is skipped without harm.
    write_image_formats(dir.filePath("no/such/dir/iformats.txt"));
}

QTEST_MAIN(tst_PriceChecker)
#include "tst_pricechecker.moc"
