// A scan's deadline against a stand-in server of the test's own that is locked, frozen, cut off
// by a packet filter, killed in the middle of a statement and restarted: the deadline's box shows
// on time, the slide show goes on during the hang, a late answer is never shown, the next scan
// works once the fault is gone, and every stuck lookup ends and gives back its session. Runs
// once with the driver manager's connection pooling and once without (ZRVN_DEADLINE_POOLING),
// inside the network namespace of scripts/store-lan when it can be had.
#include "kioskfixture.h"
#include "paneltext.h"
#include "panelwidget.h"
#include "pricechecker.h"
#include "scanlookup.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <functional>

using namespace kiosk_fixture;

namespace {

constexpr int query_timeout_s = 2;
constexpr int deadline_ms = query_timeout_s * 1000;
// The deadline's box shows within a second of the deadline.
constexpr int latest_box_ms = deadline_ms + 1000;
const QString sql_error = QStringLiteral("SQL Error");
const QString deadline_text = QStringLiteral("The database did not answer within 2 seconds.");
const QString refusal_text = QStringLiteral("The database has not answered the last 4 scans: this scan is not sent.");

// More products of the stand-in's demo data.
const Product butter{QStringLiteral("4600000000039"), QStringLiteral("Butter 82.5% fat, 180 g")};
const Product juice{QStringLiteral("4600000000046"), QStringLiteral("Orange juice 100%, 1 l")};
// Products whose product query the name expression keeps on the server: the chocolate's for a
// second (less than the deadline), the water's for 30 seconds.
const Product chocolate{QStringLiteral("4600000000077"), QStringLiteral("Dark chocolate 70%, 90 g")};
const Product water{QStringLiteral("4600000000060"), QStringLiteral("Sparkling mineral water, 0.5 l")};
const QString water_query = QStringLiteral("WHERE code = '100005'");

QStringList slow_expressions(QStringList expressions)
{
    const QString plain = expressions.value(0).section(QStringLiteral(" AS "), 0, 0);
    expressions[0] = QStringLiteral("CASE spr.code WHEN '100006' THEN (SELECT %1 FROM pg_sleep(1))"
                                    " WHEN '100005' THEN (SELECT %1 FROM pg_sleep(30)) ELSE %1 END AS name")
                         .arg(plain);
    return expressions;
}

// When the window opened a box and when a scan's lookup ended on the screen, from the scan's first
// key; how often the slide show changed picture while the test watched it during the lookup.
struct Scan
{
    bool ended = false;
    qint64 box_ms = -1;
    qint64 ended_ms = -1;
    int slide_changes = -1;
};

QString describe(const QVector<ModalCatcher::Box>& boxes)
{
    QStringList all;
    for (const ModalCatcher::Box& b : boxes)
        all << b.title + QStringLiteral(": ") + b.text;
    return all.join(QStringLiteral(" | "));
}

} // namespace

class tst_LookupDeadline : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void stuckLookup_data();
    void stuckLookup();
    void serverGoneAndBack_data();
    void serverGoneAndBack();
    void waitingLookupsBounded();
    void newestScanWins();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // scripts/retaildb COMMAND DIR MORE..., run in the host's network namespace, where the
    // stand-in's own tools reach it (and where a server they start must live).
    QStringList on_host(const QStringList& command) const;
    bool retaildb(const QString& command, const QStringList& more = {}, QByteArray* out = nullptr,
                  int timeout_ms = 60000);
    QString sql(const QString& statement);
    // The kiosk's sessions on the server as "pid state", by pid.
    QStringList kiosk_sessions();
    int lock_waits();
    qint64 postmaster_pid() const;
    QByteArray log_since(qint64 offset) const;
    qint64 log_size() const { return QFileInfo(db_dir + "/postgresql.log").size(); }

    void press_scan(const QString& code);
    Scan timed_scan(const QString& code, int watch_ms = 0);
    void scan_found(const Product& product);
    QString name_shown() const { return visible_texts(kiosk->panels()[0]).value(0); }
    CPanelWidget* slide_show() const { return kiosk->panels()[3]; }
    // Sessions left once every lookup has ended: none without pooling; with it, the pool's idle
    // connections, no more than the lookups that ever ran at once.
    void check_sessions();
    void lift_fault();
    // Another session takes the product table's lock and keeps it; lift_fault() rolls it back.
    void lock_product_table();
    // Notes the name on the screen when it changed since the last look.
    void sample_name();

    QString db_dir;
    QString host_netns;
    QString lan_server;
    QString lan_missing;
    QString port;
    bool pooling = false;
    QString connectstring;
    QTemporaryDir work;
    QScopedPointer<CPriceChecker> kiosk;
    // Answers every box with Return as the person at the kiosk does; emptied before each test.
    QScopedPointer<ModalCatcher> answerer;

    std::function<void()> remove_fault;
    QScopedPointer<QProcess> lock_session;

    // Every name the window showed since the current test began, sampled every 5 ms.
    QTimer sampler;
    QStringList names;
    QString last_name;
    // Lookups started and not yet reported, counted from the scans read and the outcomes
    // delivered: never fewer than the connections open at once.
    int open_lookups = 0;
    int peak_lookups = 0;
    QElapsedTimer scan_clock;
    qint64 box_shown_ms = -1;
};

QStringList tst_LookupDeadline::on_host(const QStringList& command) const
{
    if (host_netns.isEmpty())
        return command;
    return QStringList{QStringLiteral("nsenter"), QStringLiteral("--net=") + host_netns} + command;
}

bool tst_LookupDeadline::retaildb(const QString& command, const QStringList& more, QByteArray* out, int timeout_ms)
{
    const QStringList argv =
        on_host(QStringList{QStringLiteral("bash"), QStringLiteral(ZRVN_SOURCE_DIR "/scripts/retaildb"), command, db_dir}
                + more);
    QProcess p;
    p.start(argv.first(), argv.mid(1));
    const bool done = p.waitForFinished(timeout_ms);
    if (out)
        *out = p.readAllStandardOutput();
    if (!done || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (!done)
            p.kill();
        qWarning("retaildb %s failed: %s", qPrintable(command), p.readAllStandardError().constData());
        return false;
    }
    return true;
}

QString tst_LookupDeadline::sql(const QString& statement)
{
    QByteArray out;
    if (!retaildb(QStringLiteral("psql"), {"-At", "-c", statement}, &out, 20000))
        return QStringLiteral("<psql failed>");
    return QString::fromUtf8(out).trimmed();
}

QStringList tst_LookupDeadline::kiosk_sessions()
{
    return sql(QStringLiteral("SELECT pid || ' ' || state FROM pg_stat_activity WHERE usename = 'zrvn_kiosk' ORDER BY pid"))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

int tst_LookupDeadline::lock_waits()
{
    const QString n = sql(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE usename = 'zrvn_kiosk' "
                                         "AND wait_event_type = 'Lock'"));
    bool ok = false;
    const int count = n.toInt(&ok);
    return ok ? count : -1;
}

qint64 tst_LookupDeadline::postmaster_pid() const
{
    QString cluster = QString::fromUtf8(read_bytes(db_dir + "/cluster-dir")).trimmed();
    if (cluster.isEmpty())
        cluster = db_dir;
    return read_bytes(cluster + "/pgdata/postmaster.pid").split('\n').value(0).toLongLong();
}

QByteArray tst_LookupDeadline::log_since(qint64 offset) const
{
    QFile f(db_dir + "/postgresql.log");
    if (!f.open(QIODevice::ReadOnly) || !f.seek(offset))
        return QByteArray();
    return f.readAll();
}

bool tst_LookupDeadline::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show && box_shown_ms < 0 && qobject_cast<QMessageBox*>(watched))
        box_shown_ms = scan_clock.elapsed();
    return QObject::eventFilter(watched, event);
}

void tst_LookupDeadline::initTestCase()
{
    db_dir = qEnvironmentVariable("ZRVN_DEADLINE_DB_DIR");
    QVERIFY2(!db_dir.isEmpty(), "ZRVN_DEADLINE_DB_DIR must name a started stand-in of this test's own");
    pooling = qEnvironmentVariable("ZRVN_DEADLINE_POOLING") == QLatin1String("1");
    host_netns = qEnvironmentVariable("ZRVN_LAN_HOST_NETNS");
    lan_server = qEnvironmentVariable("ZRVN_LAN_SERVER");
    lan_missing = qEnvironmentVariable("ZRVN_LAN_UNAVAILABLE",
                                       QStringLiteral("not run through scripts/store-lan, which builds the network namespace"));
    port = QString::fromUtf8(read_bytes(db_dir + "/port")).trimmed();
    QVERIFY(!port.isEmpty());
    QVERIFY(work.isValid());
    QVERIFY(QDir::setCurrent(work.path()));

    // The driver by name, with the driver manager's pool on or off in an odbcinst.ini of the
    // test's own; on the LAN, the server at its end of the veth pair.
    QString driver = QString::fromUtf8(read_bytes(db_dir + "/connectstring")).trimmed();
    const QRegularExpressionMatch path = QRegularExpression(QStringLiteral("DRIVER=\\{([^}]*)\\}")).match(driver);
    QVERIFY2(path.hasMatch(), qPrintable(driver));
    connectstring = driver.replace(path.capturedStart(), path.capturedLength(), QStringLiteral("DRIVER={PostgreSQL Unicode}"));
    if (!lan_server.isEmpty()) {
        QVERIFY(connectstring.contains(QLatin1String("SERVER=127.0.0.1;")));
        connectstring.replace(QLatin1String("SERVER=127.0.0.1;"), QStringLiteral("SERVER=%1;").arg(lan_server));
    }
    const QString ini = QStringLiteral("[ODBC]\nPooling = %1\n\n[PostgreSQL Unicode]\nDriver = %2\nCPTimeout = 120\n"
                                       "Debug = 0\nCommLog = 0\n")
                            .arg(pooling ? "Yes" : "No", path.captured(1));
    QVERIFY(write_bytes(work.filePath("odbcinst.ini"), ini.toUtf8()));
    QVERIFY(write_bytes(work.filePath("odbc.ini"), QByteArray()));
    qputenv("ODBCSYSINI", QFile::encodeName(work.path()));

    // The idle screen: a slide show of three colours, a tenth of a second each.
    const QColor colours[] = {QColor(0xc0, 0x20, 0x20), QColor(0x20, 0xc0, 0x20), QColor(0x20, 0x20, 0xc0)};
    for (int i = 0; i < 3; ++i) {
        QImage image(60, 40, QImage::Format_RGB32);
        image.fill(colours[i]);
        QVERIFY(image.save(work.filePath(QStringLiteral("slide%1.png").arg(i))));
    }
    const QString slides = QStringLiteral("<panel><content type='picture' path='%1' filename='*.png' timeout='100'/>"
                                          "<size width='60' height='40'/></panel>\n")
                               .arg(xml_escaped(work.path()));
    QString xml = QString::fromUtf8(settings_xml(connectstring, slow_expressions(stand_in_expressions()), 60, slides));
    QCOMPARE(xml.count(QLatin1String("<connectstring>")), 1);
    if (pooling)
        xml.replace(QLatin1String("<connectstring>"), QLatin1String("<connectstring pooling='1'>"));
    xml.replace(QLatin1String("<exitbarcode>"), QStringLiteral("<querytimeout>%1</querytimeout>\n<exitbarcode>").arg(query_timeout_s));
    kiosk.reset(make_kiosk(work.path(), xml.toUtf8()));
    QVERIFY(kiosk && kiosk->initialized());
    QCOMPARE(kiosk->current_settings().querytimeout, query_timeout_s);
    QCOMPARE(kiosk->current_settings().pooling, pooling);
    QVERIFY(QTest::qWaitForWindowExposed(kiosk.data()));

    qApp->installEventFilter(this);
    connect(kiosk->findChild<CBarcoder*>(), &CBarcoder::barcode_read, this, [this] {
        peak_lookups = qMax(peak_lookups, ++open_lookups);
    });
    connect(kiosk->lookups(), &lookup::CLookupRunner::finished, this, [this] { --open_lookups; });
    sampler.setInterval(5);
    connect(&sampler, &QTimer::timeout, this, &tst_LookupDeadline::sample_name);
    sampler.start();
    answerer.reset(new ModalCatcher(ModalCatcher::ReturnKey));

    // The mode is the one asked for: the pool keeps one session for two scans, or each scan
    // logs in anew; and on the LAN the kiosk's connections come over the veth pair.
    QVERIFY(retaildb(QStringLiteral("resume")));
    const qint64 offset = log_size();
    scan_found(milk);
    scan_found(batteries);
    const QString log = QString::fromUtf8(log_since(offset));
    QCOMPARE(log.count(QLatin1String("connection authorized: user=zrvn_kiosk")), pooling ? 1 : 2);
    if (!lan_server.isEmpty()) {
        const QString client = qEnvironmentVariable("ZRVN_LAN_CLIENT");
        QVERIFY2(log.contains(QStringLiteral("connection received: host=%1 ").arg(client)), qPrintable(log));
    }
    if (pooling)
        QCOMPARE(kiosk_sessions().size(), 1);
    else
        QTRY_COMPARE(kiosk_sessions(), QStringList());
}

void tst_LookupDeadline::init()
{
    // Every case starts with the server up and no lookup left from the one before.
    QVERIFY(retaildb(QStringLiteral("resume")));
    QTRY_COMPARE_WITH_TIMEOUT(lookup::CLookupRunner::running_in_process(), 0, 20000);
    answerer->boxes.clear();
    names.clear();
    last_name = kiosk->current_settings().name.text;
}

void tst_LookupDeadline::sample_name()
{
    const QString now = kiosk->current_settings().name.text;
    if (now != last_name)
        names << now;
    last_name = now;
}

void tst_LookupDeadline::lift_fault()
{
    if (remove_fault) {
        const auto lift = std::move(remove_fault);
        remove_fault = nullptr;
        lift();
    }
}

void tst_LookupDeadline::lock_product_table()
{
    const QStringList argv =
        on_host({QStringLiteral("bash"), QStringLiteral(ZRVN_SOURCE_DIR "/scripts/retaildb"), "psql", db_dir});
    lock_session.reset(new QProcess);
    lock_session->start(argv.first(), argv.mid(1));
    QVERIFY(lock_session->waitForStarted());
    lock_session->write("BEGIN;\nLOCK TABLE sprres IN ACCESS EXCLUSIVE MODE;\n");
    remove_fault = [this] {
        lock_session->write("ROLLBACK;\n");
        lock_session->closeWriteChannel();
        if (!lock_session->waitForFinished(10000))
            lock_session->kill();
        lock_session.reset();
    };
    QTRY_COMPARE(sql(QStringLiteral("SELECT count(*) FROM pg_locks WHERE relation = 'sprres'::regclass "
                                    "AND mode = 'AccessExclusiveLock' AND granted")),
                 QStringLiteral("1"));
}

void tst_LookupDeadline::cleanup()
{
    lift_fault();
}

void tst_LookupDeadline::cleanupTestCase()
{
    lift_fault();
    retaildb(QStringLiteral("resume"));
    // A thread still inside the driver when the process ends would be torn down under it.
    QTRY_COMPARE_WITH_TIMEOUT(lookup::CLookupRunner::running_in_process(), 0, 30000);
    sampler.stop();
    qApp->removeEventFilter(this);
    kiosk.reset();
}

void tst_LookupDeadline::press_scan(const QString& code)
{
    for (const QChar c : code)
        type_key(kiosk.data(), c.unicode(), QString(c));
    type_key(kiosk.data(), Qt::Key_Return, QStringLiteral("\r"));
}

Scan tst_LookupDeadline::timed_scan(const QString& code, int watch_ms)
{
    Scan s;
    QSignalSpy ended(kiosk.data(), &CPriceChecker::lookup_ended);
    QObject on_end;
    connect(kiosk.data(), &CPriceChecker::lookup_ended, &on_end, [&] {
        if (s.ended_ms < 0)
            s.ended_ms = scan_clock.elapsed();
    });
    box_shown_ms = -1;
    scan_clock.start();
    press_scan(code);
    if (watch_ms > 0)
        s.slide_changes = colour_changes(slide_show(), watch_ms);
    while (ended.isEmpty() && scan_clock.elapsed() < 40000)
        QTest::qWait(5);
    s.box_ms = box_shown_ms;
    sample_name();
    s.ended = ended.size() == 1 && ended.at(0).at(0).toString() == code;
    return s;
}

void tst_LookupDeadline::scan_found(const Product& product)
{
    const int boxes_before = answerer->boxes.size();
    const Scan s = timed_scan(product.code);
    QVERIFY2(s.ended, qPrintable("the scan of " + product.code + " did not end"));
    QVERIFY2(answerer->boxes.size() == boxes_before,
             qPrintable(product.code + ": " + describe(answerer->boxes.mid(boxes_before))));
    QCOMPARE(name_shown(), product.name);
    QVERIFY2(s.ended_ms < deadline_ms, qPrintable(QStringLiteral("the scan took %1 ms").arg(s.ended_ms)));
}

void tst_LookupDeadline::check_sessions()
{
    if (!pooling) {
        QTRY_COMPARE_WITH_TIMEOUT(kiosk_sessions(), QStringList(), 10000);
        return;
    }
    const QStringList sessions = kiosk_sessions();
    QVERIFY2(!sessions.isEmpty() && sessions.size() <= peak_lookups,
             qPrintable(QStringLiteral("%1 sessions, at most %2 lookups at once: %3")
                            .arg(sessions.size()).arg(peak_lookups).arg(sessions.join(", "))));
    for (const QString& s : sessions)
        QVERIFY2(s.endsWith(QLatin1String(" idle")), qPrintable(sessions.join(", ")));
}

void tst_LookupDeadline::stuckLookup_data()
{
    QTest::addColumn<QString>("fault");
    // A second scan during the fault finds its product on a connection of its own.
    QTest::addColumn<bool>("answeredDuringFault");
    // Lookups still waiting when the fault is removed, at least and at most: the driver gives up
    // on a connect that gets no answer a second after the deadline, while the fault lasts.
    QTest::addColumn<int>("stillWaitingMin");
    QTest::addColumn<int>("stillWaitingMax");
    // What the first stuck lookup brings back when it ends: its product's name, or the title of
    // its failure. Never shown either way.
    QTest::addColumn<QString>("lateFirst");
    // The same for the second scan, where it is known.
    QTest::addColumn<QString>("lateSecond");

    const QString product = milk.name;
    const QString second = juice.name;
    // The pooled row comes first: the pool holds the one session of the scans before, so the
    // second scan of the row gets a fresh connection.
    if (pooling) {
        // The backend of the pooled session stops: the first scan sends its statements on it,
        // the second gets a connection, and a backend, of its own.
        QTest::newRow("server process stopped") << "stop" << true << 1 << 1 << product << second;
    } else {
        // The postmaster stops: the kernel takes the connections, nobody answers them.
        QTest::newRow("server process stopped") << "stop" << false << 0 << 0 << connection_box << connection_box;
    }
    // Both scans wait on the lock with connections that work.
    QTest::newRow("lock on the product table") << "lock" << false << 2 << 2 << product << second;
    if (pooling) {
        // The first scan's statements on the pooled connection are lost and sent again by TCP
        // once the filter is gone. The second scan's connection is another pooled one or a new
        // one that cannot be opened, as the pool happens to hold.
        QTest::newRow("packets to the server dropped") << "drop" << false << 1 << 2 << product << QString();
    } else {
        // No connection can be opened.
        QTest::newRow("packets to the server dropped") << "drop" << false << 0 << 0 << connection_box << connection_box;
    }
}

void tst_LookupDeadline::stuckLookup()
{
    QFETCH(QString, fault);
    QFETCH(bool, answeredDuringFault);
    QFETCH(int, stillWaitingMin);
    QFETCH(int, stillWaitingMax);
    QFETCH(QString, lateFirst);
    QFETCH(QString, lateSecond);

    QString iptables;
    if (fault == "drop") {
        if (lan_server.isEmpty())
            QSKIP(qPrintable("no network namespace: " + lan_missing));
        iptables = QStandardPaths::findExecutable(QStringLiteral("iptables"), {"/usr/sbin", "/sbin", "/usr/bin"});
        if (iptables.isEmpty())
            QSKIP("iptables is not installed (scripts/setup installs it)");
    }

    QSignalSpy outcomes(kiosk->lookups(), &lookup::CLookupRunner::finished);
    scan_found(butter);
    names.clear();

    if (fault == "stop") {
        qint64 pid = 0;
        if (pooling) {
            const QStringList sessions = kiosk_sessions();
            QVERIFY2(sessions.size() == 1, qPrintable("the pool must hold one session here: " + sessions.join(", ")));
            pid = sessions.first().section(' ', 0, 0).toLongLong();
        } else {
            pid = postmaster_pid();
        }
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
        remove_fault = [pid] { ::kill(pid_t(pid), SIGCONT); };
    } else if (fault == "lock") {
        // A price update in PostgreSQL takes row locks that a plain SELECT does not wait for
        // (unlike a reader under read committed on SQL Server): the lock that makes the
        // lookup's reads of the product table wait is a table lock, the one ALTER TABLE or
        // TRUNCATE takes, held by a session that stays open.
        lock_product_table();
        if (QTest::currentTestFailed())
            return;
    } else {
        const QStringList rule{"OUTPUT", "-p", "tcp", "-d", lan_server, "--dport", port, "-j", "DROP"};
        QProcess add;
        add.setProcessChannelMode(QProcess::MergedChannels);
        add.start(iptables, QStringList{"-w", "-A"} + rule);
        QVERIFY(add.waitForFinished(20000));
        if (add.exitCode() != 0)
            QSKIP(qPrintable("iptables cannot filter here: " + QString::fromLocal8Bit(add.readAll())));
        remove_fault = [iptables, rule] { QProcess::execute(iptables, QStringList{"-w", "-D"} + rule); };
    }

    // The first scan hangs: the slide show goes on meanwhile, and the deadline's box comes.
    const Scan first = timed_scan(milk.code, deadline_ms * 3 / 4);
    QVERIFY(first.ended);
    QCOMPARE(answerer->boxes.size(), 1);
    QCOMPARE(answerer->boxes[0].title, sql_error);
    QCOMPARE(answerer->boxes[0].text, deadline_text);
    qInfo("%s, first scan: box after %lld ms, ended after %lld ms, %d picture changes while it waited",
          qPrintable(fault), first.box_ms, first.ended_ms, first.slide_changes);
    QVERIFY2(first.box_ms >= deadline_ms && first.box_ms <= latest_box_ms,
             qPrintable(QStringLiteral("the box came after %1 ms").arg(first.box_ms)));
    QVERIFY2(first.slide_changes >= 5, qPrintable(QStringLiteral("%1 picture changes").arg(first.slide_changes)));
    QCOMPARE(name_shown(), butter.name);

    // A second scan while the first still waits.
    const Scan second = timed_scan(juice.code, answeredDuringFault ? 0 : deadline_ms * 3 / 4);
    QVERIFY(second.ended);
    if (answeredDuringFault) {
        QVERIFY2(answerer->boxes.size() == 1, qPrintable(describe(answerer->boxes)));
        QCOMPARE(name_shown(), juice.name);
        QVERIFY2(second.ended_ms < deadline_ms, qPrintable(QStringLiteral("the scan took %1 ms").arg(second.ended_ms)));
        qInfo("%s, second scan: answered after %lld ms", qPrintable(fault), second.ended_ms);
    } else {
        QCOMPARE(answerer->boxes.size(), 2);
        QCOMPARE(answerer->boxes[1].title, sql_error);
        QCOMPARE(answerer->boxes[1].text, deadline_text);
        qInfo("%s, second scan: box after %lld ms, %d picture changes while it waited", qPrintable(fault),
              second.box_ms, second.slide_changes);
        QVERIFY2(second.box_ms >= deadline_ms && second.box_ms <= latest_box_ms,
                 qPrintable(QStringLiteral("the box came after %1 ms").arg(second.box_ms)));
        QVERIFY2(second.slide_changes >= 5, qPrintable(QStringLiteral("%1 picture changes").arg(second.slide_changes)));
        QCOMPARE(name_shown(), butter.name);
    }
    for (const ModalCatcher::Box& box : qAsConst(answerer->boxes))
        QVERIFY2(box.closed_by_return, "Return did not close the box");
    if (fault == "lock")
        QTRY_COMPARE(lock_waits(), 2);
    // The screen still plays after the boxes.
    QVERIFY(colour_changes(slide_show(), 600) >= 2);

    // A connect that gets no answer ends at the driver's limit, a second after the deadline.
    if (stillWaitingMax == 0)
        QTRY_COMPARE_WITH_TIMEOUT(kiosk->lookups()->running(), 0, latest_box_ms + 2000);
    const int waiting = kiosk->lookups()->running();
    QVERIFY2(waiting >= stillWaitingMin && waiting <= stillWaitingMax,
             qPrintable(QStringLiteral("%1 lookups still wait").arg(waiting)));

    // The fault goes; the next scan works at once, while stuck lookups may still be ending.
    lift_fault();
    QElapsedTimer since_lifted;
    since_lifted.start();
    scan_found(batteries);
    QTRY_COMPARE_WITH_TIMEOUT(kiosk->lookups()->running(), 0, 20000);
    qInfo("%s: %d lookups still waited when the fault went; all ended %lld ms after", qPrintable(fault), waiting,
          since_lifted.elapsed());
    QTest::qWait(100);

    // Every lookup reported back: the one before, the two of the fault, the one after.
    QCOMPARE(outcomes.size(), 4);
    QVector<QPair<quint64, lookup::ScanOutcome>> ordered;
    for (const QList<QVariant>& o : qAsConst(outcomes))
        ordered.append({o.at(0).value<quint64>(), o.at(1).value<lookup::ScanOutcome>()});
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto late_is = [](const lookup::ScanOutcome& o, const QString& what) {
        if (o.show)
            return !o.failure.failed() && o.values.name == what;
        return o.failure.title == what;
    };
    const lookup::ScanOutcome& a = ordered[1].second;
    const lookup::ScanOutcome& b = ordered[2].second;
    QVERIFY2(late_is(a, lateFirst), qPrintable(QStringLiteral("the first scan brought %1 / %2")
                                                   .arg(a.values.name, a.failure.title + ": " + a.failure.text)));
    if (!lateSecond.isEmpty())
        QVERIFY2(late_is(b, lateSecond), qPrintable(QStringLiteral("the second scan brought %1 / %2")
                                                        .arg(b.values.name, b.failure.title + ": " + b.failure.text)));
    else
        QVERIFY2(late_is(b, juice.name) || late_is(b, connection_box),
                 qPrintable(QStringLiteral("the second scan brought %1 / %2").arg(b.values.name, b.failure.title)));

    // What came late was never shown: the window showed the answered scans only, and no box
    // beyond the deadlines'.
    const QStringList expected = answeredDuringFault ? QStringList{juice.name, batteries.name} : QStringList{batteries.name};
    sample_name();
    QCOMPARE(names, expected);
    QCOMPARE(name_shown(), batteries.name);
    QCOMPARE(answerer->boxes.size(), answeredDuringFault ? 1 : 2);
    check_sessions();
}

void tst_LookupDeadline::serverGoneAndBack_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("box");  // the title of the scan's box; empty: no box

    // The backend running the scan's product query is killed: the server ends every session
    // and starts again after recovery. The scan shows the driver's report of the lost statement.
    QTest::newRow("server killed during a statement") << "kill" << sql_error;
    // Between two scans: a pooled connection is dead when the next scan takes it.
    QTest::newRow("server restarted between two scans") << "restart" << QString();
}

void tst_LookupDeadline::serverGoneAndBack()
{
    QFETCH(QString, fault);
    QFETCH(QString, box);

    // Two lookups ran at once before the fault, as with any scan that replaced a slower one:
    // with pooling, the pool holds at least two connections to the server that goes away.
    press_scan(chocolate.code);
    QTRY_COMPARE_WITH_TIMEOUT(kiosk->lookups()->running(), 1, 500);
    scan_found(butter);
    QTRY_COMPARE_WITH_TIMEOUT(kiosk->lookups()->running(), 0, 5000);
    QTest::qWait(100);
    const QStringList before = kiosk_sessions();
    qInfo("%s: %d kiosk sessions before the fault", qPrintable(fault), int(before.size()));
    if (pooling)
        QVERIFY2(before.size() >= 2, qPrintable(before.join(", ")));
    sample_name();
    names.clear();

    if (fault == "kill") {
        // Kills the backend of the water's product query as soon as it runs.
        QProcess killer;
        killer.setProcessChannelMode(QProcess::MergedChannels);
        // The server keeps only the start of a long statement's text: the water's query is the
        // one that sleeps.
        const QString find = QStringLiteral("SELECT pid FROM pg_stat_activity WHERE usename = 'zrvn_kiosk' AND state = 'active' "
                                            "AND wait_event = 'PgSleep'");
        const QStringList argv = on_host(
            {"bash", "-c",
             "for i in $(seq 300); do pid=$(bash \"$1\" psql \"$2\" -At -c \"$3\") || exit 1; "
             "if [ -n \"$pid\" ]; then kill -KILL $pid && echo \"killed $pid\" && exit 0; fi; sleep 0.02; done; exit 1",
             "killer", QStringLiteral(ZRVN_SOURCE_DIR "/scripts/retaildb"), db_dir, find});
        const qint64 offset = log_size();
        killer.start(argv.first(), argv.mid(1));
        QVERIFY(killer.waitForStarted());
        const Scan s = timed_scan(water.code);
        QVERIFY(killer.state() == QProcess::NotRunning || killer.waitForFinished(30000));
        QVERIFY2(killer.exitCode() == 0, killer.readAll().constData());
        QVERIFY(s.ended);
        qInfo("killed during a statement: box after %lld ms: %s", s.box_ms, qPrintable(answerer->boxes.value(0).text.section(QLatin1Char('\n'), 0, 1)));
        QVERIFY2(answerer->boxes.size() == 1, qPrintable(describe(answerer->boxes)));
        QCOMPARE(answerer->boxes[0].title, box);
        // The driver's report of the statement that was cut short, not the deadline's box.
        QVERIFY2(answerer->boxes[0].text.contains(water_query), qPrintable(answerer->boxes[0].text));
        QVERIFY2(s.box_ms >= 0 && s.box_ms <= latest_box_ms, qPrintable(QStringLiteral("the box came after %1 ms").arg(s.box_ms)));
        QCOMPARE(name_shown(), butter.name);
        // The server went through its restart of all backends and takes connections again.
        QTRY_VERIFY_WITH_TIMEOUT(log_since(offset).contains("was terminated by signal 9"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(sql(QStringLiteral("SELECT 1")) == QLatin1String("1"), 30000);
    } else {
        QVERIFY(retaildb(QStringLiteral("pause")));
        QVERIFY(retaildb(QStringLiteral("resume")));
        QVERIFY(box.isEmpty());
    }

    scan_found(batteries);
    QVERIFY2(answerer->boxes.size() == (box.isEmpty() ? 0 : 1), qPrintable(describe(answerer->boxes)));
    sample_name();
    QCOMPARE(names, QStringList{batteries.name});
    QTRY_COMPARE_WITH_TIMEOUT(kiosk->lookups()->running(), 0, 10000);
    check_sessions();
}

void tst_LookupDeadline::waitingLookupsBounded()
{
    QSignalSpy outcomes(kiosk->lookups(), &lookup::CLookupRunner::finished);
    scan_found(butter);
    names.clear();

    lock_product_table();
    if (QTest::currentTestFailed())
        return;

    // Four scans wait on the lock, each with its deadline's box.
    for (int i = 0; i < 4; ++i) {
        const Scan s = timed_scan(milk.code);
        QVERIFY(s.ended);
        QCOMPARE(answerer->boxes.size(), i + 1);
        QCOMPARE(answerer->boxes[i].title, sql_error);
        QCOMPARE(answerer->boxes[i].text, deadline_text);
        QVERIFY2(s.box_ms >= deadline_ms && s.box_ms <= latest_box_ms,
                 qPrintable(QStringLiteral("box %1 came after %2 ms").arg(i + 1).arg(s.box_ms)));
    }
    QCOMPARE(kiosk->lookups()->running(), 4);
    QTRY_COMPARE(lock_waits(), 4);

    // The fifth is refused at once, and nothing of it reaches the server.
    const qint64 offset = log_size();
    const Scan refused = timed_scan(batteries.code);
    QVERIFY(refused.ended);
    qInfo("refusal box after %lld ms", refused.box_ms);
    QCOMPARE(answerer->boxes.size(), 5);
    QCOMPARE(answerer->boxes[4].title, sql_error);
    QCOMPARE(answerer->boxes[4].text, refusal_text);
    QVERIFY2(refused.box_ms >= 0 && refused.box_ms < 200, qPrintable(QStringLiteral("the box came after %1 ms").arg(refused.box_ms)));
    // A refused scan starts no lookup: none is open for it.
    --open_lookups;
    QTest::qWait(500);
    const QByteArray log = log_since(offset);
    QVERIFY2(!log.contains(batteries.code.toLatin1()) && !log.contains("user=zrvn_kiosk"), log.constData());
    QCOMPARE(kiosk->lookups()->running(), 4);
    QCOMPARE(lock_waits(), 4);

    // The lock goes: the four end, none of their answers shows, and the next scan works.
    lift_fault();
    QTRY_COMPARE_WITH_TIMEOUT(kiosk->lookups()->running(), 0, 10000);
    QTest::qWait(100);
    QCOMPARE(outcomes.size(), 5);
    for (int i = 1; i < 5; ++i) {
        const lookup::ScanOutcome o = outcomes.at(i).at(1).value<lookup::ScanOutcome>();
        QVERIFY2(o.show && o.values.name == milk.name, qPrintable(o.values.name + " / " + o.failure.text));
    }
    sample_name();
    QCOMPARE(names, QStringList());
    QCOMPARE(name_shown(), butter.name);
    check_sessions();
    scan_found(batteries);
    QCOMPARE(answerer->boxes.size(), 5);
    sample_name();
    QCOMPARE(names, QStringList{batteries.name});
}

void tst_LookupDeadline::newestScanWins()
{
    scan_found(butter);
    names.clear();
    QSignalSpy outcomes(kiosk->lookups(), &lookup::CLookupRunner::finished);
    QSignalSpy ended(kiosk.data(), &CPriceChecker::lookup_ended);
    QElapsedTimer clock;
    clock.start();
    qint64 slow_answer_ms = -1;
    QObject on_outcome;
    connect(kiosk->lookups(), &lookup::CLookupRunner::finished, &on_outcome, [&] {
        if (slow_answer_ms < 0 && outcomes.size() == 2)
            slow_answer_ms = clock.elapsed();
    });

    // The chocolate's lookup takes a second; the batteries are scanned while it runs.
    press_scan(chocolate.code);
    QTRY_COMPARE_WITH_TIMEOUT(kiosk->lookups()->running(), 1, 500);
    const Scan newer = timed_scan(batteries.code);
    QVERIFY(newer.ended);
    QCOMPARE(name_shown(), batteries.name);
    QCOMPARE(kiosk->lookups()->running(), 1);

    // The chocolate's answer comes within its deadline, and is dropped; past its deadline no
    // box comes either.
    QTRY_COMPARE_WITH_TIMEOUT(kiosk->lookups()->running(), 0, 10000);
    QTest::qWait(qMax<qint64>(100, deadline_ms + 500 - clock.elapsed()));
    QCOMPARE(outcomes.size(), 2);
    // The superseded scan's lookup has the lower id.
    const int older = outcomes.at(0).at(0).value<quint64>() < outcomes.at(1).at(0).value<quint64>() ? 0 : 1;
    const lookup::ScanOutcome slow = outcomes.at(older).at(1).value<lookup::ScanOutcome>();
    QVERIFY2(slow.show && slow.values.name == chocolate.name, qPrintable(slow.values.name + " / " + slow.failure.text));
    qInfo("the superseded answer came after %lld ms", slow_answer_ms);
    QVERIFY2(slow_answer_ms >= 1000 && slow_answer_ms < deadline_ms, qPrintable(QString::number(slow_answer_ms)));
    QVERIFY2(answerer->boxes.isEmpty(), qPrintable(describe(answerer->boxes)));
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.at(0).at(0).toString(), batteries.code);
    sample_name();
    QCOMPARE(names, QStringList{batteries.name});
    QCOMPARE(name_shown(), batteries.name);
    check_sessions();
}

QTEST_MAIN(tst_LookupDeadline)
#include "tst_lookup_deadline.moc"
