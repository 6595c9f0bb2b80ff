#pragma once

#include <QString>
#include <QStringList>

// The settings file named by the last argument that begins with "/i"; "zrvn.xml" when none
// names one (or the last one is "/i" alone).
QString settings_file_name(const QStringList& arguments);

// Writes the report of readable image formats: "supported format= NAME" and CR LF per format.
void write_image_formats(const QString& path);

// The kiosk's entry: start-up, the window and the event loop. Returns the process exit code.
int run_kiosk(int argc, char** argv);
