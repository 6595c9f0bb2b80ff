#pragma once

#include <QFont>
#include <QFuture>
#include <QImage>
#include <QMediaPlayer>
#include <QString>
#include <QVector>
#include <QWidget>

#include "settings.h"

class QHBoxLayout;
class QLabel;
class QMediaPlaylist;
class QResizeEvent;
class QTimer;
class QVideoWidget;

// The font that a panel or a product field asks for: the default font with the
// record's family, point size, bold, italic and underline applied where set.
QFont panel_font(const PanelSettings& record);

// The style sheet giving a label the record's text and background colours.
QString panel_style_sheet(const PanelSettings& record);

// Makes the video panels' players paint their frames into their widgets instead of handing
// an X11 window to a GStreamer overlay sink (xvimagesink, ximagesink, glimagesink). Such a
// sink needs the video widget's native window, and Qt then makes every ancestor and sibling
// native as well: the kiosk showed as nine windows instead of one and crashed in endless
// native window creation while its window was torn down on exit. Runs by itself when the
// program loads, before any thread starts; takes effect for the players created after it.
void paint_video_in_widgets();

// One fixed-size area of the kiosk screen showing text, a picture slide show or a
// looping video, over which a product value can be laid.
class CPanelWidget : public QWidget
{
    Q_OBJECT

public:
    CPanelWidget(PanelSettings* settings, QWidget* parent);
    ~CPanelWidget() override;

    QSize sizeHint() const override;

    // Hides the content (holding its slide show or pausing its video) and shows the
    // text of `display` in that record's font, colours and alignment.
    void show_value(PanelSettings* display);
    // Takes the value away and brings the content back.
    void clear_value();
    // Rescales the current picture to the panel's present size.
    void refresh_content();

public slots:
    void timerevent();
    void mediaerror(QMediaPlayer::Error error);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* make_text_label(const PanelSettings& record, Qt::TextFormat format);
    void build_picture_content(const QStringList& files);
    void build_video_content(const QStringList& files);
    void probe_video_support();
    void show_picture();
    void prepare_next_picture(const QSize& box);

    PanelSettings settings;
    QMediaPlayer* player = nullptr;
    QMediaPlaylist* playlist = nullptr;
    QVideoWidget* video_widget = nullptr;
    QLabel* content_label = nullptr;
    QLabel* value_label = nullptr;
    QTimer* slide_timer = nullptr;
    QHBoxLayout* box_layout = nullptr;
    QWidget* content_widget = nullptr;
    QVector<QString> pictures;
    int picture_index = 0;
    // Media errors since a video last loaded.
    int errors_since_load = 0;
    // The next picture of a running slide show, decoded off the GUI thread for this size.
    QFuture<QImage> next_picture;
    int next_index = -1;
    QSize next_size;
};
