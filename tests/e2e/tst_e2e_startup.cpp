// The real kiosk's start and end: which settings file it reads, Escape and the exit barcode.
// No database needed: the exit barcode is compared before any connection is made. (A missing
// or faulty settings file, its boxes and exit status: tst_e2e_reliability.)

#include "e2ekit.h"
#include "keyclock.h"
#include "settingsarguments.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace e2e;

namespace {

const QRect whole_screen(0, 0, VirtualDisplay::width, VirtualDisplay::height);

const int burst_interval = 50; // the kiosk's reader: keys further apart than this are two bursts

// No such ODBC data source: every lookup fails at once at the connection, without network.
const QString unreachable_database = QStringLiteral("DSN=zrvn_e2e_no_such_source;");

// One text panel over the whole screen in a colour that tells which file was read.
QByteArray one_colour_screen(
    const QString& label, const QString& colour, const QString& exitbarcode = QString())
{
    SettingsFile s;
    PanelEntry p;
    p.text = label;
    p.look.background = colour;
    p.look.foreground = QStringLiteral("#ffffff");
    p.look.fontsize = 20;
    p.size = QSize(VirtualDisplay::width, VirtualDisplay::height);
    s.panels << p;
    s.timeout = 2;
    s.connectstring = unreachable_database;
    s.exitbarcode = exitbarcode;
    return s.xml();
}

} // namespace

class tst_E2EStartup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void settingsFileArgument_data();
    void settingsFileArgument();
    void exitBarcodeEnds_data();
    void exitBarcodeEnds();
    void otherCodeIsLookedUpNotExit();
    void exampleSettingsFileLoads();

private:
    // Waits for the screen to be covered by `colour`; false after the timeout.
    bool wait_for_colour(const QString& colour, int timeout_ms = 15000);
    QString failure_report(Kiosk& kiosk, const QString& what);
    // Closes every "Error connecting to database" box with Return; false if one stays.
    bool close_connection_boxes();
    // Scans the exit barcode and waits for the kiosk to end; `why` says why it did not.
    bool scan_exit(Kiosk& kiosk, const QString& code, QString* why);

    VirtualDisplay display;
    KeyRecord keys;
    QScopedPointer<QTemporaryDir> work;
};

void tst_E2EStartup::initTestCase()
{
    QVERIFY2(!Kiosk::executable().isEmpty(), "ZRVN_KIOSK is not set; run through ctest");
    QString error;
    QVERIFY2(display.start(&error), qPrintable(error));
    QVERIFY2(keys.start(display), "cannot record the key presses (the RECORD extension)");
}

void tst_E2EStartup::init()
{
    work.reset(new QTemporaryDir);
    QVERIFY(work->isValid());
}

void tst_E2EStartup::cleanup()
{
    if (QTest::currentTestFailed())
        work->setAutoRemove(false); // keep screenshots and the kiosk's output
}

bool tst_E2EStartup::wait_for_colour(const QString& colour, int timeout_ms)
{
    return wait_until([&] { return colour_share(display.screenshot(), whole_screen, QColor(colour)) > 0.9; },
        timeout_ms, 200);
}

QString tst_E2EStartup::failure_report(Kiosk& kiosk, const QString& what)
{
    const QString shot = keep_screenshot(display.screenshot(), work->path(), QStringLiteral("failure"));
    return QStringLiteral("%1\nwindows: %2\nscreenshot: %3\nkiosk output:\n%4")
        .arg(what, display.visible_window_names().join(QStringLiteral(" | ")), shot, kiosk.output());
}

bool tst_E2EStartup::close_connection_boxes()
{
    const QString title = QStringLiteral("Error connecting to database");
    for (int i = 0; i < 5 && !display.windows_named(title).isEmpty(); ++i)
        answer_box(display, title, 0);
    return display.windows_named(title).isEmpty();
}

bool tst_E2EStartup::scan_exit(Kiosk& kiosk, const QString& code, QString* why)
{
    // Should the test machine stall xdotool or the X server for longer than the reader's burst
    // interval in the middle of the burst, the keys reach the server that far apart and the
    // kiosk rightly sees two bursts and looks their codes up, which here shows the connection
    // box. Only when the server's own timestamps show that pause are the boxes closed and the
    // code scanned again; a burst that reached the server whole must end the kiosk.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const int first_press = keys.mark();
        if (!display.scan(code)) {
            *why = QStringLiteral("the keys could not be typed");
            return false;
        }
        const QVector<KeyStamp> burst = keys.burst(first_press);
        if (kiosk.wait_finished(5000))
            return true;
        QString cause;
        const bool again = keys.may_type_again(burst, burst_interval, &cause);
        *why = QStringLiteral("the burst of %1 did not end the kiosk; longest pause %2 ms at %4: %3")
                   .arg(code)
                   .arg(longest_pauses(burst.mid(0, burst.size() - 1)).server_ms)
                   .arg(cause, keys.source());
        if (!again)
            return false;
        QWARN(qPrintable(*why + "; scanning again"));
        if (!close_connection_boxes()) {
            *why += QStringLiteral("; the connection box does not close");
            return false;
        }
    }
    return false;
}

void tst_E2EStartup::settingsFileArgument_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("expected"); // the file whose screen shows, if it exists

    // The rows of the shared table that need the real program in a real working directory; the
    // start-up's unit test takes every row through the same decoding of argv.
    for (const SettingsArgumentCase& c : settings_argument_cases()) {
        if (c.needs_process)
            QTest::newRow(c.tag) << c.arguments << c.file;
    }
}

void tst_E2EStartup::settingsFileArgument()
{
    QFETCH(QStringList, args);
    QFETCH(QString, expected);

    // Every candidate file paints the screen in its own colour.
    const QMap<QString, QString> files {
        { QStringLiteral("zrvn.xml"), QStringLiteral("#a03030") },
        { QStringLiteral("a.xml"), QStringLiteral("#30a030") },
        { QStringLiteral("b.xml"), QStringLiteral("#3030a0") },
        { QStringLiteral("sub/c.xml"), QStringLiteral("#a0a030") },
        { QStringLiteral("my settings.xml"), QStringLiteral("#30a0a0") },
    };
    for (auto it = files.begin(); it != files.end(); ++it)
        QVERIFY(write_file(work->filePath(it.key()), one_colour_screen(it.key(), it.value())));
    for (QString& a : args)
        a.replace(QLatin1String("@DIR@"), work->path());

    Kiosk kiosk(display, work->path());
    QString error;
    QVERIFY2(kiosk.start(args, &error), qPrintable(error));

    if (!files.contains(expected)) {
        const QString box = display.wait_for_window(QStringLiteral("Parameters file not found."), 15000);
        E2E_VERIFY(!box.isEmpty(), failure_report(kiosk, "no 'Parameters file not found.' box"));
        // No screen of any candidate file is shown meanwhile.
        const QImage shot = display.screenshot();
        for (const QString& colour : files)
            E2E_VERIFY(colour_share(shot, whole_screen, QColor(colour)) < 0.5,
                failure_report(kiosk, "a settings screen is shown: " + colour));
        E2E_VERIFY(answer_box(display, QStringLiteral("Parameters file not found."), 0),
            failure_report(kiosk, "the box stays after Return"));
        E2E_VERIFY(kiosk.wait_finished(10000), failure_report(kiosk, "still running after Return"));
        QCOMPARE(kiosk.exit_status(), 255);
        return;
    }

    const QString colour = files.value(expected);
    E2E_VERIFY(
        wait_for_colour(colour), failure_report(kiosk, "the screen of " + expected + " does not show"));
    // The kiosk's one window (untitled: X shows the program's name) and nothing else.
    QCOMPARE(display.visible_window_names(), QStringList { "zorvane" });

    // Escape ends the run with exit code 0.
    QVERIFY(display.keys({ "Escape" }));
    E2E_VERIFY(kiosk.wait_finished(10000), failure_report(kiosk, "still running after Escape"));
    QCOMPARE(kiosk.exit_status(), 0);
}

void tst_E2EStartup::exitBarcodeEnds_data()
{
    QTest::addColumn<QString>("exitbarcode");

    // Thirteen equal digits still make a scan: the Return after them is a second key.
    QTest::newRow("thirteen zeros") << "0000000000000";
    QTest::newRow("EAN-13") << "4600000000015";
    // Shifted letters and punctuation come through as typed.
    QTest::newRow("letters and a dash") << "EXIT-01";
}

void tst_E2EStartup::exitBarcodeEnds()
{
    QFETCH(QString, exitbarcode);
    const QString colour = QStringLiteral("#405060");
    QVERIFY(write_file(work->filePath("zrvn.xml"), one_colour_screen("exit", colour, exitbarcode)));

    Kiosk kiosk(display, work->path());
    QString error;
    QVERIFY2(kiosk.start({}, &error), qPrintable(error));
    E2E_VERIFY(wait_for_colour(colour), failure_report(kiosk, "the kiosk screen does not show"));

    QString why;
    E2E_VERIFY(scan_exit(kiosk, exitbarcode, &why), failure_report(kiosk, why));
    QCOMPARE(kiosk.exit_status(), 0);
    // It ended without a window left behind.
    QVERIFY(display.visible_window_names().isEmpty());
}

void tst_E2EStartup::otherCodeIsLookedUpNotExit()
{
    // A code that is only a prefix of the exit barcode is an ordinary scan: the kiosk goes to
    // the database (here unreachable, so it says so) and keeps running.
    const QString colour = QStringLiteral("#604050");
    QVERIFY(write_file(work->filePath("zrvn.xml"), one_colour_screen("exit", colour, "0000000000000")));

    Kiosk kiosk(display, work->path());
    QString error;
    QVERIFY2(kiosk.start({}, &error), qPrintable(error));
    E2E_VERIFY(wait_for_colour(colour), failure_report(kiosk, "the kiosk screen does not show"));

    // The box shows over the kiosk's screen. Twelve presses of one key are a scan only with
    // their Return, so a pause of the input before the Return also leaves no scan: the code is
    // typed again only when the keys' own timestamps show a pause longer than the interval.
    for (int attempt = 1;; ++attempt) {
        const int first_press = keys.mark();
        QVERIFY(display.scan("000000000000"));
        const QVector<KeyStamp> burst = keys.burst(first_press);
        if (!display.wait_for_window(QStringLiteral("Error connecting to database"), 15000).isEmpty())
            break;
        const quint32 pause = longest_pauses(burst).server_ms;
        const QString why = QStringLiteral("no 'Error connecting to database' box; longest pause %1 ms at %2")
                                .arg(pause)
                                .arg(keys.source());
        E2E_VERIFY(attempt < 3 && !burst.isEmpty() && burst.last().is_return && qint64(pause) > burst_interval, failure_report(kiosk, why));
        QWARN(qPrintable(why + "; scanning again"));
    }
    E2E_VERIFY(wait_until([&] { return colour_share(display.screenshot(), whole_screen, QColor(colour)) < 0.97; },
                   5000),
        failure_report(kiosk, "the box is not seen over the kiosk's screen"));
    E2E_VERIFY(answer_box(display, QStringLiteral("Error connecting to database"), 15000),
        failure_report(kiosk, "no 'Error connecting to database' box, or it stays after Return"));
    QVERIFY(kiosk.running());

    // The screen is unchanged and the kiosk still answers: the exit barcode ends it.
    E2E_VERIFY(wait_for_colour(colour, 5000), failure_report(kiosk, "screen changed"));
    QVERIFY(kiosk.running());
    QString why;
    E2E_VERIFY(scan_exit(kiosk, "0000000000000", &why), failure_report(kiosk, why));
    QCOMPARE(kiosk.exit_status(), 0);
}

void tst_E2EStartup::exampleSettingsFileLoads()
{
    // The example that `cmake --install` puts into share/zorvane is a valid settings file: the
    // kiosk reads it without a box, shows its screen and ends with Escape.
    const QString example = QDir(source_dir()).filePath("examples/zrvn.xml");
    QVERIFY2(QFileInfo::exists(example), qPrintable(example + " is missing"));

    // A screen of the size the example is laid out for.
    VirtualDisplay big(QSize(1280, 1024));
    QString error;
    QVERIFY2(big.start(&error), qPrintable(error));
    Kiosk kiosk(big, work->path());
    QVERIFY2(kiosk.start({ "/i" + example }, &error), qPrintable(error));
    // Its prompt panel, dark grey (#222), under the slide show and the video.
    QImage shot;
    const bool shown = wait_until(
        [&] {
            shot = big.screenshot();
            return colour_share(shot, QRect(0, 720, 1280, 120), QColor("#222222")) > 0.8;
        },
        15000, 200);
    E2E_VERIFY(shown,
        QStringLiteral("the example's screen does not show; see %1\n%2")
            .arg(keep_screenshot(shot, work->path(), "example"), kiosk.output()));
    QCOMPARE(big.visible_window_names(), QStringList { "zorvane" });
    QVERIFY(big.keys({ "Escape" }));
    E2E_VERIFY(kiosk.wait_finished(10000), "still running after Escape\n" + kiosk.output());
    QCOMPARE(kiosk.exit_status(), 0);
}

QTEST_MAIN(tst_E2EStartup)
#include "tst_e2e_startup.moc"
