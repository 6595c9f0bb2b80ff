// A real run of the kiosk with picture and video panels: the slide show on screen in name
// order, the video playing, and the files a run writes: the information log zrvn_info.txt
// and the image format report iformats.txt.

#include "e2ekit.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace e2e;

namespace {

// Screen: slide show on top, video below it, two text panels in the bottom row.
const QRect slides_rect(0, 0, 800, 300);
const QRect video_rect(0, 300, 800, 150);
const QRect left_rect(0, 450, 400, 150);
const QRect right_rect(400, 450, 400, 150);

// One colour per slide; the files are listed by name without regard to case.
struct Slide
{
    QString file;
    QColor colour;
};
const QVector<Slide> slides {
    { QStringLiteral("b.png"), QColor(0x20, 0xc0, 0x20) },
    { QStringLiteral("A.png"), QColor(0xc0, 0x20, 0x20) },
    { QStringLiteral("c.PNG"), QColor(0x20, 0x20, 0xc0) },
};
const QStringList slide_order { QStringLiteral("A.png"), QStringLiteral("b.png"), QStringLiteral("c.PNG") };

QColor slide_colour(const QString& file)
{
    for (const Slide& s : slides) {
        if (s.file == file)
            return s.colour;
    }
    return QColor();
}

// The lines of a file whose every line ends with CR LF, without their ends; `problem` tells
// what is wrong otherwise.
QList<QByteArray> crlf_lines(const QByteArray& content, QString* problem)
{
    if (!content.endsWith("\r\n")) {
        *problem = QStringLiteral("the file is empty or does not end with CR LF");
        return {};
    }
    QList<QByteArray> lines = content.split('\n');
    lines.removeLast(); // what follows the last line end
    for (QByteArray& line : lines) {
        if (!line.endsWith('\r') || line.count('\r') != 1) {
            *problem
                = QStringLiteral("a line without CR LF, or with a stray CR: ") + QString::fromLocal8Bit(line);
            return {};
        }
        line.chop(1);
    }
    return lines;
}

} // namespace

class tst_E2EMedia : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void slideShowRunsInNameOrder();
    void videoPlays();
    void informationLog();
    void imageFormatReport();
    void escapeEndsTheRun();
    void mediaErrorLine();

private:
    QString report(const QString& what);
    // Starts the kiosk on the media screen with a fresh information log; each test that uses
    // it finds it running, whichever tests ran before (escapeEndsTheRun ends it).
    void start_kiosk();

    VirtualDisplay display;
    QTemporaryDir work;
    QScopedPointer<Kiosk> kiosk;
    QDateTime started;
};

void tst_E2EMedia::initTestCase()
{
    QVERIFY2(!Kiosk::executable().isEmpty(), "ZRVN_KIOSK is not set; run through ctest");
    QVERIFY(work.isValid());

    // Generated media only: three one-colour slides, files the name filter must skip, and a
    // short test-pattern video.
    for (const Slide& s : slides)
        QVERIFY(write_banded_picture(work.filePath("slides/" + s.file), slides_rect.size(), { s.colour }));
    QVERIFY(write_file(work.filePath("slides/notes.txt"), "not a picture\n"));
    QVERIFY(QDir().mkpath(work.filePath("slides/folder.png")));
    QVERIFY(QDir().mkpath(work.filePath("video")));
    const ToolResult gst = run_tool("gst-launch-1.0",
        { "-q", "videotestsrc", "num-buffers=50", "pattern=smpte", "!",
            "video/x-raw,width=320,height=120,framerate=25/1", "!", "x264enc", "!", "mp4mux", "!", "filesink",
            "location=" + work.filePath("video/clip.mp4") },
        QProcessEnvironment::systemEnvironment(), 60000);
    QVERIFY2(gst.ok(),
        qPrintable("gst-launch-1.0 cannot make the test video: " + QString::fromLocal8Bit(gst.err)));

    SettingsFile s;
    PanelEntry slides_panel;
    slides_panel.type = "picture";
    slides_panel.path = work.filePath("slides");
    slides_panel.filename = "*.png";
    slides_panel.slide_ms = 1500;
    slides_panel.size = slides_rect.size();
    PanelEntry video_panel;
    video_panel.type = "video";
    video_panel.path = "video"; // relative: the working directory
    video_panel.size = video_rect.size();
    PanelEntry left_panel;
    left_panel.text = "Prices";
    left_panel.look.background = "#444444";
    left_panel.look.foreground = "#ffffff";
    left_panel.size = left_rect.size();
    PanelEntry right_panel;
    right_panel.text = "Scan";
    right_panel.look.background = "#333333";
    right_panel.look.foreground = "#ffffff";
    right_panel.size = right_rect.size();
    s.panels << slides_panel << video_panel << left_panel << right_panel;
    s.timeout = 2;
    s.connectstring = "DSN=zrvn_e2e_no_such_source;";
    QVERIFY(write_file(work.filePath("zrvn.xml"), s.xml()));

    QString error;
    QVERIFY2(display.start(&error), qPrintable(error));
}

void tst_E2EMedia::init()
{
    if (!kiosk || !kiosk->running())
        start_kiosk();
}

void tst_E2EMedia::start_kiosk()
{
    kiosk.reset();
    QFile::remove(work.filePath("zrvn_info.txt"));
    QFile::remove(work.filePath("iformats.txt"));
    // The log's timestamps have whole seconds.
    started = QDateTime::currentDateTime().addSecs(-1);
    kiosk.reset(new Kiosk(display, work.path()));
    QString error;
    QVERIFY2(kiosk->start({}, &error), qPrintable(error));
    E2E_VERIFY(
        wait_until([&] { return colour_share(display.screenshot(), right_rect, QColor("#333333")) > 0.8; },
            20000, 200),
        report("the kiosk screen does not show"));
}

void tst_E2EMedia::cleanupTestCase()
{
    if (kiosk)
        kiosk->kill();
}

QString tst_E2EMedia::report(const QString& what)
{
    work.setAutoRemove(false);
    const QString shot = keep_screenshot(display.screenshot(), work.path(), "failure");
    return QStringLiteral("%1\nscreenshot: %2\nkiosk output:\n%3")
        .arg(what, shot, kiosk ? kiosk->output() : QString());
}

void tst_E2EMedia::slideShowRunsInNameOrder()
{
    // Sample the slide panel and note each change of picture: the show runs A, b, c, A, ...
    QStringList seen;
    QElapsedTimer clock;
    clock.start();
    while (seen.size() < 5 && clock.elapsed() < 15000) {
        const QImage shot = display.screenshot();
        for (const QString& file : slide_order) {
            if (colour_share(shot, slides_rect, slide_colour(file)) > 0.95) {
                if (seen.isEmpty() || seen.last() != file)
                    seen << file;
                break;
            }
        }
        QTest::qWait(150);
    }
    E2E_VERIFY(seen.size() >= 4, report("the slides did not change: " + seen.join(", ")));
    const int first = slide_order.indexOf(seen.first());
    for (int i = 0; i < seen.size(); ++i)
        QCOMPARE(seen[i], slide_order[(first + i) % slide_order.size()]);
}

void tst_E2EMedia::videoPlays()
{
    // The SMPTE test pattern shows its colour bars in the video panel, and its noise block
    // changes from frame to frame: a stopped or missing video leaves the panel unchanged.
    const QImage first = display.screenshot();
    struct Bar
    {
        const char* name;
        bool r, g, b;
    };
    const Bar bars[] = { { "yellow", 1, 1, 0 }, { "cyan", 0, 1, 1 }, { "green", 0, 1, 0 },
        { "magenta", 1, 0, 1 }, { "red", 1, 0, 0 }, { "blue", 0, 0, 1 } };
    const auto on = [](int v, bool want) { return want ? v > 160 : v < 90; };
    QStringList missing;
    for (const Bar& bar : bars) {
        qint64 hits = 0;
        for (int y = video_rect.top(); y <= video_rect.bottom(); ++y) {
            for (int x = video_rect.left(); x <= video_rect.right(); ++x) {
                const QRgb p = first.pixel(x, y);
                hits += on(qRed(p), bar.r) && on(qGreen(p), bar.g) && on(qBlue(p), bar.b) ? 1 : 0;
            }
        }
        if (hits < video_rect.width() * video_rect.height() / 100)
            missing << bar.name;
    }
    E2E_VERIFY(missing.isEmpty(), report("the video panel lacks the bars " + missing.join(", ")));

    const bool moving = wait_until(
        [&] { return differing_pixels_between(display.screenshot(), first, video_rect) > 10 * stray_pixels; },
        5000, 200);
    E2E_VERIFY(moving, report("the video does not move"));
}

void tst_E2EMedia::informationLog()
{
    const QString path = work.filePath("zrvn_info.txt");
    QString problem;
    const QList<QByteArray> lines = crlf_lines(read_file(path), &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    QStringList pictures, videos, support;
    const QDateTime ended = QDateTime::currentDateTime().addSecs(1);
    for (const QByteArray& raw : lines) {
        const QString line = QString::fromLocal8Bit(raw);
        // Every line begins with a timestamp of this run in Qt's text date format, which has
        // no ": " of its own.
        const int colon = line.indexOf(QLatin1String(": "));
        QVERIFY2(colon > 0, qPrintable("no timestamp: " + line));
        const QDateTime when = QDateTime::fromString(line.left(colon), Qt::TextDate);
        QVERIFY2(when.isValid(), qPrintable("timestamp does not parse: " + line));
        QVERIFY2(when >= started && when <= ended, qPrintable("timestamp not of this run: " + line));
        const QString rest = line.mid(colon);
        if (rest.startsWith(": picture file: "))
            pictures << rest.mid(16);
        else if (rest.startsWith(": video file: "))
            videos << rest.mid(14);
        else if (rest.startsWith(": video suppot mp4: ") || rest.startsWith(": video suppot mkv: "))
            support << rest.mid(2);
        else
            QFAIL(qPrintable("unexpected line: " + line));
    }

    // The picture panel lists its files once, by name regardless of case, with absolute paths;
    // the text file and the directory named like a picture are not among them.
    QStringList expected_pictures;
    for (const QString& file : slide_order)
        expected_pictures << QFileInfo(work.filePath("slides/" + file)).absoluteFilePath();
    QCOMPARE(pictures, expected_pictures);

    // The video panel names its file (found through a relative path), then its two support
    // lines follow, mp4 first.
    QCOMPARE(videos, QStringList { QFileInfo(work.filePath("video/clip.mp4")).absoluteFilePath() });
    QCOMPARE(support.size(), 2);
    QVERIFY2(QRegularExpression("^video suppot mp4: (yes|no)$").match(support[0]).hasMatch(),
        qPrintable(support[0]));
    QVERIFY2(QRegularExpression("^video suppot mkv: (yes|no)$").match(support[1]).hasMatch(),
        qPrintable(support[1]));
}

void tst_E2EMedia::imageFormatReport()
{
    QString problem;
    const QList<QByteArray> lines = crlf_lines(read_file(work.filePath("iformats.txt")), &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // One line per format this Qt installation reads, in Qt's own order: the list that this
    // process, with the same Qt and the same plugins, gets.
    QList<QByteArray> expected;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        expected << "supported format= " + format;
    QCOMPARE(lines, expected);
    QVERIFY(lines.contains("supported format= png"));
    QVERIFY(lines.contains("supported format= jpg"));
}

void tst_E2EMedia::escapeEndsTheRun()
{
    // Escape also ends a run whose video is playing, with exit code 0.
    QVERIFY(kiosk->running());
    QVERIFY(display.keys({ "Escape" }));
    E2E_VERIFY(kiosk->wait_finished(10000), report("still running after Escape"));
    QCOMPARE(kiosk->exit_status(), 0);
}

void tst_E2EMedia::mediaErrorLine()
{
    // A file that is no video: the player's error reaches the information log as a line
    // without a timestamp. A run of its own, since the looping playlist retries the file
    // again and again.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(write_file(dir.filePath("broken/broken.mp4"), QByteArray(4096, 'x')));
    SettingsFile s;
    PanelEntry broken;
    broken.type = "movie";
    broken.path = "broken";
    broken.size = QSize(800, 600);
    s.panels << broken;
    QVERIFY(write_file(dir.filePath("zrvn.xml"), s.xml()));

    Kiosk broken_kiosk(display, dir.path());
    QString error;
    QVERIFY2(broken_kiosk.start({}, &error), qPrintable(error));
    const QString path = dir.filePath("zrvn_info.txt");
    const bool logged = wait_until([&] { return read_file(path).contains("mediaplayer error: "); }, 15000);
    QVERIFY(display.keys({ "Escape" }));
    QVERIFY(broken_kiosk.wait_finished(10000));
    QCOMPARE(broken_kiosk.exit_status(), 0);
    QVERIFY2(logged, qPrintable("no error line:\n" + QString::fromLocal8Bit(read_file(path))));

    QString problem;
    const QList<QByteArray> lines = crlf_lines(read_file(path), &problem);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const QString file = QFileInfo(dir.filePath("broken/broken.mp4")).absoluteFilePath();
    QVERIFY2(!lines.isEmpty() && QString::fromLocal8Bit(lines[0]).endsWith(": video file: " + file),
        "the first line does not name the file");
    const QRegularExpression error_line("^mediaplayer error: [1-9][0-9]*$");
    int errors = 0;
    for (const QByteArray& raw : lines) {
        const QString line = QString::fromLocal8Bit(raw);
        if (line.startsWith("mediaplayer error")) {
            QVERIFY2(error_line.match(line).hasMatch(), qPrintable(line));
            ++errors;
        }
    }
    QVERIFY(errors >= 1);
}

QTEST_MAIN(tst_E2EMedia)
#include "tst_e2e_media.moc"
