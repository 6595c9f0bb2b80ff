// The real kiosk on a virtual display, facing a broken settings file (the boxes, answered with
// Return, then exit status 255) and broken media on its screen (it keeps running and playing,
// its information log gets its lines, Escape still ends it with 0).
#include "e2ekit.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace e2e;

namespace {

const QString parse_title = QStringLiteral("Zorvane");
const QString loading_title = QStringLiteral("Loading parameters.");
const QString not_found_title = QStringLiteral("Parameters file not found.");

// The kiosk's process, started as the test's own user or, for root, whom no file mode keeps
// out, as the unprivileged user nobody.
class KioskProcess
{
public:
    bool start(const VirtualDisplay& display, const QString& dir, const QStringList& args, bool unprivileged,
               QString* error)
    {
        this->dir = dir;
        QProcessEnvironment env = display.environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_AUTO_SCREEN_SCALE_FACTOR"), QStringLiteral("0"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.setStandardOutputFile(QDir(dir).filePath(QStringLiteral("kiosk-output.txt")));
        QString program = Kiosk::executable();
        QStringList all = args;
        if (unprivileged && geteuid() == 0) {
            all = QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", program} + args;
            program = QStringLiteral("setpriv");
            // In a sanitizer build the leak check at exit stops the process's threads with ptrace,
            // which a container may refuse to an unprivileged user; the exit status is what counts.
            if (env.contains(QStringLiteral("ASAN_OPTIONS")))
                env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
            process.setProcessEnvironment(env);
        }
        process.start(program, all);
        if (!process.waitForStarted(10000)) {
            *error = process.errorString();
            return false;
        }
        return true;
    }
    bool running() const { return process.state() != QProcess::NotRunning; }
    bool wait_finished(int ms)
    {
        return wait_until([this] { return !running(); }, ms, 50);
    }
    // 0..255 as the shell sees it; -1 for a crash or while it runs.
    int exit_status() const
    {
        return running() || process.exitStatus() != QProcess::NormalExit ? -1 : process.exitCode();
    }
    QString output() const
    {
        return QString::fromLocal8Bit(read_file(QDir(dir).filePath(QStringLiteral("kiosk-output.txt"))).right(4000));
    }

private:
    ChildProcess process;
    QString dir;
};

QStringList info_lines(const QString& dir)
{
    QStringList lines = QString::fromLocal8Bit(read_file(QDir(dir).filePath("zrvn_info.txt"))).split("\r\n");
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

int count_containing(const QStringList& lines, const QString& needle)
{
    int n = 0;
    for (const QString& line : lines)
        n += line.contains(needle) ? 1 : 0;
    return n;
}

bool write_colour_picture(const QString& path, const QColor& colour)
{
    return write_banded_picture(path, QSize(200, 100), {colour});
}

} // namespace

class tst_E2EReliability : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void brokenSettingsExitStatus_data();
    void brokenSettingsExitStatus();
    void brokenMediaKeepsRunning();
    void endDuringHungLookup_data();
    void endDuringHungLookup();

private:
    VirtualDisplay display;
    QScopedPointer<QTemporaryDir> work;
};

void tst_E2EReliability::initTestCase()
{
    QVERIFY2(!Kiosk::executable().isEmpty(), "ZRVN_KIOSK is not set; run through ctest");
    QString error;
    QVERIFY2(display.start(&error), qPrintable(error));
}

void tst_E2EReliability::init()
{
    work.reset(new QTemporaryDir);
    QVERIFY(work->isValid());
    // Open to the unprivileged user too, who runs the kiosk in some cases.
    QVERIFY(QFile::setPermissions(work->path(), QFileDevice::Permissions(0x7777)));
}

void tst_E2EReliability::cleanup()
{
    if (QTest::currentTestFailed()) {
        keep_screenshot(display.screenshot(), work->path(), QStringLiteral("failure"));
        work->setAutoRemove(false);
        qWarning("kept %s", qPrintable(work->path()));
    }
}

void tst_E2EReliability::brokenSettingsExitStatus_data()
{
    QTest::addColumn<QString>("kind"); // "file", "missing", "directory" or "unreadable"
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("boxes"); // window titles, in the order they must appear

    const QStringList parse_boxes{parse_title, loading_title};
    QTest::newRow("missing file") << "missing" << QByteArray() << QStringList{not_found_title};
    QTest::newRow("empty file") << "file" << QByteArray() << parse_boxes;
    QTest::newRow("not well-formed")
        << "file" << QByteArray("<?xml version='1.0'?>\n<zorvane version='1.0'>\n<panel>\n</zorvane>\n") << parse_boxes;
    QTest::newRow("other root element") << "file" << QByteArray("<config version='1.0'/>\n") << parse_boxes;
    QTest::newRow("root name in other case") << "file" << QByteArray("<Zorvane version='1.0'/>\n") << parse_boxes;
    QTest::newRow("other version") << "file" << QByteArray("<zorvane version='2.0'><timeout>5</timeout></zorvane>\n")
                                   << parse_boxes;
    QTest::newRow("directory named as the file") << "directory" << QByteArray() << QStringList{not_found_title};
    QTest::newRow("unreadable file") << "unreadable" << QByteArray("<zorvane/>\n") << QStringList{not_found_title};
    QTest::newRow("Latin-1 text in a UTF-8 file")
        << "file" << QByteArray("<?xml version='1.0' encoding='UTF-8'?>\n<zorvane><exitbarcode>\xe9t\xe9</exitbarcode></zorvane>\n")
        << parse_boxes;
    QTest::newRow("10 MB of nested elements")
        << "file" << QByteArray("<zorvane>" + QByteArray("<panel>").repeated(10 * 1024 * 1024 / 7)) << parse_boxes;
    QRandomGenerator random(20261212);
    QByteArray garbage(256 * 1024, Qt::Uninitialized);
    for (char& b : garbage)
        b = char(random.bounded(256));
    QTest::newRow("binary garbage") << "file" << garbage << parse_boxes;
}

void tst_E2EReliability::brokenSettingsExitStatus()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, boxes);

    const QString path = work->filePath("zrvn.xml");
    if (kind == QLatin1String("directory")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind != QLatin1String("missing")) {
        QVERIFY(write_file(path, content));
        if (kind == QLatin1String("unreadable"))
            QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
    }

    KioskProcess kiosk;
    QString error;
    QVERIFY2(kiosk.start(display, work->path(), {}, kind == QLatin1String("unreadable"), &error), qPrintable(error));
    for (const QString& title : boxes) {
        QStringList on_screen;
        E2E_VERIFY(answer_box(display, title, 20000, &on_screen),
                   "no box '" + title + "' to answer, or it stays after Return; windows: "
                       + display.visible_window_names().join(" | ") + "\n" + kiosk.output());
        // The box is alone on the screen: the main window is never shown.
        E2E_VERIFY(on_screen == QStringList{title}, "beside the box '" + title + "': " + on_screen.join(" | "));
    }
    E2E_VERIFY(kiosk.wait_finished(15000), "still running after the boxes\n" + kiosk.output());
    // -1 from main() is 255 to the shell; a crash would be no exit status at all.
    QCOMPARE(kiosk.exit_status(), 255);
    QVERIFY(display.visible_window_names().isEmpty());
    // The image format report is written before the settings are read.
    QVERIFY2(read_file(work->filePath("iformats.txt")).startsWith("supported format= "),
             "iformats.txt is missing or does not start with a format line");
}

void tst_E2EReliability::brokenMediaKeepsRunning()
{
    // A slide show that plays, pictures that cannot be decoded, thousands of pictures, and a
    // video panel of files that are no videos.
    const QString slides = work->filePath("slides");
    const QVector<QColor> colours{QColor(0xc0, 0x30, 0x30), QColor(0x30, 0xc0, 0x30), QColor(0x30, 0x30, 0xc0)};
    for (int i = 0; i < colours.size(); ++i)
        QVERIFY(write_colour_picture(QStringLiteral("%1/s%2.png").arg(slides).arg(i), colours[i]));
    const QString broken = work->filePath("broken");
    QVERIFY(write_colour_picture(broken + "/a.png", QColor(0x80, 0x80, 0x20)));
    QByteArray jpeg;
    {
        QImage image(200, 100, QImage::Format_RGB32);
        image.fill(QColor(0x20, 0x80, 0x80));
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPG");
    }
    QVERIFY(write_file(broken + "/b.jpg", jpeg.left(jpeg.size() / 3)));
    QVERIFY(write_file(broken + "/c.png", QByteArray()));
    QVERIFY(write_file(broken + "/d.png", "not a picture"));
    const QString many = work->filePath("many");
    QVERIFY(write_colour_picture(many + "/p0000.png", QColor(0x60, 0x60, 0x60)));
    const QByteArray one = read_file(many + "/p0000.png");
    for (int i = 1; i < 2000; ++i)
        QVERIFY(write_file(QStringLiteral("%1/p%2.png").arg(many).arg(i, 4, 10, QLatin1Char('0')), one));
    const QString videos = work->filePath("videos");
    QVERIFY(write_file(videos + "/a.mp4", "not a video"));
    QVERIFY(write_file(videos + "/b.mp4", QByteArray()));

    SettingsFile s;
    s.vertical = true;
    auto add = [&](const QString& type, const QString& path, const QString& filter, int ms) {
        PanelEntry p;
        p.type = type;
        p.path = path;
        p.filename = filter;
        p.slide_ms = ms;
        p.size = QSize(VirtualDisplay::width, VirtualDisplay::height / 4); // the whole screen, as a kiosk
        s.panels << p;
    };
    add("picture", slides, "*.png", 150);
    add("picture", broken, "*.png *.jpg", 100);
    add("picture", many, "*.png", 100);
    add("video", videos, "*.mp4", 0);
    s.connectstring = QStringLiteral("DSN=zrvn_e2e_no_such_source;");
    QVERIFY(write_file(work->filePath("zrvn.xml"), s.xml()));

    KioskProcess kiosk;
    QString error;
    QVERIFY2(kiosk.start(display, work->path(), {}, false, &error), qPrintable(error));

    // The slide show plays: the top panel shows each of its colours in turn.
    const QRect slide_area(350, 60, 100, 30);
    QVector<int> seen(colours.size(), 0);
    const bool plays = wait_until(
        [&] {
            const QImage shot = display.screenshot();
            for (int i = 0; i < colours.size(); ++i)
                seen[i] += colour_share(shot, slide_area, colours[i], 12) > 0.9 ? 1 : 0;
            return !seen.contains(0);
        },
        20000, 50);
    E2E_VERIFY(plays, "the slide show does not go round\n" + kiosk.output());
    QVERIFY(kiosk.running());

    // The slides' directory goes away: the panel goes blank, the kiosk runs on.
    QVERIFY(QDir(slides).removeRecursively());
    QTest::qWait(600);
    const bool blank = wait_until(
        [&] {
            const QImage shot = display.screenshot();
            for (const QColor& c : colours) {
                if (colour_share(shot, slide_area, c, 12) > 0.5)
                    return false;
            }
            return true;
        },
        5000, 100);
    E2E_VERIFY(blank, "pictures of a removed directory are still shown\n" + kiosk.output());
    QVERIFY(kiosk.running());

    // The log has a line for every listed file, and the failing videos are not retried
    // without end.
    const QStringList lines = info_lines(work->path());
    QCOMPARE(count_containing(lines, ": picture file: "), 3 + 4 + 2000);
    QCOMPARE(count_containing(lines, ": video file: "), 2);
    QCOMPARE(count_containing(lines, ": video suppot mp4: "), 1);
    // The error lines stop coming (no new one for most of a second), a few dozen at most.
    int errors = -1;
    const bool settled = wait_until(
        [&] {
            const int before = count_containing(info_lines(work->path()), "mediaplayer error: ");
            QTest::qWait(700);
            errors = count_containing(info_lines(work->path()), "mediaplayer error: ");
            return errors == before;
        },
        10000, 0);
    QVERIFY2(settled && errors >= 1 && errors <= 40, qPrintable(QStringLiteral("%1 media error lines").arg(errors)));

    // Escape ends the run as always.
    QVERIFY(display.keys({"Escape"}));
    E2E_VERIFY(kiosk.wait_finished(10000), "still running after Escape\n" + kiosk.output());
    QCOMPARE(kiosk.exit_status(), 0);
}

void tst_E2EReliability::endDuringHungLookup_data()
{
    QTest::addColumn<bool>("exit_barcode"); // else Escape
    QTest::newRow("Escape") << false;
    QTest::newRow("exit barcode") << true;
}

void tst_E2EReliability::endDuringHungLookup()
{
    QFETCH(bool, exit_barcode);
    const QString exit_code = QStringLiteral("9900000000002");
    // A database port that takes the connection and never answers: the scan's lookup hangs in
    // the driver for the whole of its 30 s deadline.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QString slides = work->filePath("slides");
    const QVector<QColor> colours{QColor(0xc0, 0x30, 0x30), QColor(0x30, 0xc0, 0x30), QColor(0x30, 0x30, 0xc0)};
    for (int i = 0; i < colours.size(); ++i)
        QVERIFY(write_colour_picture(QStringLiteral("%1/s%2.png").arg(slides).arg(i), colours[i]));
    SettingsFile s;
    s.vertical = true;
    PanelEntry slide_show;
    slide_show.type = QStringLiteral("picture");
    slide_show.path = slides;
    slide_show.filename = QStringLiteral("*.png");
    slide_show.slide_ms = 150;
    slide_show.size = QSize(VirtualDisplay::width, VirtualDisplay::height / 2);
    PanelEntry name_panel;
    name_panel.text = QStringLiteral("idle");
    name_panel.size = slide_show.size;
    s.panels << slide_show << name_panel;
    s.name.panel = 1;
    s.timeout = 10;
    s.exitbarcode = exit_code;
    s.connectstring = QStringLiteral("DRIVER={PostgreSQL Unicode};SERVER=127.0.0.1;PORT=%1;DATABASE=zrvn_retail;"
                                     "UID=zrvn_kiosk;PWD=pricecheck;")
                          .arg(silent.serverPort());
    QByteArray xml = s.xml();
    xml.replace("</zorvane>", "<querytimeout>30</querytimeout>\n</zorvane>");
    QVERIFY(write_file(work->filePath("zrvn.xml"), xml));

    KioskProcess kiosk;
    QString error;
    QVERIFY2(kiosk.start(display, work->path(), {}, false, &error), qPrintable(error));
    // The 200 x 100 picture at its own size in the middle of the top half.
    const QRect slide_area(350, 120, 100, 60);
    auto goes_round = [&](int timeout_ms) {
        QVector<int> seen(colours.size(), 0);
        return wait_until(
            [&] {
                const QImage shot = display.screenshot();
                for (int i = 0; i < colours.size(); ++i)
                    seen[i] += colour_share(shot, slide_area, colours[i], 12) > 0.9 ? 1 : 0;
                return !seen.contains(0);
            },
            timeout_ms, 50);
    };
    E2E_VERIFY(goes_round(20000), "the slide show does not go round\n" + kiosk.output());

    // The scan reaches the silent port and waits there.
    QVERIFY(display.scan(QStringLiteral("4600000000015")));
    E2E_VERIFY(wait_until([&] { return silent.hasPendingConnections(); }, 10000, 50),
               "the scan's lookup never connected\n" + kiosk.output());
    // While it waits, the screen lives: the slide show goes round again, and no box shows.
    E2E_VERIFY(goes_round(5000), "the slide show stopped while the lookup waits\n" + kiosk.output());
    QCOMPARE(display.visible_window_names(), QStringList{"zorvane"});
    QVERIFY(kiosk.running());

    // Escape or the exit barcode ends the process within a second, with its usual status, the
    // lookup still hanging. The exit barcode's burst ends 50 ms after its Return.
    QVERIFY(exit_barcode ? display.scan(exit_code) : display.keys({"Escape"}));
    QElapsedTimer clock;
    clock.start();
    E2E_VERIFY(kiosk.wait_finished(5000), "still running after the end was asked for\n" + kiosk.output());
    const qint64 took = clock.elapsed();
    QCOMPARE(kiosk.exit_status(), 0);
    QVERIFY2(took < 1000, qPrintable(QStringLiteral("the kiosk ended %1 ms after it was asked to").arg(took)));
    QVERIFY2(kiosk.output().contains("1 database lookups still wait for the database"), qPrintable(kiosk.output()));
    // Its end closed the connection: the silent port reads the end of the stream.
    QTcpSocket* accepted = silent.nextPendingConnection();
    QVERIFY(accepted);
    QTRY_COMPARE(accepted->state(), QAbstractSocket::UnconnectedState);
}

QTEST_MAIN(tst_E2EReliability)
#include "tst_e2e_reliability.moc"
