#include "contentfiles.h"

#include <QDir>
#include <QFileInfo>

QStringList content_files(const QString& path, const QString& name_filter)
{
    // QDir splits the filter into patterns, takes an empty path as "." and an empty
    // filter as "*".
    const QDir dir(path, name_filter, QDir::Name | QDir::IgnoreCase, QDir::Files);
    QStringList files;
    const QFileInfoList entries = dir.entryInfoList();
    for (const QFileInfo& entry : entries)
        files.append(entry.absoluteFilePath());
    return files;
}
