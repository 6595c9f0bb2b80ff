/*
 * Formats the media panels' log lines as a timestamp followed by a fixed label, and appends them
 * to the log file. open_info_log must run before write_info_line so that writes land at the file's
 * end; append_info_lines wraps opening, writing and closing for one batch.
 */
#include "infolog.h"

#include <QFile>

namespace {

QString yes_no(bool yes)
{
    return yes ? QStringLiteral("yes") : QStringLiteral("no");
}

} // namespace

QString info_log_file_name()
{
    return QStringLiteral("zrvn_info.txt");
}

QString info_log_timestamp(const QDateTime& when)
{
    // Every kind of line uses the same Qt::TextDate form, so all panel lines share one timestamp
    // format.
    return when.toString(Qt::TextDate);
}

QString picture_file_line(const QDateTime& when, const QString& path)
{
    return info_log_timestamp(when) + QStringLiteral(": picture file: ") + path;
}

QString video_file_line(const QDateTime& when, const QString& path)
{
    return info_log_timestamp(when) + QStringLiteral(": video file: ") + path;
}

QString video_open_failed_line(const QDateTime& when, const QString& path)
{
    return info_log_timestamp(when) + QStringLiteral(": can't open video file: ") + path;
}

// "suppot" is the log's established spelling; readers of the log search for it.
QString video_support_mp4_line(const QDateTime& when, bool supported)
{
    return info_log_timestamp(when) + QStringLiteral(": video suppot mp4: ") + yes_no(supported);
}

QString video_support_mkv_line(const QDateTime& when, bool supported)
{
    return info_log_timestamp(when) + QStringLiteral(": video suppot mkv: ") + yes_no(supported);
}

QString media_error_line(int code)
{
    return QStringLiteral("mediaplayer error: ") + QString::number(code, 10);
}

QByteArray info_log_bytes(const QString& line)
{
    // CR LF is appended after the text is converted, so the line end is the same two bytes
    // whatever the code page.
    return line.toLocal8Bit() + QByteArrayLiteral("\r\n");
}

bool open_info_log(QFile& log)
{
    log.setFileName(info_log_file_name());
    // ReadWrite creates a missing file and keeps an existing one; the binary mode
    // keeps CR LF exactly as written.
    if (!log.open(QIODevice::ReadWrite))
        return false;
    // Moving to the end makes each write append; a failed seek reports false just as a failed open
    // does.
    return log.seek(log.size());
}

void write_info_line(QFile& log, const QString& line)
{
    log.write(info_log_bytes(line));
}

bool append_info_lines(const QStringList& lines)
{
    QFile log;
    if (!open_info_log(log))
        return false;
    for (const QString& line : lines)
        write_info_line(log, line);
    // Closing flushes the buffered lines into the file before true is returned.
    log.close();
    return true;
}
