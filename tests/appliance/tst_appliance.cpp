// The appliance under a real systemd: a Debian 12 root (scripts/appliance-root) booted with
// systemd as PID 1 in systemd-nspawn, the package built by scripts/package installed in it with
// dpkg, and the kiosk service run by that systemd: cage, the kiosk, the watchdog, the settings
// watch, the stop check, the console text on failure and the purge.
//
// What the container lacks of a kiosk PC is stood in for, and only that:
//  - tty1: a pseudo terminal of this test is bound to /dev/tty1, so everything written to the
//    console is read back here;
//  - the display device and the display: the drop-in below points the start-up check at a
//    device directory of the test and runs cage headless with the pixman renderer.
// Everything else is the package's own unit, scripts and programs. The root is read-only under
// a throw-away overlay (--volatile=overlay): each run starts from the same fresh root.
//
// Needs root, systemd-nspawn, Debian's archive for the first run, and a machine where nspawn can
// boot systemd; where any of these is missing the test skips with the reason.

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QDateTime>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

const QString settings_path = QStringLiteral("/etc/zorvane/zrvn.xml");
const QString home = QStringLiteral("/var/lib/zorvane");

// The drop-in for the missing hardware: a display device directory the test fills, and
// cage's headless backend. Nothing of the unit's own settings is replaced.
const QByteArray test_dropin = "[Service]\n"
                               "Environment=ZRVN_DRI_DIR=/run/zrvn-test/dri\n"
                               "Environment=WLR_BACKENDS=headless WLR_RENDERER=pixman\n";

struct Result
{
    int status = -1;
    QByteArray out;
};

bool wait_for(const std::function<bool()>& done, int ms, int step_ms = 200)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QThread::msleep(step_ms);
    }
    return true;
}

// A time span as systemctl shows it ("30s", "1min 30s", "500ms"), in milliseconds; -1 if unreadable.
qint64 span_ms(const QString& text)
{
    static const QRegularExpression part(QStringLiteral("^(\\d+)(us|ms|s|min|h)$"));
    qint64 ms = 0;
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& word : words) {
        const QRegularExpressionMatch m = part.match(word);
        if (!m.hasMatch())
            return -1;
        const qint64 n = m.captured(1).toLongLong();
        const QString unit = m.captured(2);
        ms += unit == QLatin1String("us") ? n / 1000 : unit == QLatin1String("ms") ? n
            : unit == QLatin1String("s") ? n * 1000 : unit == QLatin1String("min") ? n * 60000 : n * 3600000;
    }
    return words.isEmpty() ? -1 : ms;
}

} // namespace

class tst_Appliance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void start_data();
    void start();
    void watchdogRestartsStoppedKiosk();
    void savesInARow_data();
    void savesInARow();
    void brokenThenFixedSettings();
    void handsTty1BackWhenGivenUp();
    void waitsForLateDisplayDevice();
    void purgeKeepsSiteFiles();

private:
    Result inside(const QStringList& command, const QByteArray& input = QByteArray(), int ms = 60000);
    QString property(const QString& unit, const QString& name);
    qint64 kiosk_pid();
    bool showing_panels();
    void save_settings(const QByteArray& xml);
    void drain_console();
    QString journal(const QString& unit);

    QTemporaryDir work;
    QProcess nspawn;
    qint64 leader = 0;
    int console_master = -1;
    bool mounted_state = false;  // this test mounted the tmpfs on /run/systemd/nspawn
    QByteArray console;
    QByteArray example;
    QString source;
};

Result tst_Appliance::inside(const QStringList& command, const QByteArray& input, int ms)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("nsenter"),
        QStringList { "-t", QString::number(leader), "-a", "--" } + command);
    Result r;
    if (!p.waitForStarted())
        return r;
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished();
        r.out = "timed out: " + command.join(' ').toUtf8();
        return r;
    }
    r.out = p.readAll();
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

QString tst_Appliance::property(const QString& unit, const QString& name)
{
    return QString::fromUtf8(inside({ "systemctl", "show", "-P", name, unit }).out).trimmed();
}

qint64 tst_Appliance::kiosk_pid()
{
    const Result r = inside({ "pgrep", "-u", "zorvane", "-x", "zorvane" });
    return r.status == 0 ? r.out.trimmed().split('\n').first().toLongLong() : 0;
}

bool tst_Appliance::showing_panels()
{
    return property("zorvane.service", "ActiveState") == QLatin1String("active")
        && property("zorvane.service", "StatusText") == QLatin1String("showing the panels of ") + settings_path;
}

// Saved as an editor saves: the file is written in place, which is what the path unit watches.
void tst_Appliance::save_settings(const QByteArray& xml)
{
    const Result r = inside({ "sh", "-c", "cat > " + settings_path }, xml);
    QVERIFY2(r.status == 0, r.out.constData());
}

void tst_Appliance::drain_console()
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(console_master, buffer, sizeof buffer);
        if (n > 0)
            console.append(buffer, int(n));
        else
            break;  // EAGAIN: nothing more now; EIO: no one has tty1 open (after a hang-up)
    }
}

QString tst_Appliance::journal(const QString& unit)
{
    return QString::fromUtf8(inside({ "journalctl", "--no-pager", "-b", "-o", "cat", "-u", unit }).out);
}

void tst_Appliance::initTestCase()
{
    source = qEnvironmentVariable("ZRVN_SOURCE_DIR");
    QVERIFY2(!source.isEmpty(), "ZRVN_SOURCE_DIR is not set; run through ctest");
    if (geteuid() != 0)
        QSKIP("needs root: systemd-nspawn boots the appliance's root");
    if (QStandardPaths::findExecutable(QStringLiteral("systemd-nspawn")).isEmpty())
        QSKIP("systemd-nspawn is missing (package systemd-container, scripts/setup)");
    const QStringList debs = QDir(source).entryList({ "zorvane_*.deb" }, QDir::Files);
    if (debs.size() != 1)
        QSKIP("no single zorvane_*.deb at the top of the source tree: run scripts/package first");
    const QString deb = QDir(source).filePath(debs.first());
    // A package older than the appliance files would test old files.
    const QDateTime built = QFileInfo(deb).lastModified();
    for (const QFileInfo& file : QDir(QDir(source).filePath("packaging")).entryInfoList(QDir::Files))
        if (file.lastModified() > built)
            QSKIP(qPrintable(deb + " is older than packaging/" + file.fileName() + ": run scripts/package first"));
    QVERIFY(work.isValid());
    example = [&] {
        QFile f(QDir(source).filePath("examples/zrvn.xml"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    QVERIFY(!example.isEmpty());

    // The root, made once from Debian's archive and cached.
    QProcess make_root;
    make_root.setProcessChannelMode(QProcess::MergedChannels);
    make_root.start(QStringLiteral("bash"), { QDir(source).filePath("scripts/appliance-root"), deb });
    if (!make_root.waitForFinished(1500000) || make_root.exitCode() != 0)
        QSKIP(qPrintable("cannot make the appliance's root here (Debian's archive unreachable?): "
            + QString::fromUtf8(make_root.readAll().right(1500))));
    const QString root = QString::fromUtf8(make_root.readAll()).trimmed().split('\n').last();

    // tty1: a pseudo terminal whose other end this test reads.
    console_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(console_master >= 0 && grantpt(console_master) == 0 && unlockpt(console_master) == 0);
    const QString tty1 = QString::fromLocal8Bit(ptsname(console_master));

    // nspawn keeps its state under /run/systemd/nspawn, which a machine without systemd lacks;
    // a tmpfs mounted here for it is taken down again at the end.
    mounted_state = QProcess::execute(QStringLiteral("sh"), { "-c",
        "mkdir -p /run/systemd/nspawn && ! mountpoint -q /run/systemd/nspawn && mount -t tmpfs tmpfs /run/systemd/nspawn" }) == 0;
    nspawn.setProcessChannelMode(QProcess::MergedChannels);
    nspawn.setStandardOutputFile(work.filePath("nspawn.log"));
    nspawn.start(QStringLiteral("systemd-nspawn"),
        { "-D", root, "--volatile=overlay", "--register=no", "--keep-unit", "--console=pipe",
            "--bind-ro=" + deb + ":/root/zorvane.deb", "--bind=" + tty1 + ":/dev/tty1", "-b" });
    QVERIFY(nspawn.waitForStarted());
    const auto log_tail = [&] {
        QFile f(work.filePath("nspawn.log"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().right(1500)) : QString();
    };
    const bool booted = wait_for(
        [&] {
            if (nspawn.state() != QProcess::Running)
                return true;
            QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(nspawn.processId()));
            if (children.open(QIODevice::ReadOnly))
                leader = children.readAll().trimmed().split(' ').first().toLongLong();
            if (leader <= 0)
                return false;
            const QString state = QString::fromUtf8(inside({ "systemctl", "is-system-running" }).out).trimmed();
            return state == QLatin1String("running") || state == QLatin1String("degraded");
        },
        120000, 500);
    if (!booted || nspawn.state() != QProcess::Running || leader <= 0)
        QSKIP(qPrintable("systemd-nspawn cannot boot systemd here: " + log_tail()));

    // The package as a site installs it, and the stand-ins for the missing hardware.
    Result r = inside({ "dpkg", "-i", "/root/zorvane.deb" }, QByteArray(), 300000);
    QVERIFY2(r.status == 0, r.out.constData());
    r = inside({ "sh", "-c", "mkdir -p /etc/systemd/system/zorvane.service.d /run/zrvn-test/dri"
                             " && touch /run/zrvn-test/dri/card0"
                             " && cat > /etc/systemd/system/zorvane.service.d/test-hardware.conf"
                             " && systemctl daemon-reload" },
        test_dropin);
    QVERIFY2(r.status == 0, r.out.constData());
}

void tst_Appliance::cleanupTestCase()
{
    if (nspawn.state() == QProcess::Running) {
        if (leader > 0)
            inside({ "systemctl", "--no-block", "poweroff" });
        if (!nspawn.waitForFinished(60000)) {
            nspawn.kill();
            nspawn.waitForFinished();
        }
    }
    if (console_master >= 0)
        ::close(console_master);
    if (mounted_state)
        QProcess::execute(QStringLiteral("umount"), { "/run/systemd/nspawn" });
}

void tst_Appliance::start_data()
{
    QTest::addColumn<int>("pictures");  // put into the example's slides folder before the start
    QTest::newRow("the example as installed") << 0;
    QTest::newRow("a large media folder") << 20000;
}

void tst_Appliance::start()
{
    QFETCH(int, pictures);
    inside({ "systemctl", "stop", "zorvane.service" });
    struct Cleanup
    {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup { [&] { inside({ "sh", "-c", "rm -f " + home + "/slides/*.png" }); } };
    if (pictures > 0) {
        // Written through the container's root from here: one picture, hard-linked many times.
        const QString slides = QStringLiteral("/proc/%1/root%2/slides").arg(leader).arg(home);
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QVERIFY(picture.save(slides + "/picture.png"));
        for (int i = 0; i < pictures; ++i)
            QVERIFY(::link(QFile::encodeName(slides + "/picture.png").constData(),
                        QFile::encodeName(slides + QStringLiteral("/%1.png").arg(i, 5, 10, QLatin1Char('0'))).constData()) == 0);
    }
    QVERIFY2(inside({ "systemctl", "start", "zorvane.service" }).status == 0, qPrintable(journal("zorvane")));
    const qint64 started = property("zorvane.service", "ExecMainStartTimestampMonotonic").toLongLong();
    const QString start_ping = property("zorvane.service", "WatchdogTimestampMonotonic");

    // The first ping, then the panels.
    QString first_ping;
    QVERIFY2(wait_for([&] {
        first_ping = property("zorvane.service", "WatchdogTimestampMonotonic");
        return first_ping != start_ping;
    }, 30000, 100), qPrintable(journal("zorvane")));
    QVERIFY2(wait_for([&] { return showing_panels(); }, 60000), qPrintable(journal("zorvane")));
    const qint64 watchdog_usec = span_ms(property("zorvane.service", "WatchdogUSec")) * 1000;
    QVERIFY(watchdog_usec > 0);
    qInfo("first ping %.1f s after cage started (watchdog %lld s), %d pictures",
        (first_ping.toLongLong() - started) / 1e6, watchdog_usec / 1000000, pictures);
    QVERIFY(first_ping.toLongLong() - started < watchdog_usec);
    QCOMPARE(property("zorvane.service", "NRestarts"), QStringLiteral("0"));

    // cage is the main process, the kiosk runs as zorvane in its working directory and goes on
    // feeding the watchdog, which a kiosk that cannot start (a large media folder) would not.
    QCOMPARE(QString::fromUtf8(inside({ "ps", "-o", "comm=", "-p", property("zorvane.service", "MainPID") }).out).trimmed(),
        QStringLiteral("cage"));
    const qint64 kiosk = kiosk_pid();
    QVERIFY(kiosk > 0);
    QCOMPARE(QString::fromUtf8(inside({ "readlink", QStringLiteral("/proc/%1/cwd").arg(kiosk) }).out).trimmed(), home);
    const QString ping = property("zorvane.service", "WatchdogTimestampMonotonic");
    QVERIFY(wait_for([&] { return property("zorvane.service", "WatchdogTimestampMonotonic") != ping; },
        int(watchdog_usec / 1000)));
    QVERIFY(QFileInfo::exists(QStringLiteral("/proc/%1/root%2/iformats.txt").arg(leader).arg(home)));

    // The modes the package promises: the home and the settings neither group- nor
    // world-writable, the settings not world-readable.
    QCOMPARE(QString::fromUtf8(inside({ "stat", "-c", "%U:%G %a", home, settings_path }).out),
        QStringLiteral("zorvane:zorvane 750\nroot:zorvane 640\n"));
}

void tst_Appliance::watchdogRestartsStoppedKiosk()
{
    QVERIFY(wait_for([&] { return showing_panels(); }, 60000));
    const QString restarts = property("zorvane.service", "NRestarts");
    const qint64 watchdog_ms = span_ms(property("zorvane.service", "WatchdogUSec"));
    const qint64 restart_ms = span_ms(property("zorvane.service", "RestartUSec"));
    QVERIFY(watchdog_ms > 0 && restart_ms >= 0);
    const qint64 hung = kiosk_pid();
    QVERIFY(hung > 0);
    QCOMPARE(inside({ "kill", "-STOP", QString::number(hung) }).status, 0);
    QElapsedTimer timer;
    timer.start();
    // Back with a new kiosk within the watchdog time (counted from the last ping, at most
    // that long ago), the restart pause and a start.
    const qint64 limit = watchdog_ms + restart_ms + 15000;
    QVERIFY2(wait_for([&] {
        const qint64 now = kiosk_pid();
        return now > 0 && now != hung && showing_panels();
    }, int(limit)), qPrintable(journal("zorvane")));
    qInfo("a stopped kiosk was replaced after %.1f s (watchdog %lld s)", timer.elapsed() / 1000.0, watchdog_ms / 1000);
    QVERIFY(timer.elapsed() >= watchdog_ms - watchdog_ms / 3 - 1000);  // the watchdog, not something else
    QCOMPARE(property("zorvane.service", "NRestarts").toInt(), restarts.toInt() + 1);
    QVERIFY(journal("zorvane").contains(QLatin1String("Watchdog timeout")));
}

void tst_Appliance::savesInARow_data()
{
    QTest::addColumn<int>("pause_ms");
    QTest::newRow("12 saves 3 s apart") << 3000;
    QTest::newRow("12 saves without a pause") << 0;
}

void tst_Appliance::savesInARow()
{
    QFETCH(int, pause_ms);
    QVERIFY(wait_for([&] { return showing_panels(); }, 60000));
    qint64 last_save_usec = 0;
    for (int i = 1; i <= 12; ++i) {
        if (i > 1)
            QThread::msleep(pause_ms);
        save_settings(example + QStringLiteral("<!-- save %1 -->\n").arg(i).toUtf8());
    }
    // The container shares this clock (no time namespace), and systemd reports it.
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    last_save_usec = qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    // The kiosk on the screen is one started after the last save, so it read the last file.
    QVERIFY2(wait_for([&] {
        return showing_panels()
            && property("zorvane.service", "ExecMainStartTimestampMonotonic").toLongLong() > last_save_usec;
    }, 30000), qPrintable(property("zorvane.service", "Result") + "\n" + journal("zorvane")));
    QCOMPARE(property("zorvane.service", "ActiveState"), QStringLiteral("active"));
    QCOMPARE(property("zorvane-settings.path", "ActiveState"), QStringLiteral("active"));
    QVERIFY(kiosk_pid() > 0);
}

void tst_Appliance::brokenThenFixedSettings()
{
    QVERIFY(wait_for([&] { return showing_panels(); }, 60000));
    const qint64 before = kiosk_pid();
    // A file that does not load: the kiosk shows its box and waits for Return on the screen,
    // feeding the watchdog meanwhile; nobody presses Return here.
    save_settings("<zorvane><panels>");
    QVERIFY2(wait_for([&] {
        const qint64 now = kiosk_pid();
        return now > 0 && now != before;
    }, 30000), qPrintable(journal("zorvane")));
    QThread::sleep(3);
    QVERIFY(!showing_panels());
    QCOMPARE(property("zorvane.service", "ActiveState"), QStringLiteral("active"));
    const QString ping = property("zorvane.service", "WatchdogTimestampMonotonic");
    QVERIFY(wait_for([&] { return property("zorvane.service", "WatchdogTimestampMonotonic") != ping; }, 30000));

    save_settings(example);
    QVERIFY2(wait_for([&] { return showing_panels(); }, 30000), qPrintable(journal("zorvane")));
}

void tst_Appliance::handsTty1BackWhenGivenUp()
{
    QVERIFY(wait_for([&] { return showing_panels(); }, 60000));
    drain_console();
    console.clear();
    // A kiosk that cannot start at all: its Qt platform plugins are gone, so it aborts at once,
    // each time systemd starts it again.
    const QString plugins = QStringLiteral("/usr/lib/x86_64-linux-gnu/qt5/plugins/platforms");
    Result r = inside({ "sh", "-c", "mv " + plugins + " " + plugins + ".away && kill -ABRT $(pgrep -u zorvane -x zorvane)" });
    QVERIFY2(r.status == 0, r.out.constData());
    const bool given_up = wait_for([&] { return property("zorvane.service", "ActiveState") == QLatin1String("failed"); }, 90000);
    inside({ "mv", plugins + ".away", plugins });
    QVERIFY2(given_up, qPrintable(journal("zorvane")));
    QVERIFY(property("zorvane.service", "NRestarts").toInt() >= 5);

    // The failures were the kiosk's, told apart from cage's status 0 by the stop check.
    const QString log = journal("zorvane");
    QVERIFY2(log.contains(QLatin1String("zorvane: the kiosk was ended by signal ABRT"))
            && log.contains(QLatin1String("zorvane: the kiosk failed (signal ABRT): counted as a failed start")),
        qPrintable(log));
    // tty1 shows the text that names the journal command.
    QVERIFY2(wait_for([&] {
        drain_console();
        return console.contains("journalctl -u zorvane");
    }, 15000), console.constData());
    QVERIFY(console.contains("The price-check kiosk has stopped"));
    QVERIFY(journal("zorvane-console").contains(QLatin1String("names the journal command")));

    // The next valid save brings it back.
    save_settings(example);
    QVERIFY2(wait_for([&] { return showing_panels(); }, 30000), qPrintable(journal("zorvane")));
}

void tst_Appliance::waitsForLateDisplayDevice()
{
    inside({ "systemctl", "stop", "zorvane.service" });
    QCOMPARE(inside({ "rm", "/run/zrvn-test/dri/card0" }).status, 0);
    QCOMPARE(inside({ "systemctl", "--no-block", "start", "zorvane.service" }).status, 0);
    QThread::sleep(8);
    QCOMPARE(property("zorvane.service", "ActiveState"), QStringLiteral("activating"));
    QCOMPARE(inside({ "touch", "/run/zrvn-test/dri/card0" }).status, 0);
    QVERIFY2(wait_for([&] { return showing_panels(); }, 30000), qPrintable(journal("zorvane")));
    QCOMPARE(property("zorvane.service", "NRestarts"), QStringLiteral("0"));
    QVERIFY(journal("zorvane").contains(QRegularExpression("a display device appeared after ([89]|1[0-9]) s")));
}

void tst_Appliance::purgeKeepsSiteFiles()
{
    // A site's clip, its credentials and a settings file of its own, beside what the kiosk made.
    Result r = inside({ "sh", "-c",
        "printf 'clip' > " + home + "/videos/site-clip.mp4 && chown zorvane " + home + "/videos/site-clip.mp4"
        " && printf '[shop]\\n' > " + home + "/.odbc.ini && chown zorvane:zorvane " + home + "/.odbc.ini"
        " && chmod 666 " + home + "/.odbc.ini"
        " && systemd-tmpfiles --create zorvane.conf && stat -c %a " + home + "/.odbc.ini"
        " && echo '<zorvane/>' > /etc/zorvane/zrvn-spare.xml && test -s " + home + "/zrvn_info.txt" });
    QVERIFY2(r.status == 0, r.out.constData());
    QCOMPARE(r.out.trimmed(), QByteArray("600"));  // credentials made private by the package's tmpfiles

    r = inside({ "apt-get", "purge", "-y", "zorvane" }, QByteArray(), 300000);
    QVERIFY2(r.status == 0, r.out.constData());
    QVERIFY2(r.out.contains("zorvane: purge keeps the site's files in " + home.toUtf8() + ":")
            && r.out.contains("  videos/site-clip.mp4") && r.out.contains("  .odbc.ini")
            && r.out.contains("zorvane: purge keeps the site's files in /etc/zorvane:") && r.out.contains("  zrvn-spare.xml"),
        r.out.constData());
    r = inside({ "sh", "-c", "cd / && find " + home + " /etc/zorvane | sort" });
    QCOMPARE(QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts),
        QStringList({ "/etc/zorvane", "/etc/zorvane/zrvn-spare.xml", home, home + "/.odbc.ini",
            home + "/videos", home + "/videos/site-clip.mp4" }));
    QCOMPARE(inside({ "cat", home + "/videos/site-clip.mp4" }).out, QByteArray("clip"));
    QCOMPARE(property("zorvane.service", "LoadState"), QStringLiteral("not-found"));
    QVERIFY(kiosk_pid() == 0);
}

QTEST_GUILESS_MAIN(tst_Appliance)
#include "tst_appliance.moc"
