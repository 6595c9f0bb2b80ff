// How long one slide change holds the GUI thread: a picture panel of W x H showing the large
// JPEG files of DIR as its slide show, changing every INTERVAL ms; each change is timed from
// the slide timer's event to the end of the panel's slot.
//
//   bench_slide DIR W H INTERVAL CHANGES

#include "benchkit.h"

#include "panelwidget.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {

class TimerEventWatch : public QObject
{
public:
    explicit TimerEventWatch(QElapsedTimer* clock)
        : clock(clock)
    {
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Timer)
            clock->start();
        return false;
    }

private:
    QElapsedTimer* clock;
};

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: bench_slide DIR W H INTERVAL CHANGES\n");
        return 2;
    }
    PanelSettings settings;
    settings.type = ContentType::Picture;
    settings.path = QFileInfo(args[0]).absoluteFilePath();
    settings.text = QStringLiteral("*.jpg");
    settings.size = QSize(args[1].toInt(), args[2].toInt());
    const int interval = args[3].toInt();
    const int changes = args[4].toInt();
    settings.timeout = interval;

    // The panel writes its information log into the working directory: keep it out of the way.
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    CPanelWidget panel(&settings, nullptr);
    panel.show();
    auto* slide_timer = panel.findChild<QTimer*>();
    if (!slide_timer)
        bench::fail(QStringLiteral("the panel has no slide show; DIR needs two *.jpg files or more"));

    // The timer's event starts the clock; a slot connected after the panel's one stops it.
    QVector<double> blocked;
    QElapsedTimer clock;
    TimerEventWatch watch(&clock);
    slide_timer->installEventFilter(&watch);
    QSize shown;
    QObject::connect(slide_timer, &QTimer::timeout, [&] {
        blocked.append(clock.nsecsElapsed() / 1e6);
        if (auto* label = panel.findChild<QLabel*>())
            shown = label->pixmap(Qt::ReturnByValue).size();
    });
    (void)QTest::qWaitFor([&] { return blocked.size() >= changes; }, interval * (changes + 10));
    if (blocked.size() < changes)
        bench::fail(QStringLiteral("only %1 slide changes came").arg(blocked.size()));
    if (shown.isEmpty())
        bench::fail(QStringLiteral("no picture was shown"));
    std::fprintf(stderr, "bench: slide changes, GUI thread held (ms):");
    for (double ms : blocked)
        std::fprintf(stderr, " %.1f", ms);
    std::fprintf(stderr, "\n");
    bench::result(QStringLiteral("slide.changes"), changes);
    bench::result(QStringLiteral("slide.block_median_ms"), bench::median(blocked));
    bench::result(QStringLiteral("slide.block_p90_ms"), bench::percentile(blocked, 90));
    bench::result(QStringLiteral("slide.block_max_ms"), bench::percentile(blocked, 100));
    bench::result(QStringLiteral("slide.shown_size"), QStringLiteral("%1x%2").arg(shown.width()).arg(shown.height()));
    return 0;
}
