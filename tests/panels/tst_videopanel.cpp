#include <QtTest>

#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QMediaPlaylist>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QScreen>
#include <QStandardPaths>
#include <QVideoWidget>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "panelwidget.h"
#include "paneltestutil.h"

// Video panels with real media made at test time by GStreamer's command-line tools.
class tst_VideoPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void files_and_support_logged();
    void filter_naming_one_file_loops();
    void empty_directory_plays_nothing();
    void each_panel_probes_support();
    void unreadable_file_logged();
    void error_slot_logs_the_players_own_code();
    void paused_under_value_and_resumed_data();
    void paused_under_value_and_resumed();
    void broken_file_logs_media_error();
    void player_released_with_panel();
    void shown_panel_stays_inside_its_window();
    void no_value_left_over_the_video_data();
    void no_value_left_over_the_video();

private:
    bool make_video(const QString& name, const QString& muxer);

    QTemporaryDir media;     // a.mp4, B.mkv, c.mp4 and a text file
    QString playback_problem; // why this machine cannot play video; empty when it can
};

namespace {

QVideoWidget* video_widget_of(const CPanelWidget& panel)
{
    return panel.findChild<QVideoWidget*>(QString(), Qt::FindDirectChildrenOnly);
}

// The panel's player, reached through the video widget it renders into.
QMediaPlayer* player_of(const CPanelWidget& panel)
{
    QVideoWidget* widget = video_widget_of(panel);
    return widget ? qobject_cast<QMediaPlayer*>(widget->mediaObject()) : nullptr;
}

QString support_answer(const char* mime)
{
    return QMediaPlayer::hasSupport(QString::fromLatin1(mime)) != QMultimedia::NotSupported
        ? QStringLiteral("yes")
        : QStringLiteral("no");
}

QStringList expected_support_lines()
{
    return {": video suppot mp4: " + support_answer("video/mp4"),
            ": video suppot mkv: " + support_answer("video/mkv")};
}

QStringList without_timestamps(const QStringList& lines)
{
    QStringList rest;
    for (const QString& line : lines)
        rest.append(after_timestamp(line));
    return rest;
}

// Takes away the calling thread's power to ignore file permissions (root has it) for as
// long as it lives, so that a file without read permission cannot be opened.
class FilePermissionsEnforced
{
public:
    FilePermissionsEnforced()
    {
        header.version = _LINUX_CAPABILITY_VERSION_3;
        header.pid = 0;
        if (syscall(SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved[0], saved[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        changed = syscall(SYS_capset, &header, reduced) == 0;
    }
    ~FilePermissionsEnforced()
    {
        if (changed)
            syscall(SYS_capset, &header, saved);
    }
    FilePermissionsEnforced(const FilePermissionsEnforced&) = delete;
    FilePermissionsEnforced& operator=(const FilePermissionsEnforced&) = delete;

private:
    __user_cap_header_struct header {};
    __user_cap_data_struct saved[2] {};
    bool changed = false;
};

} // namespace

bool tst_VideoPanel::make_video(const QString& name, const QString& muxer)
{
    // Ten seconds of test picture: long enough that pausing and resuming never meets the loop.
    const QStringList args = {
        "-q", "-e", "videotestsrc", "num-buffers=300", "!",
        "video/x-raw,width=160,height=120,framerate=30/1", "!",
        "x264enc", "speed-preset=ultrafast", "!", muxer, "!",
        "filesink", "location=" + QDir(media.path()).absoluteFilePath(name)};
    QProcess gst;
    gst.start(QStringLiteral("gst-launch-1.0"), args);
    if (!gst.waitForFinished(60000) || gst.exitStatus() != QProcess::NormalExit || gst.exitCode() != 0) {
        qWarning() << "gst-launch-1.0 failed for" << name << gst.readAllStandardError();
        return false;
    }
    return QFileInfo(QDir(media.path()).absoluteFilePath(name)).size() > 0;
}

void tst_VideoPanel::initTestCase()
{
    QVERIFY(media.isValid());
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0")).isEmpty(),
             "gst-launch-1.0 is missing: run scripts/setup");
    QVERIFY(make_video(QStringLiteral("a.mp4"), QStringLiteral("mp4mux")));
    QVERIFY(make_video(QStringLiteral("B.mkv"), QStringLiteral("matroskamux")));
    QVERIFY(make_video(QStringLiteral("c.mp4"), QStringLiteral("mp4mux")));
    QFile notes(QDir(media.path()).absoluteFilePath(QStringLiteral("notes.txt")));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("not a video\n");
    notes.close();

    // Find out once whether this machine's media service plays video at all.
    QMediaPlayer probe;
    probe.setMedia(QUrl::fromLocalFile(QDir(media.path()).absoluteFilePath(QStringLiteral("a.mp4"))));
    probe.setMuted(true);
    probe.play();
    QElapsedTimer waited;
    waited.start();
    while (probe.position() <= 0 && probe.error() == QMediaPlayer::NoError && waited.elapsed() < 15000)
        QTest::qWait(50);
    if (probe.error() != QMediaPlayer::NoError)
        playback_problem = QStringLiteral("the media service cannot play H.264 MP4 here: ") + probe.errorString();
    else if (probe.position() <= 0)
        playback_problem = QStringLiteral("an H.264 MP4 did not start playing within 15 s here");
    probe.stop();
}

void tst_VideoPanel::files_and_support_logged()
{
    ScopedWorkDir work;
    QVERIFY(work.is_valid());
    const QDir dir(media.path());

    PanelSettings record = video_record(media.path(), QStringLiteral("*.mp4 *.mkv"));
    CPanelWidget panel(&record, nullptr);

    // One line per file in name order, letter case aside, then the two support lines.
    const QStringList expected = QStringList{
        ": video file: " + dir.absoluteFilePath(QStringLiteral("a.mp4")),
        ": video file: " + dir.absoluteFilePath(QStringLiteral("B.mkv")),
        ": video file: " + dir.absoluteFilePath(QStringLiteral("c.mp4"))}
        + expected_support_lines();
    QCOMPARE(without_timestamps(info_log_lines()), expected);
    QVERIFY(info_log_contents().endsWith("\r\n"));

    QMediaPlayer* player = player_of(panel);
    QVERIFY(player);
    QMediaPlaylist* playlist = player->playlist();
    QVERIFY(playlist);
    QCOMPARE(playlist->parent(), player);
    QCOMPARE(player->parent(), nullptr);
    QCOMPARE(playlist->mediaCount(), 3);
    QCOMPARE(playlist->media(0).request().url(), QUrl::fromLocalFile(dir.absoluteFilePath("a.mp4")));
    QCOMPARE(playlist->media(1).request().url(), QUrl::fromLocalFile(dir.absoluteFilePath("B.mkv")));
    QCOMPARE(playlist->media(2).request().url(), QUrl::fromLocalFile(dir.absoluteFilePath("c.mp4")));
    QCOMPARE(playlist->playbackMode(), QMediaPlaylist::Loop);
    QCOMPARE(playlist->currentIndex(), 0);
    QCOMPARE(player->state(), QMediaPlayer::PlayingState);

    // The video widget is the panel's content and fills it.
    QVideoWidget* widget = video_widget_of(panel);
    QCOMPARE(panel.layout()->count(), 1);
    QCOMPARE(panel.layout()->itemAt(0)->widget(), widget);
    QCOMPARE(panel.minimumSize(), QSize(160, 120));
    QCOMPARE(panel.maximumSize(), QSize(160, 120));
    QVERIFY(!panel.findChild<QLabel*>());
}

void tst_VideoPanel::filter_naming_one_file_loops()
{
    ScopedWorkDir work;
    QVERIFY(work.is_valid());
    PanelSettings record = video_record(media.path(), QStringLiteral("B.mkv"));
    CPanelWidget panel(&record, nullptr);

    const QStringList lines = info_log_lines();
    QCOMPARE(lines.size(), 3);
    QCOMPARE(after_timestamp(lines.at(0)),
             ": video file: " + QDir(media.path()).absoluteFilePath(QStringLiteral("B.mkv")));

    QMediaPlaylist* playlist = player_of(panel)->playlist();
    QCOMPARE(playlist->mediaCount(), 1);
    QCOMPARE(playlist->playbackMode(), QMediaPlaylist::Loop);
    // In loop mode the single file follows itself.
    QCOMPARE(playlist->nextIndex(), 0);
}

void tst_VideoPanel::empty_directory_plays_nothing()
{
    ScopedWorkDir work;
    QVERIFY(work.is_valid());
    PanelSettings record = video_record(QDir(media.path()).absoluteFilePath("missing"), QString());
    CPanelWidget panel(&record, nullptr);

    QCOMPARE(without_timestamps(info_log_lines()), expected_support_lines());
    QCOMPARE(player_of(panel)->playlist()->mediaCount(), 0);
}

void tst_VideoPanel::each_panel_probes_support()
{
    ScopedWorkDir work;
    QVERIFY(work.is_valid());
    PanelSettings first = video_record(media.path(), QStringLiteral("a.mp4"));
    PanelSettings second = video_record(media.path(), QStringLiteral("c.mp4"));
    CPanelWidget one(&first, nullptr);
    CPanelWidget two(&second, nullptr);

    const QDir dir(media.path());
    const QStringList expected = QStringList{": video file: " + dir.absoluteFilePath("a.mp4")}
        + expected_support_lines()
        + QStringList{": video file: " + dir.absoluteFilePath("c.mp4")}
        + expected_support_lines();
    QCOMPARE(without_timestamps(info_log_lines()), expected);
}

void tst_VideoPanel::unreadable_file_logged()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString locked = QDir(dir.path()).absoluteFilePath(QStringLiteral("locked.mp4"));
    const QString open = QDir(dir.path()).absoluteFilePath(QStringLiteral("open.mp4"));
    QVERIFY(QFile::copy(QDir(media.path()).absoluteFilePath("a.mp4"), locked));
    QVERIFY(QFile::copy(QDir(media.path()).absoluteFilePath("a.mp4"), open));
    QVERIFY(QFile::setPermissions(locked, QFileDevice::WriteOwner));

    ScopedWorkDir work;
    QVERIFY(work.is_valid());
    FilePermissionsEnforced enforced;
    {
        QFile probe(locked);
        if (probe.open(QIODevice::ReadOnly))
            QSKIP("cannot make a file unreadable for this process");
    }

    PanelSettings record = video_record(dir.path(), QStringLiteral("*.mp4"));
    CPanelWidget panel(&record, nullptr);

    // The file is still listed and queued; its line says why it will not play.
    const QStringList expected = QStringList{": video file: " + locked,
                                             ": can't open video file: " + locked,
                                             ": video file: " + open}
        + expected_support_lines();
    QCOMPARE(without_timestamps(info_log_lines()), expected);
    QCOMPARE(player_of(panel)->playlist()->mediaCount(), 2);
}

void tst_VideoPanel::error_slot_logs_the_players_own_code()
{
    ScopedWorkDir work;
    QVERIFY(work.is_valid());
    PanelSettings record = video_record(QDir(media.path()).absoluteFilePath("missing"), QString());
    CPanelWidget panel(&record, nullptr);
    QCOMPARE(player_of(panel)->error(), QMediaPlayer::NoError);

    // The code written is the player's current one, not the signal's argument.
    panel.mediaerror(QMediaPlayer::ResourceError);

    const QStringList lines = info_log_lines();
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.last(), QStringLiteral("mediaplayer error: 0"));
    QVERIFY(info_log_contents().endsWith("\r\nmediaplayer error: 0\r\n"));
}

void tst_VideoPanel::paused_under_value_and_resumed_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("H.264 in MP4") << "a.mp4";
    QTest::newRow("H.264 in Matroska") << "B.mkv";
}

void tst_VideoPanel::paused_under_value_and_resumed()
{
    QFETCH(QString, file);
    if (!playback_problem.isEmpty())
        QSKIP(qPrintable(playback_problem));
    ScopedWorkDir work;
    QVERIFY(work.is_valid());
    PanelSettings record = video_record(media.path(), file);
    CPanelWidget panel(&record, nullptr);
    panel.show();
    QMediaPlayer* player = player_of(panel);
    QVERIFY(player);
    player->setMuted(true);
    QVideoWidget* widget = video_widget_of(panel);

    QTRY_VERIFY_WITH_TIMEOUT(player->position() > 500, 15000);

    FieldSettings field;
    field.text = QStringLiteral("4.99");
    panel.show_value(&field);
    QCOMPARE(player->state(), QMediaPlayer::PausedState);
    QVERIFY(widget->isHidden());
    QTest::qWait(300);
    const qint64 paused_at = player->position();
    QTest::qWait(700);
    QVERIFY2(qAbs(player->position() - paused_at) <= 100,
             qPrintable(QStringLiteral("moved from %1 to %2 while paused").arg(paused_at).arg(player->position())));

    panel.clear_value();
    QCOMPARE(player->state(), QMediaPlayer::PlayingState);
    QVERIFY(widget->isVisible());
    QCOMPARE(panel.layout()->itemAt(0)->widget(), widget);

    // Playback goes on from where it stopped, not from the start.
    qint64 lowest = player->position();
    QElapsedTimer waited;
    waited.start();
    while (player->position() < paused_at + 500 && waited.elapsed() < 10000) {
        lowest = qMin(lowest, player->position());
        QTest::qWait(20);
    }
    QVERIFY2(player->position() >= paused_at + 500, "playback did not resume");
    QVERIFY2(lowest >= paused_at - 100,
             qPrintable(QStringLiteral("went back to %1 after pausing at %2").arg(lowest).arg(paused_at)));
}

void tst_VideoPanel::broken_file_logs_media_error()
{
    if (!playback_problem.isEmpty())
        QSKIP(qPrintable(playback_problem));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile broken(QDir(dir.path()).absoluteFilePath(QStringLiteral("broken.mp4")));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    QRandomGenerator random(20240305);
    QByteArray noise(64 * 1024, Qt::Uninitialized);
    for (char& byte : noise)
        byte = static_cast<char>(random.bounded(256));
    broken.write(noise);
    broken.close();

    ScopedWorkDir work;
    QVERIFY(work.is_valid());
    PanelSettings record = video_record(dir.path(), QString());
    CPanelWidget panel(&record, nullptr);
    panel.show();

    const QRegularExpression error_line(QStringLiteral("^mediaplayer error: [1-9][0-9]*$"));
    QTRY_VERIFY_WITH_TIMEOUT(info_log_lines().indexOf(error_line) >= 0, 20000);

    // Every other line carries its timestamp; the error lines carry none.
    for (const QString& line : info_log_lines()) {
        if (line.startsWith(QStringLiteral("mediaplayer error: ")))
            QVERIFY2(error_line.match(line).hasMatch(), qPrintable(line));
        else
            QVERIFY2(!after_timestamp(line).isEmpty(), qPrintable(line));
    }
}

void tst_VideoPanel::player_released_with_panel()
{
    ScopedWorkDir work;
    QVERIFY(work.is_valid());
    PanelSettings record = video_record(media.path(), QStringLiteral("a.mp4"));
    auto* panel = new CPanelWidget(&record, nullptr);
    QPointer<QMediaPlayer> player = player_of(*panel);
    QVERIFY(player);
    QPointer<QMediaPlaylist> playlist = player->playlist();

    delete panel;
    QVERIFY(!player);
    QVERIFY(!playlist);
}

void tst_VideoPanel::shown_panel_stays_inside_its_window()
{
    ScopedWorkDir work;
    QVERIFY(work.is_valid());

    // A screen as the kiosk builds it: one top-level window, the video panel beside another
    // panel. An overlay video sink wants a native window for the video, and Qt then makes one
    // for every ancestor and sibling as well.
    QScopedPointer<QWidget> screen(new QWidget);
    auto* row = new QHBoxLayout(screen.data());
    row->addWidget(new QLabel(QStringLiteral("prompt")));
    PanelSettings record = video_record(media.path(), QStringLiteral("a.mp4"));
    auto* panel = new CPanelWidget(&record, screen.data());
    row->addWidget(panel);
    screen->show();
    QVERIFY(QTest::qWaitForWindowExposed(screen.data()));

    QPointer<QMediaPlayer> player = player_of(*panel);
    QVERIFY(player);
    if (playback_problem.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(player->position() > 0, 15000);
    else
        qWarning("%s: the windows are checked without playback", qPrintable(playback_problem));

    QStringList native;
    const QList<QWidget*> inside = screen->findChildren<QWidget*>();
    for (QWidget* widget : inside) {
        if (widget->internalWinId() || widget->testAttribute(Qt::WA_NativeWindow))
            native.append(QString::fromLatin1(widget->metaObject()->className()));
    }
    QCOMPARE(native, QStringList());
    QCOMPARE(QGuiApplication::allWindows(), QWindowList({screen->windowHandle()}));

    // Ends as the kiosk ends: every window closed, then the screen destroyed with the panel.
    QApplication::closeAllWindows();
    screen.reset();
    QVERIFY(!player);
}

void tst_VideoPanel::no_value_left_over_the_video_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("plays");
    QTest::addColumn<bool>("stopped"); // the player stopped after the value was taken away
    // A 4:3 video in a wider panel: the frame in the middle, the window's background beside it.
    QTest::newRow("playing, narrower than its panel") << "a.mp4" << true << false;
    // The player stopped: its last frame may stay, the value's pixels must not.
    QTest::newRow("stopped after playing") << "a.mp4" << true << true;
    // Nothing ever plays: the whole panel is the window's background.
    QTest::newRow("nothing playable") << "notes.txt" << false << false;
}

void tst_VideoPanel::no_value_left_over_the_video()
{
    // The window is read back from its backing store, as it was last painted and sent to the
    // screen, so that a value label whose pixels stayed behind would show.
    QFETCH(QString, file);
    QFETCH(bool, plays);
    QFETCH(bool, stopped);
    if (plays && !playback_problem.isEmpty())
        QSKIP(qPrintable(playback_problem));
    ScopedWorkDir work;
    QVERIFY(work.is_valid());

    QScopedPointer<QWidget> screen(new QWidget);
    auto* row = new QHBoxLayout(screen.data());
    row->setContentsMargins(0, 0, 0, 0);
    PanelSettings record = video_record(media.path(), file);
    record.size = QSize(400, 120);
    auto* panel = new CPanelWidget(&record, screen.data());
    row->addWidget(panel);
    screen->show();
    QVERIFY(QTest::qWaitForWindowExposed(screen.data()));
    QMediaPlayer* player = player_of(*panel);
    QVERIFY(player);
    player->setMuted(true);
    if (plays) {
        QTRY_VERIFY_WITH_TIMEOUT(player->position() > 300, 15000);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(player->error() != QMediaPlayer::NoError, 15000);
    }

    const QColor label_colour(0x12, 0x34, 0x56); // in no test picture
    const QColor window_colour = screen->palette().window().color();
    const QRect area(panel->mapTo(screen.data(), QPoint(0, 0)), panel->size());
    const int frame_left = area.left() + (area.width() - 160) / 2;
    // Every third pixel of the panel as the screen shows it: those of the value's colour, and
    // of the window's colour among those outside the frame (the frame's edge left out, where
    // it may be blended with the border).
    int label_pixels = 0;
    int border_pixels = 0;
    int background_in_border = 0;
    QImage shown;
    const auto read_back = [&] {
        shown = screen->screen()->grabWindow(screen->winId()).toImage();
        label_pixels = border_pixels = background_in_border = 0;
        for (int y = area.top(); y <= area.bottom(); y += 3) {
            for (int x = area.left(); x <= area.right(); x += 3) {
                const QColor pixel = shown.pixelColor(x, y);
                label_pixels += pixel == label_colour ? 1 : 0;
                if (!(plays && x >= frame_left - 2 && x < frame_left + 162)) {
                    ++border_pixels;
                    background_in_border += pixel == window_colour ? 1 : 0;
                }
            }
        }
        return !shown.isNull();
    };

    FieldSettings field;
    field.text = QStringLiteral("4.99");
    field.background = label_colour;
    field.foreground = label_colour;
    panel->show_value(&field);
    // The value covers the panel on the screen before it is taken away.
    QTRY_VERIFY_WITH_TIMEOUT(read_back() && label_pixels > (area.width() / 3) * (area.height() / 3) / 2, 5000);

    panel->clear_value();
    if (stopped) {
        const qint64 resumed_from = player->position();
        QTRY_VERIFY_WITH_TIMEOUT(player->position() > resumed_from + 200, 10000);
        player->stop();
    }
    // A few frames later, as the screen shows it.
    QTRY_VERIFY2_WITH_TIMEOUT(read_back() && label_pixels == 0 && background_in_border == border_pixels,
                              qPrintable(QStringLiteral("%1 pixels of the value left; %2 of %3 around the frame in the window's colour")
                                             .arg(label_pixels).arg(background_in_border).arg(border_pixels)),
                              3000);
    if (plays && !stopped) {
        // The frame itself is painted: the test picture is not the window's background.
        int frame_background = 0;
        for (int x = frame_left + 10; x < frame_left + 150; x += 5)
            frame_background += shown.pixelColor(x, area.center().y()) == window_colour ? 1 : 0;
        QVERIFY2(frame_background < 10, "no video frame where the frame belongs");
    }
    QApplication::closeAllWindows();
}

QTEST_MAIN(tst_VideoPanel)
#include "tst_videopanel.moc"
