#include "servicewatchdog.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A notification socket of the test's own, as the service manager would offer it.
class NotifySocket
{
public:
    explicit NotifySocket(const QString& path)
    {
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = path.toLocal8Bit();
        qstrncpy(address.sun_path, name.constData(), sizeof(address.sun_path));
        bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~NotifySocket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Every message that arrived since the last call.
    QList<QByteArray> take()
    {
        QList<QByteArray> messages;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
            if (n < 0)
                break;
            messages.append(QByteArray(buffer, int(n)));
        }
        return messages;
    }
    bool bound = false;

private:
    int fd = -1;
};

int count_of(const QList<QByteArray>& messages, const QByteArray& message)
{
    return int(std::count(messages.begin(), messages.end(), message));
}

} // namespace

class tst_ServiceWatchdog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void plan_data();
    void plan();
    void notServiceNoFeeding();
    void feedsWhileAModalBoxIsOpen();
    void stopsFeedingWhileTheGuiThreadStands();
    void readyAndStatus();

private:
    // A socket in a fresh directory, named in NOTIFY_SOCKET, and a watchdog period for this process.
    bool offer_socket(qint64 period_usec);

    QScopedPointer<QTemporaryDir> dir;
    QScopedPointer<NotifySocket> socket;
};

void tst_ServiceWatchdog::init()
{
    qunsetenv("NOTIFY_SOCKET");
    qunsetenv("WATCHDOG_USEC");
    qunsetenv("WATCHDOG_PID");
}

void tst_ServiceWatchdog::cleanup()
{
    init();
    socket.reset();
    dir.reset();
}

bool tst_ServiceWatchdog::offer_socket(qint64 period_usec)
{
    dir.reset(new QTemporaryDir);
    const QString path = dir->filePath(QStringLiteral("notify"));
    socket.reset(new NotifySocket(path));
    qputenv("NOTIFY_SOCKET", path.toLocal8Bit());
    qputenv("WATCHDOG_USEC", QByteArray::number(period_usec));
    qputenv("WATCHDOG_PID", QByteArray::number(qint64(getpid())));
    return socket->bound;
}

void tst_ServiceWatchdog::plan_data()
{
    QTest::addColumn<QByteArray>("notify_socket");
    QTest::addColumn<QByteArray>("usec");
    QTest::addColumn<QByteArray>("pid");
    QTest::addColumn<int>("interval_ms");
    QTest::addColumn<QString>("reason");

    // The kiosk is process 500, its compositor (the service's main process) 400.
    QTest::newRow("the kiosk itself is the main process") << QByteArray("/run/systemd/notify") << QByteArray("30000000") << QByteArray("500") << 10000 << "fed every 10000 ms";
    QTest::newRow("the compositor is the main process") << QByteArray("/run/systemd/notify") << QByteArray("30000000") << QByteArray("400") << 10000 << "fed every 10000 ms";
    QTest::newRow("no main process named") << QByteArray("@abstract") << QByteArray("3000000") << QByteArray() << 1000 << "fed every 1000 ms";
    QTest::newRow("meant for another process") << QByteArray("/run/systemd/notify") << QByteArray("30000000") << QByteArray("123") << 0
                                               << "the watchdog is meant for process 123, neither the kiosk nor its compositor";
    QTest::newRow("main process not a number") << QByteArray("/run/systemd/notify") << QByteArray("30000000") << QByteArray("cage") << 0
                                               << "the watchdog is meant for process cage, neither the kiosk nor its compositor";
    QTest::newRow("no watchdog") << QByteArray("/run/systemd/notify") << QByteArray() << QByteArray() << 0 << "no watchdog asked for";
    QTest::newRow("not a service") << QByteArray() << QByteArray() << QByteArray() << 0 << "no watchdog asked for";
    QTest::newRow("watchdog without socket") << QByteArray() << QByteArray("30000000") << QByteArray("500") << 0
                                             << "a watchdog is asked for, but there is no notification socket";
    QTest::newRow("period zero") << QByteArray("/run/systemd/notify") << QByteArray("0") << QByteArray("500") << 0 << "WATCHDOG_USEC '0' is no period";
    QTest::newRow("period negative") << QByteArray("/run/systemd/notify") << QByteArray("-5") << QByteArray("500") << 0 << "WATCHDOG_USEC '-5' is no period";
    QTest::newRow("period garbage") << QByteArray("/run/systemd/notify") << QByteArray("30s") << QByteArray("500") << 0 << "WATCHDOG_USEC '30s' is no period";
    QTest::newRow("period below a millisecond") << QByteArray("/run/systemd/notify") << QByteArray("900") << QByteArray("500") << 1 << "fed every 1 ms";
    QTest::newRow("period beyond the timer") << QByteArray("/run/systemd/notify") << QByteArray("18446744073709551615") << QByteArray("500")
                                             << 2147483647 << "fed every 2147483647 ms";
}

void tst_ServiceWatchdog::plan()
{
    QFETCH(QByteArray, notify_socket);
    QFETCH(QByteArray, usec);
    QFETCH(QByteArray, pid);
    QFETCH(int, interval_ms);
    QFETCH(QString, reason);

    const WatchdogPlan plan = watchdog_plan(notify_socket, usec, pid, 500, 400);
    QCOMPARE(plan.interval_ms, interval_ms);
    QCOMPARE(plan.reason, reason);
}

// Outside a service the kiosk sends nothing and keeps no timer.
void tst_ServiceWatchdog::notServiceNoFeeding()
{
    CServiceWatchdog watchdog;
    watchdog.start();
    QVERIFY(!watchdog.feeding());
}

// A modal box runs a nested event loop: the kiosk is alive and must go on feeding.
void tst_ServiceWatchdog::feedsWhileAModalBoxIsOpen()
{
    if (!CServiceWatchdog::available())
        QSKIP("built without libsystemd");
    QVERIFY(offer_socket(300000));
    CServiceWatchdog watchdog;
    watchdog.start();
    QVERIFY(watchdog.feeding());
    QCOMPARE(watchdog.interval_ms(), 100);
    QCOMPARE(count_of(socket->take(), "WATCHDOG=1"), 1);  // at once, at the start

    QMessageBox box(QMessageBox::Warning, QStringLiteral("Loading parameters."), QStringLiteral("text"), QMessageBox::Ok);
    QElapsedTimer open;
    QTimer::singleShot(1000, &box, [&box] { box.done(QMessageBox::Ok); });
    open.start();
    box.exec();
    const qint64 open_ms = open.elapsed();
    // Ten periods; a stall of the machine may cost a few, none may cost them all.
    const int fed = count_of(socket->take(), "WATCHDOG=1");
    QVERIFY2(fed >= 5, qPrintable(QStringLiteral("fed %1 times while the box was open for %2 ms").arg(fed).arg(open_ms)));
}

// Fed from the GUI thread's event loop, never from a thread of its own: a GUI thread that
// stands still stops the feeding, so that the service manager catches a hung kiosk.
void tst_ServiceWatchdog::stopsFeedingWhileTheGuiThreadStands()
{
    if (!CServiceWatchdog::available())
        QSKIP("built without libsystemd");
    QVERIFY(offer_socket(150000));
    CServiceWatchdog watchdog;
    watchdog.start();
    socket->take();

    QThread::msleep(600);  // twelve periods without a turn of the event loop
    QCOMPARE(count_of(socket->take(), "WATCHDOG=1"), 0);

    // The loop turns again, so does the feeding.
    int fed = 0;
    QTRY_VERIFY_WITH_TIMEOUT((fed += count_of(socket->take(), "WATCHDOG=1")) > 0, 2000);
}

void tst_ServiceWatchdog::readyAndStatus()
{
    if (!CServiceWatchdog::available())
        QSKIP("built without libsystemd");
    QVERIFY(offer_socket(60000000));
    CServiceWatchdog watchdog;
    watchdog.ready(QStringLiteral("showing the panels of /etc/zorvane/zrvn.xml"));
    watchdog.status(QStringLiteral("ein Zustand: состояние"));
    const QList<QByteArray> messages = socket->take();
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages.at(0), QByteArray("READY=1\nSTATUS=showing the panels of /etc/zorvane/zrvn.xml"));
    QCOMPARE(messages.at(1), QStringLiteral("STATUS=ein Zustand: состояние").toUtf8());
}

QTEST_MAIN(tst_ServiceWatchdog)
#include "tst_servicewatchdog.moc"
