#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

class QFile;

// The information log of the media panels: "zrvn_info.txt" in the working directory.
// Writers open it around each batch of lines, append at its end and close it again;
// every line is stored in the local 8-bit code page and ends with CR LF.

// Name of the log file, relative to the working directory.
QString info_log_file_name();

// Timestamp that starts the lines of the picture and video panels.
QString info_log_timestamp(const QDateTime& when);

// The texts of the log lines, without the line end.
QString picture_file_line(const QDateTime& when, const QString& path);
QString video_file_line(const QDateTime& when, const QString& path);
QString video_open_failed_line(const QDateTime& when, const QString& path);
QString video_support_mp4_line(const QDateTime& when, bool supported);
QString video_support_mkv_line(const QDateTime& when, bool supported);
QString media_error_line(int code);

// One line as it is stored in the file: 8-bit text followed by CR LF.
QByteArray info_log_bytes(const QString& line);

// Opens the log for reading and writing (created when missing, never truncated) and
// positions it at its end. False when the file cannot be opened.
bool open_info_log(QFile& log);

// Writes one line at the current position of an open log.
void write_info_line(QFile& log, const QString& line);

// Appends a batch of lines in one opening of the log. False (and nothing written)
// when the log cannot be opened.
bool append_info_lines(const QStringList& lines);
