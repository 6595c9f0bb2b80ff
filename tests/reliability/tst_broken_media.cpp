// Broken media in the content directories: pictures and videos that cannot be decoded, empty
// files, a directory of thousands of files and a directory that disappears while the kiosk
// runs. The panels go on, skipping or blank, the information log gets its lines, and the
// kiosk keeps running.
#include "kioskfixture.h"
#include "modalcatcher.h"
#include "paneltestutil.h"
#include "panelwidget.h"
#include "pricechecker.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMediaPlayer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVideoWidget>
#include <QtTest>

using namespace kiosk_fixture;

namespace {

const QColor red(0xd0, 0x10, 0x10);
const QColor blue(0x10, 0x10, 0xd0);
const QSize picture_size(40, 30);
const QSize panel_size(80, 60);

// The information log's lines, without their CR LF ends.
QStringList log_lines()
{
    const QByteArray bytes = read_bytes(QStringLiteral("zrvn_info.txt"));
    QStringList lines = QString::fromLocal8Bit(bytes).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QStringList lines_with(const QString& needle)
{
    QStringList found;
    for (const QString& line : log_lines()) {
        if (line.contains(needle))
            found << line;
    }
    return found;
}

// The number of media error lines once no new one has come for `quiet_ms`; -1 when they keep
// coming for `cap_ms`.
int settled_error_count(int quiet_ms = 700, int cap_ms = 8000)
{
    QElapsedTimer clock;
    clock.start();
    int count = lines_with(QStringLiteral("mediaplayer error: ")).size();
    while (clock.elapsed() < cap_ms) {
        QTest::qWait(quiet_ms);
        const int now = lines_with(QStringLiteral("mediaplayer error: ")).size();
        if (now == count)
            return count;
        count = now;
    }
    return -1;
}

QByteArray picture_bytes(const QColor& colour, const char* format, const QSize& size = picture_size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    // Some detail, so that a cut-off JPEG still has data after its headers.
    for (int y = 0; y < size.height(); y += 2)
        for (int x = (y / 2) % 3; x < size.width(); x += 3)
            image.setPixelColor(x, y, colour.darker(130));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return bytes;
}

PanelSettings picture_record(const QString& path, int timeout = 100)
{
    PanelSettings record;
    record.type = ContentType::Picture;
    record.path = path;
    record.text = QStringLiteral("*.png *.jpg");
    record.timeout = timeout;
    record.size = panel_size;
    return record;
}

QMediaPlayer* player_of(const CPanelWidget& panel)
{
    auto* widget = panel.findChild<QVideoWidget*>();
    return widget ? qobject_cast<QMediaPlayer*>(widget->mediaObject()) : nullptr;
}

// The colours a panel shows over `ms` milliseconds, one entry per change.
QVector<QColor> shown_colours(QWidget* panel, int ms)
{
    QVector<QColor> seen{painted_colour(panel)};
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QTest::qWait(20);
        const QColor now = painted_colour(panel);
        if (now != seen.last())
            seen << now;
    }
    return seen;
}

// The position of the first colour close to `want` among `seen` from position `from` on; -1
// when there is none.
int find_colour(const QVector<QColor>& seen, const QColor& want, int from = 0)
{
    for (int i = qMax(0, from); i < seen.size(); ++i) {
        const QColor& c = seen[i];
        if (qAbs(c.red() - want.red()) < 40 && qAbs(c.green() - want.green()) < 40 && qAbs(c.blue() - want.blue()) < 40)
            return i;
    }
    return -1;
}

// Watches a slide show for at most `ms` milliseconds until it has gone from `first` past
// `second` back to `first`: once round, whatever lies between.
bool goes_round(QWidget* panel, const QColor& first, const QColor& second, int ms)
{
    QVector<QColor> seen{painted_colour(panel)};
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        const int a = find_colour(seen, first);
        const int b = a < 0 ? -1 : find_colour(seen, second, a + 1);
        if (b >= 0 && find_colour(seen, first, b + 1) >= 0)
            return true;
        QTest::qWait(15);
        const QColor now = painted_colour(panel);
        if (now != seen.last())
            seen << now;
    }
    return false;
}

} // namespace

class tst_BrokenMedia : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void brokenPictureIsPassed_data();
    void brokenPictureIsPassed();
    void thousandsOfPictures();
    void brokenVideo_data();
    void brokenVideo();
    void thousandsOfOtherFiles();
    void contentDirectoryRemoved_data();
    void contentDirectoryRemoved();
    void kioskKeepsRunning();

private:
    bool write(const QString& path, const QByteArray& bytes) { return write_bytes(path, bytes); }

    QTemporaryDir media;
    QString good_video; // one second of test picture, H.264 in MP4
    QString video_problem; // why this machine cannot play it; empty when it can
};

void tst_BrokenMedia::initTestCase()
{
    QVERIFY(media.isValid());
    good_video = media.filePath(QStringLiteral("good.mp4"));
    QProcess gst;
    gst.start(QStringLiteral("gst-launch-1.0"),
              {"-q", "-e", "videotestsrc", "num-buffers=25", "!", "video/x-raw,width=160,height=120,framerate=25/1", "!",
               "x264enc", "speed-preset=ultrafast", "!", "mp4mux", "!", "filesink", "location=" + good_video});
    QVERIFY2(gst.waitForFinished(60000) && gst.exitCode() == 0, gst.readAllStandardError().constData());

    QMediaPlayer probe;
    probe.setMuted(true);
    probe.setMedia(QUrl::fromLocalFile(good_video));
    probe.play();
    QElapsedTimer waited;
    waited.start();
    while (probe.position() <= 0 && probe.error() == QMediaPlayer::NoError && waited.elapsed() < 15000)
        QTest::qWait(50);
    if (probe.position() <= 0)
        video_problem = QStringLiteral("the media service does not play H.264 MP4 here: ") + probe.errorString();
    probe.stop();
}

void tst_BrokenMedia::brokenPictureIsPassed_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray jpeg = picture_bytes(Qt::darkGreen, "JPG", QSize(160, 120));
    QTest::newRow("truncated JPEG") << "b.jpg" << jpeg.left(jpeg.size() * 2 / 5);
    QTest::newRow("JPEG headers only") << "b.jpg" << jpeg.left(200);
    QTest::newRow("zero-byte file") << "b.png" << QByteArray();
    QTest::newRow("text file named .png") << "b.png" << QByteArray("this is not a picture\n");
    QTest::newRow("PNG signature only") << "b.png" << picture_bytes(Qt::green, "PNG").left(8);
    QTest::newRow("PNG cut after its header") << "b.png" << picture_bytes(Qt::green, "PNG").left(40);
}

void tst_BrokenMedia::brokenPictureIsPassed()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);

    ScopedWorkDir work;
    QVERIFY(work.is_valid());
    QTemporaryDir dir;
    QVERIFY(write(dir.filePath("a.png"), picture_bytes(red, "PNG")));
    QVERIFY(write(dir.filePath(name), bytes));
    QVERIFY(write(dir.filePath("c.png"), picture_bytes(blue, "PNG")));

    PanelSettings record = picture_record(dir.path(), 50);
    CPanelWidget panel(&record, nullptr);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));

    // Red, the broken one (blank or skipped), blue, and red again: the show went round.
    QVERIFY2(goes_round(&panel, red, blue, 5000), "the show does not get past the broken picture");
    QTimer* timer = panel.findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(timer && timer->isActive());

    // Every listed file has its line, the broken one included.
    const QStringList lines = lines_with(QStringLiteral(": picture file: "));
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines[1].endsWith(QDir(dir.path()).absoluteFilePath(name)));
}

void tst_BrokenMedia::thousandsOfPictures()
{
    ScopedWorkDir work;
    QVERIFY(work.is_valid());
    QTemporaryDir dir;
    const QByteArray red_png = picture_bytes(red, "PNG");
    const QByteArray blue_png = picture_bytes(blue, "PNG");
    const int count = 3000;
    for (int i = 0; i < count; ++i)
        QVERIFY(write(dir.filePath(QStringLiteral("p%1.png").arg(i, 4, 10, QLatin1Char('0'))), i % 2 ? blue_png : red_png));

    QElapsedTimer clock;
    clock.start();
    PanelSettings record = picture_record(dir.path());
    CPanelWidget panel(&record, nullptr);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    const qint64 built = clock.elapsed();
    QVERIFY2(built < 10000, qPrintable(QStringLiteral("the panel took %1 ms").arg(built)));

    const QStringList lines = lines_with(QStringLiteral(": picture file: "));
    QCOMPARE(lines.size(), count);
    QVERIFY(lines.first().endsWith("/p0000.png"));
    QVERIFY(lines.last().endsWith("/p2999.png"));
    QVERIFY2(goes_round(&panel, red, blue, 5000), "the show does not change picture");
}

void tst_BrokenMedia::brokenVideo_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("withGoodVideo"); // a playable video after the broken one
    QTest::addColumn<bool>("withEmptyVideo"); // a zero-byte video after the broken one

    const QByteArray text("this is not a video\n");
    QTest::newRow("text file named .mp4") << "a.mp4" << text << false << false;
    QTest::newRow("zero-byte file") << "a.mp4" << QByteArray() << false << false;
    QTest::newRow("text file and zero-byte file") << "a.mp4" << text << false << true;
    QTest::newRow("text file named .mp4, then a good video") << "a.mp4" << text << true << false;
    QTest::newRow("zero-byte file, then a good video") << "a.mp4" << QByteArray() << true << false;
}

void tst_BrokenMedia::brokenVideo()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, withGoodVideo);
    QFETCH(bool, withEmptyVideo);
    if (!video_problem.isEmpty())
        QSKIP(qPrintable(video_problem));

    ScopedWorkDir work;
    QVERIFY(work.is_valid());
    QTemporaryDir dir;
    QVERIFY(write(dir.filePath(name), bytes));
    if (withGoodVideo)
        QVERIFY(QFile::copy(good_video, dir.filePath("b.mp4")));
    if (withEmptyVideo)
        QVERIFY(write(dir.filePath("b.mp4"), QByteArray()));

    PanelSettings record = video_record(dir.path(), QStringLiteral("*.mp4"));
    CPanelWidget panel(&record, nullptr);
    panel.show();
    QMediaPlayer* player = player_of(panel);
    QVERIFY(player);
    player->setMuted(true);

    // The broken file's failure is logged, without a timestamp, as the player's error code.
    QTRY_VERIFY_WITH_TIMEOUT(!lines_with(QStringLiteral("mediaplayer error: ")).isEmpty(), 10000);
    const QRegularExpression error_line(QStringLiteral("^mediaplayer error: [1-9][0-9]*$"));
    for (const QString& line : lines_with(QStringLiteral("mediaplayer error: ")))
        QVERIFY2(error_line.match(line).hasMatch(), qPrintable(line));
    QCOMPARE(lines_with(QStringLiteral(": video file: ")).size(), withGoodVideo || withEmptyVideo ? 2 : 1);

    if (withGoodVideo) {
        // The good one plays, round after round: the broken one is passed by each time.
        QSignalSpy statuses(player, &QMediaPlayer::mediaStatusChanged);
        auto rounds = [&] {
            int n = 0;
            for (const QList<QVariant>& args : qAsConst(statuses))
                n += args.at(0).value<QMediaPlayer::MediaStatus>() == QMediaPlayer::EndOfMedia ? 1 : 0;
            return n;
        };
        QTRY_VERIFY_WITH_TIMEOUT(rounds() >= 2, 15000);
        QVERIFY(player->state() == QMediaPlayer::PlayingState);
        return;
    }
    // A playlist of nothing playable is not retried without end: the log stops growing. (Retried
    // at once, it grows by dozens of lines a second, and never stops.) The media service reports
    // up to about ten failures per file and round: a few rounds' lines and no more than a hundred.
    const int at_most = 100;
    const int errors = settled_error_count();
    qInfo("%d error lines, then none", errors);
    QVERIFY2(errors >= 1 && errors <= at_most, qPrintable(QStringLiteral("%1 error lines").arg(errors)));

    // A product shown over the panel and taken away tries the playlist once more.
    FieldSettings field;
    field.text = QStringLiteral("1.99");
    panel.show_value(&field);
    panel.clear_value();
    QTRY_VERIFY_WITH_TIMEOUT(lines_with(QStringLiteral("mediaplayer error: ")).size() > errors, 10000);
    const int again = settled_error_count();
    QVERIFY2(again > errors && again <= errors + at_most,
             qPrintable(QStringLiteral("%1 error lines, then %2").arg(errors).arg(again)));
}

void tst_BrokenMedia::thousandsOfOtherFiles()
{
    if (!video_problem.isEmpty())
        QSKIP(qPrintable(video_problem));
    ScopedWorkDir work;
    QVERIFY(work.is_valid());
    QTemporaryDir dir;
    // One video among thousands of files that the name filter leaves out.
    QVERIFY(QFile::copy(good_video, dir.filePath("m1500.mp4")));
    for (int i = 0; i < 3000; ++i)
        QVERIFY(write(dir.filePath(QStringLiteral("m%1.txt").arg(i, 4, 10, QLatin1Char('0'))), "x"));

    QElapsedTimer clock;
    clock.start();
    PanelSettings record = video_record(dir.path(), QStringLiteral("*.mp4"));
    CPanelWidget panel(&record, nullptr);
    panel.show();
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QStringLiteral("the panel took %1 ms").arg(clock.elapsed())));
    const QStringList lines = lines_with(QStringLiteral(": video file: "));
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines[0].endsWith("/m1500.mp4"));
    QMediaPlayer* player = player_of(panel);
    QVERIFY(player);
    player->setMuted(true);
    QTRY_VERIFY_WITH_TIMEOUT(player->position() > 0, 10000);
}

void tst_BrokenMedia::contentDirectoryRemoved_data()
{
    QTest::addColumn<bool>("video");
    QTest::newRow("slide show") << false;
    QTest::newRow("video") << true;
}

void tst_BrokenMedia::contentDirectoryRemoved()
{
    QFETCH(bool, video);
    if (video && !video_problem.isEmpty())
        QSKIP(qPrintable(video_problem));

    ScopedWorkDir work;
    QVERIFY(work.is_valid());
    auto* dir = new QTemporaryDir;
    QVERIFY(dir->isValid());
    if (video) {
        QVERIFY(QFile::copy(good_video, dir->filePath("a.mp4")));
    } else {
        QVERIFY(write(dir->filePath("a.png"), picture_bytes(red, "PNG")));
        QVERIFY(write(dir->filePath("b.png"), picture_bytes(blue, "PNG")));
    }
    const QString path = dir->path();

    PanelSettings record = video ? video_record(path, QStringLiteral("*.mp4")) : picture_record(path);
    CPanelWidget panel(&record, nullptr);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QMediaPlayer* player = video ? player_of(panel) : nullptr;
    if (video) {
        player->setMuted(true);
        QTRY_VERIFY_WITH_TIMEOUT(player->position() > 0, 10000);
    } else {
        QVERIFY(goes_round(&panel, red, blue, 5000));
    }

    delete dir; // the directory and its files are gone
    QVERIFY(!QFileInfo::exists(path));

    if (video) {
        // The loop comes back to a file that is no longer there: logged, and not retried
        // without end.
        QTRY_VERIFY_WITH_TIMEOUT(!lines_with(QStringLiteral("mediaplayer error: ")).isEmpty(), 10000);
        const int errors = settled_error_count();
        QVERIFY2(errors >= 1 && errors <= 20, qPrintable(QStringLiteral("%1 error lines").arg(errors)));
    } else {
        // The show goes on with nothing to show: blank, its timer still running. (A picture
        // read before the directory went may still come up once.)
        QElapsedTimer clock;
        clock.start();
        bool blank = false;
        while (!blank && clock.elapsed() < 5000) {
            const QVector<QColor> seen = shown_colours(&panel, 400);
            blank = find_colour(seen, red) < 0 && find_colour(seen, blue) < 0;
        }
        QVERIFY2(blank, "pictures of a removed directory are still shown");
        QTimer* timer = panel.findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(timer && timer->isActive());
    }

    // A product value still goes over the panel and away again.
    FieldSettings field;
    field.text = QStringLiteral("12.50");
    field.background = QColor(0x20, 0x90, 0x20);
    panel.show_value(&field);
    QTRY_COMPARE(painted_colour(&panel), field.background);
    panel.clear_value();
    QTRY_VERIFY(painted_colour(&panel) != field.background);
}

void tst_BrokenMedia::kioskKeepsRunning()
{
    // Every kind of broken content at once on one screen, then the run is ended with Escape.
    ScopedWorkDir work;
    QVERIFY(work.is_valid());
    QTemporaryDir pictures_dir, videos_dir;
    const QByteArray jpeg = picture_bytes(Qt::darkGreen, "JPG", QSize(160, 120));
    QVERIFY(write(pictures_dir.filePath("a.jpg"), jpeg.left(jpeg.size() / 3)));
    QVERIFY(write(pictures_dir.filePath("b.png"), QByteArray()));
    QVERIFY(write(pictures_dir.filePath("c.png"), "not a picture"));
    QVERIFY(write(videos_dir.filePath("a.mp4"), "not a video"));
    QVERIFY(write(videos_dir.filePath("b.mp4"), QByteArray()));
    QString panels = QStringLiteral("<panel><content type='picture' path='%1' filename='*.png *.jpg' timeout='50'/>"
                                    "<size width='80' height='60'/></panel>\n"
                                    "<panel><content type='video' path='%2' filename='*.mp4'/><size width='80' height='60'/></panel>\n"
                                    "<panel><content type='picture' path='%3'/><size width='80' height='60'/></panel>\n")
                         .arg(xml_escaped(pictures_dir.path()), xml_escaped(videos_dir.path()),
                              xml_escaped(QDir(work.path()).filePath("no-such-directory")));
    QScopedPointer<CPriceChecker> kiosk(make_kiosk(work.path(), settings_xml("DSN=zrvn_no_such_source;", {}, 1, panels)));
    QVERIFY(kiosk && kiosk->initialized());
    QCOMPARE(kiosk->panels().size(), 6);

    // Once every broken file has been met (its line in the log), Escape ends the run.
    const auto all_met = [&] {
        return lines_with(QStringLiteral(": picture file: ")).size() >= 3
               && lines_with(QStringLiteral(": video file: ")).size() >= 2
               && (!video_problem.isEmpty() || !lines_with(QStringLiteral("mediaplayer error: ")).isEmpty());
    };
    ModalCatcher catcher;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, kiosk.data(), [&] {
        if (all_met()) {
            poll.stop();
            type_key(kiosk.data(), Qt::Key_Escape, QStringLiteral("\x1b"));
        }
    });
    poll.start();
    QTimer::singleShot(20000, kiosk.data(), [] { QCoreApplication::exit(99); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(catcher.boxes.isEmpty());

    QCOMPARE(lines_with(QStringLiteral(": picture file: ")).size(), 3);
    QCOMPARE(lines_with(QStringLiteral(": video file: ")).size(), 2);
    QCOMPARE(lines_with(QStringLiteral(": video suppot mp4: ")).size(), 1);
    if (video_problem.isEmpty())
        QVERIFY(!lines_with(QStringLiteral("mediaplayer error: ")).isEmpty());
}

QTEST_MAIN(tst_BrokenMedia)
#include "tst_broken_media.moc"
