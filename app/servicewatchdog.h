#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

// What the kiosk does about the service manager's watchdog, decided from its environment.
struct WatchdogPlan
{
    int interval_ms = 0;  // how often to feed; 0: not at all
    QString reason;       // why, for the log
};

// Decides from the values of NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID whether the kiosk
// feeds the watchdog. Under a kiosk compositor the service's main process is the compositor, the
// kiosk's parent, so WATCHDOG_PID naming the parent counts as naming the kiosk; any other
// process means the variables were inherited from elsewhere and are left alone. The watchdog is
// fed three times per period, so one late turn of the event loop is not yet a hang.
WatchdogPlan watchdog_plan(const QByteArray& notify_socket, const QByteArray& watchdog_usec,
                           const QByteArray& watchdog_pid, qint64 own_pid, qint64 parent_pid);

// Tells the service manager that the kiosk runs and that its GUI thread still turns: a timer on
// the GUI thread's event loop sends the keep-alive, so a thread that stops turning stops the
// feeding, while a modal message box (a nested event loop) goes on feeding it. The only place
// that knows the service manager; without it at build time (Windows) everything here does nothing.
class CServiceWatchdog : public QObject
{
    Q_OBJECT

public:
    explicit CServiceWatchdog(QObject* parent = nullptr);

    // Whether this build can talk to the service manager at all.
    static bool available();

    // Reads the environment and starts feeding when the service manager asks for it.
    void start();
    bool feeding() const { return timer.isActive(); }
    int interval_ms() const { return timer.interval(); }

    // READY=1 with a status line for `systemctl status`; the status line alone.
    void ready(const QString& status);
    void status(const QString& status);

private slots:
    void feed();

private:
    void send(const QByteArray& message);

    QTimer timer;
};
