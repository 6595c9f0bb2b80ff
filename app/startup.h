#pragma once

#include <QString>
#include <QStringList>

class CPriceChecker;

// The arguments that follow the program's name, each one's 8-bit text decoded as UTF-8
// whatever the locale, so that a name reads the same in every environment.
QStringList program_arguments(int argc, char** argv);

// The settings file named by the last of the arguments (those after the program's name) that
// begins with "/i"; "zrvn.xml" when none names one (or the last one is "/i" alone).
QString settings_file_name(const QStringList& arguments);

// Writes the report of readable image formats: "supported format= NAME" and CR LF per format.
void write_image_formats(const QString& path);

// Watches the start-up, for measuring it: each step as it ends, and the window before it shows.
class StartupObserver
{
public:
    virtual ~StartupObserver() = default;
    virtual void step_done(const char* step) { Q_UNUSED(step) }
    virtual void window_ready(CPriceChecker* window) { Q_UNUSED(window) }
};

// The kiosk's entry: start-up, the window and the event loop. Returns the process exit code.
int run_kiosk(int argc, char** argv, StartupObserver* observer = nullptr);
