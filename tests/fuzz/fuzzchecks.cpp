#include "fuzzchecks.h"

#include <QApplication>

namespace fuzzcheck {

void start_application()
{
    if (QCoreApplication::instance())
        return;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps a reference to argc. Neither is ever destroyed: the fuzzer ends the
    // process with exit(), and an application torn down by exit handlers is no test of ours.
    static int argc = 1;
    static char name[] = "zrvn-fuzz";
    static char* argv[] = {name, nullptr};
    static QApplication* application = new QApplication(argc, argv);
    Q_UNUSED(application)
}

Check check_for(const QString& target)
{
    if (target == QLatin1String("settings"))
        return settings_input;
    if (target == QLatin1String("statements"))
        return statements_input;
    if (target == QLatin1String("burst"))
        return burst_input;
    return nullptr;
}

} // namespace fuzzcheck
