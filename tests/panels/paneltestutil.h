#pragma once

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QList>
#include <QString>
#include <QSize>
#include <QTemporaryDir>
#include <QTest>

#include "infolog.h"
#include "settings.h"

// Makes a fresh temporary directory the working directory for as long as it lives, so
// that each test writes its own information log.
class ScopedWorkDir
{
public:
    ScopedWorkDir()
        : previous(QDir::currentPath())
    {
        ok = dir.isValid() && QDir::setCurrent(dir.path());
    }
    ~ScopedWorkDir() { QDir::setCurrent(previous); }
    ScopedWorkDir(const ScopedWorkDir&) = delete;
    ScopedWorkDir& operator=(const ScopedWorkDir&) = delete;

    bool is_valid() const { return ok; }
    QString path() const { return dir.path(); }

private:
    QString previous;
    QTemporaryDir dir;
    bool ok = false;
};

// The whole information log of the working directory; empty when there is none.
inline QByteArray info_log_contents()
{
    QFile log(info_log_file_name());
    if (!log.open(QIODevice::ReadOnly))
        return QByteArray();
    return log.readAll();
}

// The log split into its CR LF terminated lines (decoded from the local code page).
// A trailing piece without CR LF is returned as well, so that a missing line end shows.
inline QStringList info_log_lines()
{
    QByteArray bytes = info_log_contents();
    QStringList lines;
    int start = 0;
    for (int end = bytes.indexOf("\r\n", start); end >= 0; end = bytes.indexOf("\r\n", start)) {
        lines.append(QString::fromLocal8Bit(bytes.mid(start, end - start)));
        start = end + 2;
    }
    if (start < bytes.size())
        lines.append(QString::fromLocal8Bit(bytes.mid(start)));
    return lines;
}

// Splits "timestamp: rest" and checks the timestamp's form; empty when it is not one.
inline QString after_timestamp(const QString& line)
{
    // Qt's text date has no ": " inside it ("Tue Mar 5 09:07:03 2024").
    const int colon = line.indexOf(QStringLiteral(": "));
    if (colon < 0)
        return QString();
    const QDateTime when = QDateTime::fromString(line.left(colon), Qt::TextDate);
    if (!when.isValid())
        return QString();
    return line.mid(colon);
}

// A 160 x 120 video panel's record over the files of `dir` that `filter` selects.
inline PanelSettings video_record(const QString& dir, const QString& filter)
{
    PanelSettings record;
    record.type = ContentType::Video;
    record.path = dir;
    record.text = filter;
    record.size = QSize(160, 120);
    return record;
}

// Writes a solid-colour picture and returns its absolute path.
inline QString write_picture(const QString& dir, const QString& name, const QSize& size,
                             const QColor& colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = QDir(dir).absoluteFilePath(name);
    return image.save(path, "PNG") ? path : QString();
}

// How a picture is fitted to its panel: never enlarged, scaled down with its proportions kept
// until it fits both ways. Declares the columns "picture", "box" (the panel's size) and
// "fitted", and one row for each case; shared by the loader's size rule and the panel that
// shows the picture.
inline void add_fitting_rows()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QSize>("fitted");

    QTest::newRow("smaller keeps its size") << QSize(50, 40) << QSize(200, 100) << QSize(50, 40);
    QTest::newRow("exact fit") << QSize(200, 100) << QSize(200, 100) << QSize(200, 100);
    QTest::newRow("wider fills the width") << QSize(400, 100) << QSize(200, 100) << QSize(200, 50);
    QTest::newRow("taller fills the height") << QSize(100, 400) << QSize(200, 100) << QSize(25, 100);
    QTest::newRow("only the height too large") << QSize(150, 300) << QSize(200, 100) << QSize(50, 100);
    QTest::newRow("too large both ways") << QSize(1000, 1000) << QSize(200, 100) << QSize(100, 100);
    QTest::newRow("photo on full HD") << QSize(4000, 3000) << QSize(1920, 1080) << QSize(1440, 1080);
}
