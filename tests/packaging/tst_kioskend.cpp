#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>
#include <unistd.h>

// How the service tells a failed kiosk from one that ended on purpose, while cage ends with
// status 0 either way: the wrapper cage runs (packaging/zorvane-kiosk) records the kiosk's end
// in the runtime directory, and the stop check (packaging/zorvane-ended) turns the record into
// the run's verdict. The kiosk here is a small script that ends as told, run by run.
class tst_KioskEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void wrapper_data();
    void wrapper();
    void verdict_data();
    void verdict();
    void watchdogPassedOn();

private:
    QString script(const char* name) const;
    QString fake_kiosk(const QTemporaryDir& dir, const QString& ends) const;
    int run_verdict(const QTemporaryDir& dir, const QStringList& environment, QString* printed) const;

    QString packaging;
};

namespace {

const QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
    | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

QString tst_KioskEnd::script(const char* name) const
{
    return QDir(packaging).filePath(QLatin1String(name));
}

// A kiosk that ends its n-th run as the n-th word of `ends` says: a status, a signal's name, or
// "wait" (runs until it is ended). It counts its runs in the file `runs`.
QString tst_KioskEnd::fake_kiosk(const QTemporaryDir& dir, const QString& ends) const
{
    const QString path = dir.filePath(QStringLiteral("kiosk"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(QStringLiteral(
        "#!/bin/sh\n"
        "ulimit -c 0\n"
        "runs=$(cat '%1/runs' 2>/dev/null || echo 0); runs=$((runs + 1)); echo $runs >'%1/runs'\n"
        "set -- %2\n"
        "shift $((runs - 1))\n"
        "case $1 in\n"
        "  wait) echo $$ >'%1/pid'; while :; do sleep 0.1; done ;;\n"
        "  [0-9]*) exit $1 ;;\n"
        "  *) kill -s $1 $$ ;;\n"
        "esac\n").arg(dir.path(), ends).toUtf8());
    f.close();
    f.setPermissions(executable);
    return path;
}

void tst_KioskEnd::initTestCase()
{
    packaging = qEnvironmentVariable("ZRVN_PACKAGING");
    QVERIFY2(QFileInfo(script("zorvane-kiosk")).isExecutable(), qPrintable(packaging));
    QVERIFY(QFileInfo(script("zorvane-ended")).isExecutable());
}

void tst_KioskEnd::wrapper_data()
{
    QTest::addColumn<QString>("ends");      // the kiosk's runs, see fake_kiosk()
    QTest::addColumn<bool>("stop");         // the service is stopped while the kiosk runs
    QTest::addColumn<int>("runs");          // how often the wrapper ran the kiosk
    QTest::addColumn<QString>("record");    // what it wrote for the stop check
    QTest::addColumn<int>("verdict");       // the stop check's status: 1 counts as a failed run
    QTest::addColumn<QString>("line");      // the wrapper's last journal line; empty: none

    QTest::newRow("settings that cannot be loaded: 255") << "255" << false << 1 << "failed status 255" << 1
        << "zorvane: the kiosk ended with status 255";
    QTest::newRow("a crash") << "SEGV" << false << 1 << "failed signal SEGV" << 1
        << "zorvane: the kiosk was ended by signal SEGV";
    QTest::newRow("killed") << "KILL" << false << 1 << "failed signal KILL" << 1
        << "zorvane: the kiosk was ended by signal KILL";
    QTest::newRow("Escape twice, then a fault: started again in between") << "0 0 ABRT" << false << 3
        << "failed signal ABRT" << 1 << "zorvane: the kiosk was ended by signal ABRT";
    QTest::newRow("systemctl stop") << "wait" << true << 1 << "stopped" << 0
        << "zorvane: the kiosk was stopped with the service";
    QTest::newRow("Escape, then systemctl stop") << "0 wait" << true << 2 << "stopped" << 0
        << "zorvane: the kiosk was stopped with the service";
}

void tst_KioskEnd::wrapper()
{
    QFETCH(QString, ends);
    QFETCH(bool, stop);
    QFETCH(int, runs);
    QFETCH(QString, record);
    QFETCH(int, verdict);
    QFETCH(QString, line);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString kiosk = fake_kiosk(dir, ends);
    QVERIFY(!kiosk.isEmpty());

    QProcess wrapper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("RUNTIME_DIRECTORY", dir.path());
    wrapper.setProcessEnvironment(env);
    wrapper.start(script("zorvane-kiosk"), { kiosk, "/i/etc/zorvane/zrvn.xml" });
    QVERIFY(wrapper.waitForStarted());
    if (stop) {
        // systemd stops the service by sending SIGTERM to all of its processes at once.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath("pid")), 10000);
        const pid_t kiosk_pid = read_all(dir.filePath("pid")).trimmed().toInt();
        QVERIFY(kiosk_pid > 0);
        QCOMPARE(::kill(pid_t(wrapper.processId()), SIGTERM), 0);
        QCOMPARE(::kill(kiosk_pid, SIGTERM), 0);
    }
    QVERIFY(wrapper.waitForFinished(15000));
    QCOMPARE(wrapper.exitStatus(), QProcess::NormalExit);
    QCOMPARE(wrapper.exitCode(), record == QLatin1String("stopped") ? 0 : 1);
    QCOMPARE(read_all(dir.filePath("runs")).trimmed().toInt(), runs);
    QCOMPARE(QString::fromUtf8(read_all(dir.filePath("kiosk-status"))).trimmed(), record);
    const QStringList lines = QString::fromUtf8(wrapper.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.isEmpty() ? QString() : lines.last(), line);

    // The stop check after cage ended with status 0, as it always does.
    QString printed;
    QCOMPARE(run_verdict(dir, { "SERVICE_RESULT=success", "EXIT_CODE=exited", "EXIT_STATUS=0" }, &printed), verdict);
    if (verdict == 1)
        QCOMPARE(printed, "zorvane: the kiosk failed (" + record.mid(7) + "): counted as a failed start");
}

int tst_KioskEnd::run_verdict(const QTemporaryDir& dir, const QStringList& environment, QString* printed) const
{
    QProcess check;
    QProcessEnvironment env;
    env.insert("PATH", "/usr/bin:/bin");
    env.insert("RUNTIME_DIRECTORY", dir.path());
    for (const QString& assignment : environment)
        env.insert(assignment.section('=', 0, 0), assignment.section('=', 1));
    check.setProcessEnvironment(env);
    check.start(script("zorvane-ended"), QStringList());
    if (!check.waitForFinished(10000) || check.exitStatus() != QProcess::NormalExit)
        return -1;
    *printed = QString::fromUtf8(check.readAllStandardError()).trimmed();
    return check.exitCode();
}

void tst_KioskEnd::verdict_data()
{
    QTest::addColumn<QString>("record");  // what the wrapper wrote; empty: nothing
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<int>("verdict");

    const QStringList cage_ended { "SERVICE_RESULT=success", "EXIT_CODE=exited", "EXIT_STATUS=0" };
    QTest::newRow("a failed kiosk") << "failed status 255" << cage_ended << 1;
    QTest::newRow("stopped") << "stopped" << cage_ended << 0;
    QTest::newRow("cage ended with no kiosk's end written") << "" << cage_ended << 1;
    QTest::newRow("systemd saw the failure itself: the watchdog")
        << "" << QStringList { "SERVICE_RESULT=watchdog", "EXIT_CODE=killed", "EXIT_STATUS=ABRT" } << 0;
    QTest::newRow("stopped during the start-up check: cage never ran")
        << "" << QStringList { "SERVICE_RESULT=success" } << 0;
}

void tst_KioskEnd::verdict()
{
    QFETCH(QString, record);
    QFETCH(QStringList, environment);
    QFETCH(int, verdict);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (!record.isEmpty()) {
        QFile f(dir.filePath("kiosk-status"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(record.toUtf8() + '\n');
    }
    QString printed;
    QCOMPARE(run_verdict(dir, environment, &printed), verdict);
}

void tst_KioskEnd::watchdogPassedOn()
{
    // systemd names cage, the wrapper's parent (here this test), as the watchdog's process; the
    // kiosk feeds it only when the name is its own parent's, so the wrapper passes on its own.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString kiosk = dir.filePath("kiosk");
    QFile f(kiosk);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("#!/bin/sh\necho \"$WATCHDOG_PID $PPID\" >'%1/watchdog'\nexit 255\n").arg(dir.path()).toUtf8());
    f.close();
    QVERIFY(f.setPermissions(executable));

    for (const qint64 named : { qint64(getpid()), qint64(1) }) {
        QProcess wrapper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("WATCHDOG_PID", QString::number(named));
        wrapper.setProcessEnvironment(env);
        wrapper.start(script("zorvane-kiosk"), { kiosk });
        QVERIFY(wrapper.waitForFinished(10000));
        const QList<QByteArray> seen = read_all(dir.filePath("watchdog")).trimmed().split(' ');
        QCOMPARE(seen.size(), 2);
        if (named == getpid())
            QCOMPARE(seen[0], seen[1]);  // the wrapper itself, the kiosk's parent
        else
            QCOMPARE(seen[0], QByteArray("1"));  // meant for another process: left alone
    }
}

QTEST_GUILESS_MAIN(tst_KioskEnd)
#include "tst_kioskend.moc"
