#include "panelwidget.h"

#include <QDateTime>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMediaContent>
#include <QMediaPlaylist>
#include <QMetaType>
#include <QPixmap>
#include <QResizeEvent>
#include <QSizePolicy>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QUrl>
#include <QVideoWidget>

#include "contentfiles.h"
#include "infolog.h"
#include "pictureloader.h"

QFont panel_font(const PanelSettings& record)
{
    QFont font;
    if (!record.fontname.isEmpty())
        font.setFamily(record.fontname);
    if (record.fontsize > 0)
        font.setPointSize(record.fontsize);
    if (record.fontbold > 0)
        font.setWeight(QFont::Bold);
    if (record.fontitalic > 0)
        font.setStyle(QFont::StyleItalic);
    if (record.fontunderline > 0)
        font.setUnderline(true);
    return font;
}

QString panel_style_sheet(const PanelSettings& record)
{
    return QStringLiteral("color: %1; background-color: %2")
        .arg(record.foreground.name(), record.background.name());
}

void paint_video_in_widgets()
{
    // Qt's GStreamer backend offers a video widget control and a video window control only
    // when it can make the overlay sink these variables name (or, when unset, one it picks);
    // naming no element leaves the widget with the frame painting path, which needs no native
    // window. Set even where a site has named a sink: an overlay brings the faults back.
    static const char* const sinks[] = {"QT_GSTREAMER_WIDGET_VIDEOSINK",
                                        "QT_GSTREAMER_WINDOW_VIDEOSINK"};
    for (const char* name : sinks) {
        if (qgetenv(name) != "zrvn-no-overlay-sink")
            qputenv(name, "zrvn-no-overlay-sink");
    }
}
// Set when the program loads, before main and so before any thread can read the environment:
// setenv beside another thread's getenv is undefined in glibc, and Qt, GStreamer and the
// lookups start threads of their own.
Q_CONSTRUCTOR_FUNCTION(paint_video_in_widgets)

CPanelWidget::CPanelWidget(PanelSettings* settings, QWidget* parent)
    : QWidget(parent)
    , settings(*settings)
{
    box_layout = new QHBoxLayout;

    switch (this->settings.type) {
    case ContentType::Text:
        content_label = make_text_label(this->settings, Qt::AutoText);
        break;
    case ContentType::Video:
        build_video_content(content_files(this->settings.path, this->settings.text));
        break;
    case ContentType::Picture:
    default:
        build_picture_content(content_files(this->settings.path, this->settings.text));
        break;
    }
    content_widget = video_widget ? static_cast<QWidget*>(video_widget) : content_label;

    box_layout->setSpacing(0);
    box_layout->setMargin(0);
    box_layout->setContentsMargins(0, 0, 0, 0);
    setLayout(box_layout);

    // A fixed size, also when unset: Qt turns the -1 x -1 of an unset size into 0 x 0.
    setMinimumSize(this->settings.size);
    setMaximumSize(this->settings.size);
}

CPanelWidget::~CPanelWidget()
{
    // The player has no parent; it takes its playlist with it. Detach the video widget
    // first, since the widget outlives the player by a moment as the panel's child.
    if (player) {
        player->stop();
        player->setVideoOutput(static_cast<QVideoWidget*>(nullptr));
        delete player;
    }
}

QSize CPanelWidget::sizeHint() const
{
    return QSize();
}

QLabel* CPanelWidget::make_text_label(const PanelSettings& record, Qt::TextFormat format)
{
    auto* label = new QLabel;
    label->setAlignment(record.alignment);
    label->setFrameShape(QFrame::NoFrame);
    label->setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding,
                                     QSizePolicy::DefaultType));
    label->setBackgroundRole(QPalette::Base);
    label->setFont(panel_font(record));
    label->setAutoFillBackground(true);
    // A value takes the size of the panel that shows it, never its own record's.
    label->setMinimumSize(settings.size);
    label->setMaximumSize(settings.size);
    label->setTextFormat(format);
    label->setText(record.text);
    label->setWordWrap(true);
    label->setStyleSheet(panel_style_sheet(record));
    box_layout->addWidget(label, 0);
    return label;
}

void CPanelWidget::build_picture_content(const QStringList& files)
{
    for (const QString& file : files)
        pictures.append(file);

    content_label = new QLabel;
    content_label->setEnabled(false); // until the first picture is shown
    content_label->setAlignment(settings.alignment);
    content_label->setFrameShape(QFrame::NoFrame);
    content_label->setSizePolicy(QSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding,
                                             QSizePolicy::DefaultType));
    content_label->setBackgroundRole(QPalette::Base);
    content_label->setAutoFillBackground(true);
    content_label->setMinimumSize(settings.size);
    box_layout->addWidget(content_label, 0);

    if (!pictures.isEmpty()) {
        QStringList lines;
        for (const QString& picture : qAsConst(pictures))
            lines.append(picture_file_line(QDateTime::currentDateTime(), picture));
        append_info_lines(lines);
    }

    if (pictures.size() > 1 && settings.timeout > 0) {
        slide_timer = new QTimer(this);
        slide_timer->setInterval(settings.timeout);
        connect(slide_timer, SIGNAL(timeout()), this, SLOT(timerevent()));
        slide_timer->start();
    }

    show_picture();
}

void CPanelWidget::build_video_content(const QStringList& files)
{
    player = new QMediaPlayer;
    playlist = new QMediaPlaylist(player);

    qRegisterMetaType<QMediaPlayer::Error>("QMediaPlayer::Error");
    connect(player, SIGNAL(error(QMediaPlayer::Error)), this, SLOT(mediaerror(QMediaPlayer::Error)));
    // A file that loads, or a new play(), puts the playlist back into its loop (see mediaerror).
    connect(player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia) {
            errors_since_load = 0;
            playlist->setPlaybackMode(QMediaPlaylist::Loop);
        }
    });
    connect(player, &QMediaPlayer::stateChanged, this, [this](QMediaPlayer::State state) {
        if (state == QMediaPlayer::PlayingState && playlist->playbackMode() != QMediaPlaylist::Loop) {
            errors_since_load = 0;
            playlist->setPlaybackMode(QMediaPlaylist::Loop);
        }
    });

    for (const QString& file : files) {
        playlist->addMedia(QMediaContent(QUrl::fromLocalFile(file)));
        append_info_lines({video_file_line(QDateTime::currentDateTime(), file)});
        // The playlist keeps the file all the same; the line tells why it may not play.
        QFile probe(file);
        if (!probe.open(QIODevice::ReadOnly))
            append_info_lines({video_open_failed_line(QDateTime::currentDateTime(), file)});
    }

    video_widget = new QVideoWidget;
    // The widget paints every pixel of itself at each frame: the frame, and the window's colour
    // around it or where no frame is being shown. Opaque, it spares the window painting its
    // background under the video first, once per frame.
    video_widget->setAttribute(Qt::WA_OpaquePaintEvent);
    player->setPlaylist(playlist);
    player->setVideoOutput(video_widget);

    box_layout->addWidget(video_widget, 0);
    video_widget->show();

    playlist->setCurrentIndex(0);
    playlist->setPlaybackMode(QMediaPlaylist::Loop);
    player->play();

    probe_video_support();
}

void CPanelWidget::probe_video_support()
{
    // Only informs the log; playback goes on whatever the media service answers.
    QFile log;
    if (!open_info_log(log))
        return;
    const bool mp4 = QMediaPlayer::hasSupport(QStringLiteral("video/mp4")) != QMultimedia::NotSupported;
    write_info_line(log, video_support_mp4_line(QDateTime::currentDateTime(), mp4));
    const bool mkv = QMediaPlayer::hasSupport(QStringLiteral("video/mkv")) != QMultimedia::NotSupported;
    write_info_line(log, video_support_mkv_line(QDateTime::currentDateTime(), mkv));
    log.close();
}

void CPanelWidget::show_picture()
{
    if (picture_index >= pictures.size())
        return;
    // A larger picture is scaled down to fit, keeping its proportions; a smaller one is never
    // enlarged. The panel's size bounds it, not the label's.
    const QSize box(width(), height());
    const QString& path = pictures.at(picture_index);
    QPixmap pixmap;
    if (pictures::is_vector_picture(path)) {
        pixmap = QIcon(path).pixmap(box, QIcon::Normal, QIcon::Off);
    } else if (next_index == picture_index && next_size == box) {
        // Decoded while the previous picture was up; waits for the rest if it is not done.
        pixmap = QPixmap::fromImage(next_picture.result());
    } else {
        pixmap = QPixmap::fromImage(pictures::load_picture(path, box));
    }
    next_index = -1;
    content_label->setPixmap(pixmap);
    content_label->setEnabled(true);
    repaint();
    prepare_next_picture(box);
}

void CPanelWidget::prepare_next_picture(const QSize& box)
{
    // Only a running show changes pictures; decoding a large photo takes long enough to hold
    // up key presses of a scan, so it is done on a worker thread during the interval.
    if (!slide_timer || pictures.size() < 2)
        return;
    const int next = (picture_index + 1) % pictures.size();
    const QString path = pictures.at(next);
    if (pictures::is_vector_picture(path))
        return;
    next_index = next;
    next_size = box;
    next_picture = QtConcurrent::run([path, box] { return pictures::load_picture(path, box); });
}

void CPanelWidget::timerevent()
{
    ++picture_index;
    if (picture_index >= pictures.size())
        picture_index = 0;
    show_picture();
}

void CPanelWidget::mediaerror(QMediaPlayer::Error error)
{
    Q_UNUSED(error) // the player's own current code is logged
    if (!player)
        return;
    append_info_lines({media_error_line(static_cast<int>(player->error()))});
    // A looping playlist in which no file plays would be retried at once and without end, each
    // failure a log line. A playable file among broken ones loads after a few failures of each
    // broken one (the media service reports up to about ten per file); far more failures without
    // a single load mean nothing plays: the playlist then stops after the current file, until
    // the next play() (after a product display) tries the loop again.
    ++errors_since_load;
    if (playlist && errors_since_load >= 8 * playlist->mediaCount() + 8) {
        errors_since_load = 0;
        playlist->setPlaybackMode(QMediaPlaylist::CurrentItemOnce);
    }
}

void CPanelWidget::show_value(PanelSettings* display)
{
    content_widget->hide();
    box_layout->removeWidget(content_widget);

    if (slide_timer)
        slide_timer->stop();
    if (player)
        player->pause();

    delete value_label;
    value_label = make_text_label(*display, Qt::PlainText);

    // Hide and show again so that the panel is laid out and painted anew.
    hide();
    show();
}

void CPanelWidget::clear_value()
{
    if (value_label) {
        box_layout->removeWidget(value_label);
        value_label->hide(); // kept until the next show_value replaces it
    }

    if (slide_timer)
        slide_timer->start();
    if (player)
        player->play();

    box_layout->addWidget(content_widget, 0);
    content_widget->show();

    hide();
    show();
}

void CPanelWidget::refresh_content()
{
    if (settings.type != ContentType::Picture)
        return;
    show_picture();
    update();
}

void CPanelWidget::resizeEvent(QResizeEvent* event)
{
    if (settings.type == ContentType::Picture)
        show_picture();
    QWidget::resizeEvent(event);
}
