#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

// The service's start-up check (packaging/zorvane-precheck) against a small fixture of the
// paths it looks at: the compositor, the display devices (also one that appears late, as a slow
// graphics driver brings it), the settings file and the working directory. It runs as the kiosk's user; here as `nobody` when the test runs as root, since
// root may read and write anything and would hide the permission cases.
class tst_Precheck : public QObject
{
    Q_OBJECT

private slots:
    void findings_data();
    void findings();
};

namespace {

bool write_file(const QString& path, const QByteArray& content, QFile::Permissions permissions)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(content);
    f.close();
    return f.setPermissions(permissions);
}

const QFile::Permissions readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
const QFile::Permissions executable = readable | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
const QFile::Permissions open_dir = executable | QFile::WriteGroup | QFile::WriteOther;

} // namespace

void tst_Precheck::findings_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");  // the lines it prints (%d: a number); empty: nothing

    QTest::newRow("all in place") << "" << 0 << "";
    QTest::newRow("compositor missing") << "no compositor" << 1
        << "zorvane: the kiosk compositor %1/cage is not installed (apt install cage): the kiosk cannot start";
    QTest::newRow("compositor not executable") << "compositor not executable" << 1
        << "zorvane: the kiosk compositor %1/cage is not executable: the kiosk cannot start";
    QTest::newRow("no display device, after the wait") << "no display device" << 1
        << "zorvane: waiting up to 1 s for a display device (%1/dri/card*)\n"
           "zorvane: no display device (%1/dri/card*): the kiosk cannot show its screen; is the graphics driver loaded?";
    QTest::newRow("display device appears late: waited for") << "late display device" << 0
        << "zorvane: waiting up to 10 s for a display device (%1/dri/card*)\n"
           "zorvane: a display device appeared after %d s";
    QTest::newRow("settings missing: the kiosk shows it") << "no settings" << 0
        << "zorvane: the settings file %1/zrvn.xml is missing: the kiosk shows the message and waits for it";
    QTest::newRow("settings unreadable: the kiosk shows it") << "settings unreadable" << 0
        << "zorvane: the settings file %1/zrvn.xml is not readable for %2: the kiosk shows the message and waits for it";
    QTest::newRow("working directory read-only: the kiosk runs") << "working directory read-only" << 0
        << "zorvane: the working directory %1/work is not writable for %2: the kiosk runs, but writes neither iformats.txt nor zrvn_info.txt";
}

void tst_Precheck::findings()
{
    QFETCH(QString, fault);
    QFETCH(int, status);
    QFETCH(QString, message);

    const QString script = qEnvironmentVariable("ZRVN_PRECHECK");
    QVERIFY2(QFileInfo(script).isExecutable(), qPrintable(script));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.path();
    QVERIFY(QFile::setPermissions(root, open_dir));

    // The fixture: a compositor, a display device, a settings file and a working directory.
    if (fault != QLatin1String("no compositor"))
        QVERIFY(write_file(root + "/cage", "#!/bin/sh\n", fault == QLatin1String("compositor not executable") ? readable : executable));
    QVERIFY(QDir(root).mkdir("dri"));
    const bool late_device = fault == QLatin1String("late display device");
    if (fault != QLatin1String("no display device") && !late_device)
        QVERIFY(write_file(root + "/dri/card0", "", readable));
    if (fault != QLatin1String("no settings"))
        QVERIFY(write_file(root + "/zrvn.xml", "<zorvane/>", fault == QLatin1String("settings unreadable") ? QFile::ReadOwner | QFile::WriteOwner : readable));
    QVERIFY(QDir(root).mkdir("work"));
    QVERIFY(QFile::setPermissions(root + "/work", fault == QLatin1String("working directory read-only") ? executable : open_dir));

    // The check runs from the fixture: the user it runs as may not reach the source tree (a
    // checkout under /root).
    const QString copy = root + QStringLiteral("/zorvane-precheck");
    QVERIFY(QFile::copy(script, copy));
    QVERIFY(QFile::setPermissions(copy, executable));

    QStringList command{copy};
    QString user = QString::fromLocal8Bit(qgetenv("USER"));
    if (geteuid() == 0) {
        const passwd* nobody = getpwnam("nobody");
        if (!nobody)
            QSKIP("running as root without a user 'nobody' to run the check as");
        command = QStringList{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", copy};
        user = QStringLiteral("nobody");
    } else {
        const passwd* me = getpwuid(geteuid());
        user = me ? QString::fromLocal8Bit(me->pw_name) : QString::number(geteuid());
    }

    QProcess check;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZRVN_COMPOSITOR", root + "/cage");
    env.insert("ZRVN_DRI_DIR", root + "/dri");
    env.insert("ZRVN_SETTINGS", root + "/zrvn.xml");
    env.insert("ZRVN_WORKDIR", root + "/work");
    env.insert("ZRVN_DRI_WAIT", late_device ? "10" : "1");
    check.setProcessEnvironment(env);
    check.start(command.first(), command.mid(1));
    QVERIFY(check.waitForStarted());
    if (late_device) {
        // The driver brings the device while the check waits.
        QThread::msleep(1500);
        QVERIFY(check.state() == QProcess::Running);
        QVERIFY(write_file(root + "/dri/card0", "", readable));
    }
    QVERIFY(check.waitForFinished(15000));
    QCOMPARE(check.exitStatus(), QProcess::NormalExit);
    const QString printed = QString::fromLocal8Bit(check.readAllStandardError()).trimmed();
    QCOMPARE(QString::fromLocal8Bit(check.readAllStandardOutput()), QString());
    const QString expected = QString(message).replace(QLatin1String("%1"), root).replace(QLatin1String("%2"), user);
    QStringList parts = expected.split(QLatin1String("%d"));
    for (QString& part : parts)
        part = QRegularExpression::escape(part);
    const QString pattern = "\\A" + parts.join(QLatin1String("\\d+")) + "\\z";
    QVERIFY2(QRegularExpression(pattern).match(printed).hasMatch(), qPrintable(printed + "\n  expected:\n" + expected));
    QCOMPARE(check.exitCode(), status);
}

QTEST_GUILESS_MAIN(tst_Precheck)
#include "tst_precheck.moc"
