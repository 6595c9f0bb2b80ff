// Start-up of the kiosk: from the process start to the first painted frame of the demo screen.
//
//   bench_startup demo DIR W H        writes DIR/zrvn.xml: the demo screen for a W x H display,
//                                     with the slides of DIR/slides and the video of DIR/video
//   bench_startup run N DIR           starts the kiosk N times in DIR and prints the median time
//   bench_startup child               (internal) one kiosk start that reports its first frame
//
// The child runs the kiosk's own start-up (iformats.txt, the window from zrvn.xml, shown
// maximized and refreshed), with a watch on the window's first paint; it ends after it.

#include "benchkit.h"
#include "e2ekit.h"

#include "pricechecker.h"
#include "startup.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <ctime>

namespace {

qint64 monotonic_ns()
{
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int write_demo(const QString& dir, int w, int h)
{
    const QStringList expressions = e2e::postgres_expressions();
    if (expressions.size() != 3)
        bench::fail(QStringLiteral("no expressions; is ZRVN_SOURCE_DIR set?"));
    const int slides_h = h * 40 / 100, video_h = h * 25 / 100, prompt_h = h * 15 / 100;
    const int bottom_h = h - slides_h - video_h - prompt_h;
    e2e::SettingsFile s;
    e2e::PanelEntry slides;
    slides.type = QStringLiteral("picture");
    slides.path = QStringLiteral("slides");
    slides.filename = QStringLiteral("*.jpg *.png");
    slides.slide_ms = 5000;
    slides.size = QSize(w, slides_h);
    e2e::PanelEntry video;
    video.type = QStringLiteral("video");
    video.path = QStringLiteral("video");
    video.filename = QStringLiteral("*.mp4");
    video.size = QSize(w, video_h);
    e2e::PanelEntry prompt;
    prompt.text = QStringLiteral("Scan the bar code of the product");
    prompt.look.background = QStringLiteral("#222222");
    prompt.look.foreground = QStringLiteral("#ffffff");
    prompt.look.fontsize = 28;
    prompt.look.bold = true;
    prompt.size = QSize(w, prompt_h);
    e2e::PanelEntry price;
    price.size = QSize(w / 2, bottom_h);
    e2e::PanelEntry remainder;
    remainder.size = QSize(w - w / 2, bottom_h);
    s.panels << slides << video << prompt << price << remainder;
    e2e::Look look;
    look.fontsize = 28;
    s.name = { 2, expressions[0], QStringLiteral("Code not found"), look };
    s.price = { 3, expressions[1], QString(), look };
    s.remainder = { 4, expressions[2], QStringLiteral("-"), look };
    s.timeout = 10;
    const QString db = qEnvironmentVariable("ZRVN_RETAILDB_DIR");
    if (!db.isEmpty())
        s.connectstring = QString::fromUtf8(e2e::read_file(QDir(db).filePath(QStringLiteral("connectstring"))));
    s.exitbarcode = QStringLiteral("0000000000000");
    return e2e::write_file(QDir(dir).filePath(QStringLiteral("zrvn.xml")), s.xml()) ? 0 : 1;
}

// Catches the first paint of the kiosk window; the frame is complete when the event loop
// comes round again.
class FirstFrame : public QObject
{
public:
    explicit FirstFrame(QWidget* window)
        : window(window)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == window && event->type() == QEvent::Paint && !seen) {
            seen = true;
            QTimer::singleShot(0, [] {
                std::printf("PAINTED %lld\n", static_cast<long long>(monotonic_ns()));
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return false;
    }

private:
    QWidget* window;
    bool seen = false;
};

// The steps of the start-up, each with the time since the process started, on standard error.
void stage(const char* name)
{
    std::fprintf(stderr, "STAGE %s %lld\n", name, static_cast<long long>(monotonic_ns()));
}

// The kiosk's own start-up, with its steps timed and a watch on the window's first paint.
class StartWatch : public StartupObserver
{
public:
    void step_done(const char* step) override { stage(step); }
    void window_ready(CPriceChecker* window) override
    {
        watch.reset(new FirstFrame(window));
        QTimer::singleShot(20000, [] { QCoreApplication::exit(3); });
    }

private:
    QScopedPointer<FirstFrame> watch;
};

int child(int argc, char** argv)
{
    stage("main");
    StartWatch watch;
    // Reads zrvn.xml of the working directory: the child's only argument is no "/i".
    return run_kiosk(argc, argv, &watch);
}

int run(int n, const QString& dir, const QString& self)
{
    QVector<double> times;
    QMap<QString, QVector<double>> stages;
    for (int i = 0; i < n; ++i) {
        QProcess process;
        process.setWorkingDirectory(dir);
        const qint64 start = monotonic_ns();
        process.start(self, { QStringLiteral("child") });
        if (!process.waitForFinished(30000) || process.exitCode() != 0)
            bench::fail(QStringLiteral("start %1 failed: %2").arg(QString::number(i), QString::fromLocal8Bit(process.readAllStandardError())));
        const QByteArray out = process.readAllStandardOutput();
        const int at = out.indexOf("PAINTED ");
        if (at < 0)
            bench::fail(QStringLiteral("no first frame reported"));
        const qint64 painted = out.mid(at + 8).trimmed().split('\n').value(0).toLongLong();
        times.append((painted - start) / 1e6);
        // Where the time went: each step's share, from the child's stage lines.
        const QList<QByteArray> lines = process.readAllStandardError().split('\n');
        qint64 previous = start;
        for (const QByteArray& line : lines) {
            const QList<QByteArray> f = line.split(' ');
            if (f.size() == 3 && f[0] == "STAGE") {
                stages[QString::fromLatin1(f[1])].append((f[2].toLongLong() - previous) / 1e6);
                previous = f[2].toLongLong();
            }
        }
        stages[QStringLiteral("first_frame")].append((painted - previous) / 1e6);
    }
    bench::result(QStringLiteral("startup.runs"), n);
    bench::result(QStringLiteral("startup.first_frame_median_ms"), bench::median(times));
    for (auto it = stages.cbegin(); it != stages.cend(); ++it)
        bench::result(QStringLiteral("startup.stage_%1_ms").arg(it.key()), bench::median(it.value()));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (mode == QLatin1String("child"))
        return child(argc, argv);
    if (mode == QLatin1String("demo") && argc == 5)
        return write_demo(QString::fromLocal8Bit(argv[2]), atoi(argv[3]), atoi(argv[4]));
    if (mode == QLatin1String("run") && argc == 4) {
        QCoreApplication app(argc, argv);
        return run(atoi(argv[2]), QString::fromLocal8Bit(argv[3]), QCoreApplication::applicationFilePath());
    }
    std::fprintf(stderr, "usage: bench_startup demo DIR W H | run N DIR\n");
    return 2;
}
