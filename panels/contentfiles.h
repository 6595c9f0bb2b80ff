#pragma once

#include <QString>
#include <QStringList>

// The files of a picture or video panel's content directory: plain files of `path`
// (the working directory when empty) whose names match `name_filter` (one or more
// wildcard patterns separated by blanks or semicolons; empty selects every file),
// ordered by name without regard to letter case. Returns absolute paths; a missing
// directory gives an empty list.
QStringList content_files(const QString& path, const QString& name_filter);
