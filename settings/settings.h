#pragma once

#include <QColor>
#include <QSize>
#include <QString>
#include <QVector>

// What a panel shows; the values are those stored for the settings file's words.
enum class ContentType : qint32 {
    Picture = 1,
    Video = 2,
    Text = 3,
};

// One record type in two roles: the description of one screen panel and,
// as FieldSettings, one product field (name, price or remainder).
struct PanelSettings
{
    PanelSettings();

    ContentType type = ContentType::Text;
    QString text;          // text panel: the text; picture/video panel: the file-name filter
    QString path;          // picture/video panel: the content directory
    Qt::Alignment alignment = Qt::AlignHCenter | Qt::AlignVCenter;
    qint32 timeout = 0;    // milliseconds between pictures

    // The interior group: colours and font.
    QColor foreground;
    QColor background;
    QString fontname;
    qint32 fontsize = 0;
    qint32 fontbold = 0;
    qint32 fontitalic = 0;
    qint32 fontunderline = 0;

    QSize size;            // the panel's fixed size; invalid (-1 x -1) when unset

    // Product field members.
    qint32 panel = -1;     // index of the panel that shows the field
    QString expression;    // SQL select-list item yielding the value
    QString defaultvalue;  // shown when the scan resolves to no product
};

using FieldSettings = PanelSettings;

namespace builtin {
// Seconds a scan may wait for the database when the settings file sets no (or no usable) time.
constexpr qint32 query_timeout = 5;
}

// Everything the settings file configures, with built-in defaults.
struct Settings
{
    Settings();

    // The panels in file order; a position here is the panel index.
    // Held by value: records are appended only, so indices stay stable.
    QVector<PanelSettings> panels;
    bool vertical = false;
    FieldSettings name;
    FieldSettings price;
    FieldSettings remainder;
    qint32 timeout = 0;    // seconds a product stays on screen
    QString connectstring;
    QString exitbarcode;
    bool suffix = false;   // a scan ends at the scanner's suffix key (Return), not only by its pause
    bool pooling = false;  // the ODBC driver manager keeps connections for reuse
    qint32 querytimeout = builtin::query_timeout;  // seconds a scan may wait for the database: connect, statements, fetch

    // True when index names one of the panels.
    bool has_panel(int index) const { return index >= 0 && index < panels.size(); }
};

namespace builtin {
QString name_expression();
QString price_expression();
QString remainder_expression();
QString name_default();
QString connect_string();
}
