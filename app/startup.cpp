#include "startup.h"

#include "pricechecker.h"
#include "scanlookup.h"
#include "servicewatchdog.h"

#include <QApplication>
#include <QFile>
#include <QImageReader>

#include <cstdio>
#include <cstdlib>

namespace {
const QString default_settings_file = QStringLiteral("zrvn.xml");
}

QStringList program_arguments(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromUtf8(argv[i]));
    return arguments;
}

QString settings_file_name(const QStringList& arguments)
{
    // The program's own path is never among them: a kiosk installed under /install or /images
    // would otherwise read its own path as a settings file name.
    QString name = default_settings_file;
    for (const QString& argument : arguments) {
        if (argument.startsWith(QLatin1String("/i")))
            name = argument.mid(2);
    }
    return name.isEmpty() ? default_settings_file : name;
}

void write_image_formats(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return;
    // No bytes of an older, longer report may remain behind the new one.
    file.resize(0);
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    for (const QByteArray& format : formats) {
        const QString line = QStringLiteral("supported format= ") + QString::fromLatin1(format);
        file.write(line.toLocal8Bit());
        file.write("\r\n", 2);
    }
    file.close();
}

int run_kiosk(int argc, char** argv, StartupObserver* observer)
{
    StartupObserver silent;
    if (!observer)
        observer = &silent;

    QApplication application(argc, argv);
    observer->step_done("application");

    // Fed from this thread's event loop from now on, the settings boxes' nested loops included.
    CServiceWatchdog watchdog;
    watchdog.start();

    // Qt has taken out its own options from argv by now.
    const QString file = settings_file_name(program_arguments(argc, argv));

    write_image_formats(QStringLiteral("iformats.txt"));
    observer->step_done("iformats");

    int exit_code = -1;
    {
        CPriceChecker window(file, nullptr, &application);
        observer->step_done("window");
        if (window.initialized()) {
            observer->window_ready(&window);
            window.showMaximized();
            window.refresh();
            watchdog.ready(QStringLiteral("showing the panels of %1").arg(file));
            exit_code = application.exec();
        } else {
            // The boxes have told the person at the screen; this line is for the log.
            qWarning("zorvane: the settings file %s cannot be loaded: the kiosk ends with status 255",
                     qPrintable(file));
        }
    }
    // A lookup that the database still holds keeps its thread inside the ODBC driver, which the
    // process's normal end would tear down under it: everything of the kiosk's own is closed by
    // now, so the process ends here, and the system closes the connections.
    const int waiting = lookup::CLookupRunner::running_in_process();
    if (waiting > 0)
        qWarning("zorvane: %d database lookups still wait for the database; the kiosk ends without them", waiting);
    // Qt 5.15's Wayland client can deadlock while it takes its display connection down (the
    // main thread waits for an event thread that waits for another reader), which left a kiosk
    // without a window hanging after Escape or the exit barcode. On Wayland, too, the process
    // ends here and the system closes the connection.
    if (waiting > 0 || QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        std::fflush(nullptr);
        std::_Exit(exit_code & 0xff);
    }
    return exit_code;
}
