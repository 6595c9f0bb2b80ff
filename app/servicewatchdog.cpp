/*
 * Decides from the environment whether and how often to feed the service manager's watchdog, and
 * sends the kiosk's notifications. watchdog_plan depends only on its arguments, so it can be
 * checked without a service manager. start passes it the real variables and process ids. It logs
 * the plan's reason only when WATCHDOG_USEC is set, and feeds once at once, then on the timer.
 * ready, status and feed all go through send, which does nothing in a build without the systemd
 * library.
 */
#include "servicewatchdog.h"

#include <QCoreApplication>
#include <QtGlobal>

#include <limits>

#ifdef ZRVN_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#include <unistd.h>
#endif

WatchdogPlan watchdog_plan(const QByteArray& notify_socket, const QByteArray& watchdog_usec,
                           const QByteArray& watchdog_pid, qint64 own_pid, qint64 parent_pid)
{
    WatchdogPlan plan;
    if (watchdog_usec.isEmpty()) {
        plan.reason = QStringLiteral("no watchdog asked for");
        return plan;
    }
    if (notify_socket.isEmpty()) {
        plan.reason = QStringLiteral("a watchdog is asked for, but there is no notification socket");
        return plan;
    }
    bool ok = false;
    const qulonglong usec = watchdog_usec.toULongLong(&ok);
    if (!ok || usec == 0) {
        plan.reason = QStringLiteral("WATCHDOG_USEC '%1' is no period").arg(QString::fromLatin1(watchdog_usec));
        return plan;
    }
    // An empty WATCHDOG_PID limits nothing: the plan goes ahead for whichever process reads it.
    if (!watchdog_pid.isEmpty()) {
        const qlonglong pid = watchdog_pid.toLongLong(&ok);
        if (!ok || (pid != own_pid && pid != parent_pid)) {
            plan.reason = QStringLiteral("the watchdog is meant for process %1, neither the kiosk nor its compositor")
                              .arg(QString::fromLatin1(watchdog_pid));
            return plan;
        }
    }
    // A third of the period, in milliseconds: 30000000 µs gives 10000 ms. A period under 3000 µs
    // gives 0, which the bound raises to 1; a very long one is held at the largest int.
    const qulonglong ms = usec / 3000;
    plan.interval_ms = int(qBound<qulonglong>(1, ms, qulonglong(std::numeric_limits<int>::max())));
    plan.reason = QStringLiteral("fed every %1 ms").arg(plan.interval_ms);
    return plan;
}

CServiceWatchdog::CServiceWatchdog(QObject* parent)
    : QObject(parent)
{
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &CServiceWatchdog::feed);
}

bool CServiceWatchdog::available()
{
#ifdef ZRVN_HAVE_SYSTEMD
    return true;
#else
    return false;
#endif
}

void CServiceWatchdog::start()
{
#ifdef ZRVN_HAVE_SYSTEMD
    const WatchdogPlan plan = watchdog_plan(qgetenv("NOTIFY_SOCKET"), qgetenv("WATCHDOG_USEC"),
                                            qgetenv("WATCHDOG_PID"), qint64(getpid()), qint64(getppid()));
    if (!qEnvironmentVariableIsEmpty("WATCHDOG_USEC"))
        qInfo("service watchdog: %s", qPrintable(plan.reason));
    if (plan.interval_ms > 0) {
        timer.start(plan.interval_ms);
        // The first keep-alive goes out now instead of one interval later.
        feed();
    }
#endif
}

void CServiceWatchdog::ready(const QString& text)
{
    // Two newline-separated assignments in one message.
    send("READY=1\nSTATUS=" + text.toUtf8());
}

void CServiceWatchdog::status(const QString& text)
{
    send("STATUS=" + text.toUtf8());
}

void CServiceWatchdog::feed()
{
    send("WATCHDOG=1");
}

void CServiceWatchdog::send(const QByteArray& message)
{
#ifdef ZRVN_HAVE_SYSTEMD
    // Not a service (no socket): sd_notify does nothing and says so.
    sd_notify(0, message.constData());
#else
    Q_UNUSED(message);
#endif
}
