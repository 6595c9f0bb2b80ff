#pragma once

// A kiosk window in the test process: a settings file of text panels for the three product
// fields written into a temporary directory, and the retail database stand-in's connect
// string and field expressions.

#include "barcoder.h"
#include "keytyping.h"
#include "modalcatcher.h"
#include "pricechecker.h"
#include "xmlescaped.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QVector>

namespace kiosk_fixture {

// Two products of the stand-in's demo data, by the code scanned and the name shown.
struct Product
{
    QString code;
    QString name;
};
inline const Product milk{QStringLiteral("4600000000015"), QStringLiteral("Milk 3.2% fat, 1 l carton")};
inline const Product batteries{QStringLiteral("4603000000016"), QStringLiteral("Batteries AA alkaline, 4 pcs")};
inline const QString connection_box = QStringLiteral("Error connecting to database");

inline QByteArray read_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool write_bytes(const QString& path, const QByteArray& content)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(content) == content.size() && f.flush();
}

// The stand-in's three field expressions: name, price, remainder.
inline QStringList stand_in_expressions()
{
    return QString::fromUtf8(read_bytes(QStringLiteral(ZRVN_SOURCE_DIR "/retaildb/expressions.txt")))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Three text panels "idle 0".."idle 2" showing name, price and remainder, and `extra_panels`
// (whole <panel> elements) after them. The display lasts `timeout` seconds.
inline QByteArray settings_xml(const QString& connectstring, const QStringList& expressions, int timeout = 30,
                               const QString& extra_panels = QString())
{
    QString xml = QStringLiteral("<?xml version='1.0' encoding='UTF-8'?>\n<zorvane version='1.0'>\n<layout vertical='1'/>\n");
    for (int i = 0; i < 3; ++i)
        xml += QStringLiteral("<panel><content text='idle %1'/><size width='300' height='40'/></panel>\n").arg(i);
    xml += extra_panels;
    xml += QStringLiteral("<name panel='0' expression=\"%1\"/>\n").arg(xml_escaped(expressions.value(0)));
    xml += QStringLiteral("<price panel='1' defaultvalue='no price' expression=\"%1\"/>\n").arg(xml_escaped(expressions.value(1)));
    xml += QStringLiteral("<remainder panel='2' defaultvalue='-' expression=\"%1\"/>\n").arg(xml_escaped(expressions.value(2)));
    xml += QStringLiteral("<timeout>%1</timeout>\n<connectstring>%2</connectstring>\n").arg(timeout).arg(xml_escaped(connectstring));
    xml += QStringLiteral("<exitbarcode>0000000000000</exitbarcode>\n</zorvane>\n");
    return xml.toUtf8();
}

// A shown kiosk window on a settings file written into `dir`; null when the file cannot be
// written. The caller owns the window.
inline CPriceChecker* make_kiosk(const QString& dir, const QByteArray& xml)
{
    static int serial = 0;
    const QString path = QDir(dir).filePath(QStringLiteral("zrvn%1.xml").arg(++serial));
    if (!write_bytes(path, xml))
        return nullptr;
    auto* window = new CPriceChecker(path, nullptr, qApp);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->show();
    return window;
}

// Scans `code` as a scanner does: its characters and Return as one burst of key presses,
// which the kiosk's barcode reader turns into a lookup. Returns once that lookup has ended on the
// screen (its values shown, or its box answered), or false when it did not end in time or the
// burst did not come out as the one code.
inline bool scan(CPriceChecker* kiosk, const QString& code, int timeout_ms = 30000)
{
    auto* reader = kiosk->findChild<CBarcoder*>();
    if (!reader)
        return false;
    QSignalSpy read(reader, &CBarcoder::barcode_read);
    QSignalSpy ended(kiosk, &CPriceChecker::lookup_ended);
    for (const QChar c : code)
        type_key(kiosk, c.isLetter() ? c.toUpper().unicode() : c.unicode(), QString(c));
    type_key(kiosk, Qt::Key_Return, QStringLiteral("\r"));
    QElapsedTimer clock;
    clock.start();
    while (ended.isEmpty() && clock.elapsed() < timeout_ms)
        QTest::qWait(10);
    return read.size() == 1 && read.at(0).at(0).toString() == code && ended.size() == 1
           && ended.at(0).at(0).toString() == code;
}

// The colour in the middle of a widget as it is painted now.
inline QColor painted_colour(QWidget* widget)
{
    const QImage image = widget->grab().toImage();
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

// How often the painted colour of `widget` changes within `ms` milliseconds, looking every 25 ms.
inline int colour_changes(QWidget* widget, int ms)
{
    QElapsedTimer clock;
    clock.start();
    QColor last = painted_colour(widget);
    int changes = 0;
    while (clock.elapsed() < ms) {
        QTest::qWait(25);
        const QColor now = painted_colour(widget);
        if (now != last)
            ++changes;
        last = now;
    }
    return changes;
}

} // namespace kiosk_fixture
