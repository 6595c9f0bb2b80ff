// Database faults against a stand-in server of the test's own, which it stops, freezes and
// starts again: the kiosk reports each fault in its box, keeps on the screen what a failed
// scan leaves alone, never waits longer than the driver's connect timeout, and its idle
// screen goes on playing.
#include "kioskfixture.h"
#include "paneltext.h"
#include "panelwidget.h"
#include "pricechecker.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace kiosk_fixture;

namespace {

// A scan ends at its deadline, 5 seconds by default, and its box shows within a second of it.
constexpr int deadline_ms = 5000;
constexpr int longest_scan_ms = deadline_ms + 1000;

} // namespace

class tst_DatabaseFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void serverDownAtScan();
    void serverBackAgain();
    void failingStatement_data();
    void failingStatement();
    void serverStoppedDuringStatement();
    void frozenServer();
    void serverStoppedDuringRunOfScans();
    void keysWhileLookupWaits();

private:
    // Runs scripts/retaildb with the stand-in's directory after the command.
    bool retaildb(const QString& command, const QStringList& more = {}, int timeout_ms = 60000);
    bool sql(const QString& statement) { return retaildb(QStringLiteral("psql"), {"-c", statement}); }
    // A scan that must find its product, without any box.
    void scan_found(CPriceChecker* kiosk, const Product& product);
    QString name_shown(CPriceChecker* kiosk) const { return visible_texts(kiosk->panels()[0]).value(0); }
    CPanelWidget* slide_show(CPriceChecker* kiosk) const { return kiosk->panels()[3]; }
    qint64 postmaster_pid() const;

    QString db_dir;
    QString connectstring;
    QStringList expressions;
    QTemporaryDir work;
    QString slide_panel;
    QScopedPointer<CPriceChecker> kiosk;
};

bool tst_DatabaseFaults::retaildb(const QString& command, const QStringList& more, int timeout_ms)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("bash"), QStringList{QStringLiteral(ZRVN_SOURCE_DIR "/scripts/retaildb"), command, db_dir} + more);
    const bool done = p.waitForFinished(timeout_ms);
    const QByteArray out = p.readAll();
    if (!done || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("retaildb %s failed: %s", qPrintable(command), out.constData());
        return false;
    }
    return true;
}

qint64 tst_DatabaseFaults::postmaster_pid() const
{
    // The cluster lives in the directory itself, or where its cluster-dir file says.
    QString cluster = QString::fromUtf8(read_bytes(db_dir + "/cluster-dir")).trimmed();
    if (cluster.isEmpty())
        cluster = db_dir;
    return read_bytes(cluster + "/pgdata/postmaster.pid").split('\n').value(0).toLongLong();
}

void tst_DatabaseFaults::initTestCase()
{
    db_dir = qEnvironmentVariable("ZRVN_FAULTS_DB_DIR");
    QVERIFY2(!db_dir.isEmpty(), "ZRVN_FAULTS_DB_DIR must name a started stand-in of this test's own");
    connectstring = QString::fromUtf8(read_bytes(db_dir + "/connectstring")).trimmed();
    QVERIFY2(!connectstring.isEmpty(), qPrintable("no connect string in " + db_dir));
    expressions = stand_in_expressions();
    QCOMPARE(expressions.size(), 3);

    // The idle screen: a slide show of three colours, a tenth of a second each. Its panel
    // writes the information log into the working directory.
    QVERIFY(work.isValid());
    QVERIFY(QDir::setCurrent(work.path()));
    const QColor colours[] = {QColor(0xc0, 0x20, 0x20), QColor(0x20, 0xc0, 0x20), QColor(0x20, 0x20, 0xc0)};
    for (int i = 0; i < 3; ++i) {
        QImage image(60, 40, QImage::Format_RGB32);
        image.fill(colours[i]);
        QVERIFY(image.save(work.filePath(QStringLiteral("slide%1.png").arg(i))));
    }
    slide_panel = QStringLiteral("<panel><content type='picture' path='%1' filename='*.png' timeout='100'/>"
                                 "<size width='60' height='40'/></panel>\n")
                      .arg(xml_escaped(work.path()));
    kiosk.reset(make_kiosk(work.path(), settings_xml(connectstring, expressions, 60, slide_panel)));
    QVERIFY(kiosk && kiosk->initialized());
    QVERIFY(QTest::qWaitForWindowExposed(kiosk.data()));
}

void tst_DatabaseFaults::init()
{
    // Every case starts with the server up and running.
    QVERIFY(retaildb(QStringLiteral("resume")));
}

void tst_DatabaseFaults::cleanupTestCase()
{
    const qint64 pid = postmaster_pid();
    if (pid > 0)
        ::kill(pid_t(pid), SIGCONT);
    retaildb(QStringLiteral("resume"));
    kiosk.reset();
}

void tst_DatabaseFaults::scan_found(CPriceChecker* window, const Product& product)
{
    ModalCatcher answerer(ModalCatcher::ReturnKey);
    QVERIFY(scan(window, product.code));
    QVERIFY2(answerer.boxes.isEmpty(), qPrintable(answerer.boxes.value(0).title + ": " + answerer.boxes.value(0).text));
    QTRY_COMPARE(visible_texts(window->panels()[0]), QStringList{product.name});
    QVERIFY(window->display_timer()->isActive());
}

void tst_DatabaseFaults::serverDownAtScan()
{
    scan_found(kiosk.data(), milk);
    const int remaining = kiosk->display_timer()->remainingTime();
    QVERIFY(retaildb(QStringLiteral("pause")));

    ModalCatcher answerer(ModalCatcher::ReturnKey);
    for (int attempt = 0; attempt < 2; ++attempt) {
        QElapsedTimer clock;
        clock.start();
        QVERIFY(scan(kiosk.data(), batteries.code));
        QVERIFY2(clock.elapsed() < longest_scan_ms, qPrintable(QStringLiteral("the scan took %1 ms").arg(clock.elapsed())));
        QCOMPARE(answerer.titles().size(), attempt + 1);
        QCOMPARE(answerer.titles().last(), connection_box);
        QVERIFY2(answerer.boxes.last().closed_by_return, "Return did not close the box");
        QVERIFY2(answerer.boxes.last().text.endsWith('.'), qPrintable(answerer.boxes.last().text));

        // The product shown before stays, and its countdown goes on.
        QCOMPARE(name_shown(kiosk.data()), milk.name);
        QVERIFY(kiosk->display_timer()->isActive());
        QVERIFY(kiosk->display_timer()->remainingTime() <= remaining);
    }
    // The idle screen plays on.
    QVERIFY(colour_changes(slide_show(kiosk.data()), 600) >= 2);
}

void tst_DatabaseFaults::serverBackAgain()
{
    QVERIFY(retaildb(QStringLiteral("pause")));
    ModalCatcher answerer(ModalCatcher::ReturnKey);
    QVERIFY(scan(kiosk.data(), milk.code));
    QCOMPARE(answerer.titles(), QStringList{connection_box});

    QVERIFY(retaildb(QStringLiteral("resume")));
    scan_found(kiosk.data(), batteries);
    scan_found(kiosk.data(), milk);
    QCOMPARE(answerer.boxes.size(), 1);
}

void tst_DatabaseFaults::failingStatement_data()
{
    QTest::addColumn<QString>("table");      // renamed away for the scan
    QTest::addColumn<QString>("statement");  // text of the statement that fails
    QTest::addColumn<bool>("displayKept");   // the previous product stays; else the defaults show

    // The product query fails: its box, and the product before stays on the screen.
    QTest::newRow("product query") << "sprres" << "FROM sprres spr WHERE code = '100001'" << true;
    // A statement of the barcode resolution fails: its box, then the code counts as unknown.
    QTest::newRow("barcode table") << "sprres_ed" << QString() << false;
    QTest::newRow("template table") << "spredn" << QString() << false;
}

void tst_DatabaseFaults::failingStatement()
{
    QFETCH(QString, table);
    QFETCH(QString, statement);
    QFETCH(bool, displayKept);

    // When the display of the product before ends, on a clock of the test's own.
    QElapsedTimer clock;
    clock.start();
    scan_found(kiosk.data(), batteries);
    const qint64 display_end = clock.elapsed() + kiosk->display_timer()->remainingTime();
    // The kiosk's display timer is a coarse one, and Qt runs a coarse timer of 20 s or more
    // (here a minute) to the nearest whole second: a countdown started anew ends at least this
    // wait less a second later than the one before, and one left alone ends when it did.
    const int between_scans_ms = 1500;
    QTest::qWait(between_scans_ms);

    QVERIFY(sql(QStringLiteral("ALTER TABLE %1 RENAME TO %1_gone").arg(table)));
    ModalCatcher answerer(ModalCatcher::ReturnKey);
    const bool scanned = scan(kiosk.data(), milk.code);
    const qint64 new_display_end = clock.elapsed() + kiosk->display_timer()->remainingTime();
    const bool restored = sql(QStringLiteral("ALTER TABLE %1_gone RENAME TO %1").arg(table));

    QVERIFY(scanned);
    QCOMPARE(answerer.titles(), QStringList{"SQL Error"});
    const QString text = answerer.boxes[0].text;
    QVERIFY2(answerer.boxes[0].closed_by_return, "Return did not close the box");
    QVERIFY2(text.contains(table), qPrintable(text));
    if (!statement.isEmpty())
        QVERIFY2(text.contains(statement), qPrintable(text));
    if (displayKept) {
        // Same product, same countdown.
        QCOMPARE(name_shown(kiosk.data()), batteries.name);
        QVERIFY2(qAbs(new_display_end - display_end) < 50, qPrintable(QString::number(new_display_end - display_end)));
    } else {
        // The defaults, with a countdown started anew.
        QTRY_COMPARE(name_shown(kiosk.data()), QStringLiteral("The bar code was not recognized"));
        QVERIFY2(new_display_end - display_end >= between_scans_ms - 1000 - 100,
                 qPrintable(QString::number(new_display_end - display_end)));
    }
    QVERIFY(restored);

    // With the table back, the same scan works.
    scan_found(kiosk.data(), milk);
    QCOMPARE(answerer.boxes.size(), 1);
}

void tst_DatabaseFaults::serverStoppedDuringStatement()
{
    // A name expression that keeps the product query for the milk on the server for ten seconds.
    QStringList slow = expressions;
    slow[0] = QStringLiteral("CASE WHEN spr.code = '100001' THEN (SELECT dbo.fn_fullnnname( spr.code ) FROM pg_sleep(10))"
                             " ELSE dbo.fn_fullnnname( spr.code ) END AS name");
    kiosk.reset(make_kiosk(work.path(), settings_xml(connectstring, slow, 60, slide_panel)));
    QVERIFY(kiosk && kiosk->initialized());
    CPriceChecker* window = kiosk.data();
    scan_found(window, batteries);

    // The server stops as soon as the product query has reached it.
    const QString log = db_dir + "/postgresql.log";
    QProcess stopper;
    stopper.setProcessChannelMode(QProcess::MergedChannels);
    stopper.start(QStringLiteral("bash"),
                  {"-c",
                   "for i in $(seq 200); do tail -c +$2 \"$1\" | grep -q 'FROM pg_sleep(10)' && exec bash \"$3\" pause \"$4\"; "
                   "sleep 0.05; done; exit 1",
                   "stopper", log, QString::number(QFileInfo(log).size() + 1),
                   QStringLiteral(ZRVN_SOURCE_DIR "/scripts/retaildb"), db_dir});
    QVERIFY(stopper.waitForStarted());

    ModalCatcher answerer(ModalCatcher::ReturnKey);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(scan(window, milk.code));
    const qint64 took = clock.elapsed();
    QVERIFY(stopper.waitForFinished(30000));
    QVERIFY2(stopper.exitCode() == 0, stopper.readAll().constData());

    // The statement was cut short, not waited for.
    QVERIFY2(took < 9000, qPrintable(QStringLiteral("the scan took %1 ms").arg(took)));
    QCOMPARE(answerer.titles(), QStringList{"SQL Error"});
    QVERIFY2(answerer.boxes[0].text.contains("pg_sleep(10)"), qPrintable(answerer.boxes[0].text));
    QCOMPARE(name_shown(window), batteries.name);

    // While it is down, scans get the connection box; then it comes back.
    QVERIFY(scan(window, milk.code));
    QCOMPARE(answerer.titles(), (QStringList{"SQL Error", connection_box}));
    QVERIFY(retaildb(QStringLiteral("resume")));
    kiosk.reset(make_kiosk(work.path(), settings_xml(connectstring, expressions, 60, slide_panel)));
    QVERIFY(kiosk && kiosk->initialized());
    scan_found(kiosk.data(), milk);
}

void tst_DatabaseFaults::frozenServer()
{
    // A server that takes connections but never answers: the kernel still accepts them.
    scan_found(kiosk.data(), milk);
    const qint64 pid = postmaster_pid();
    QVERIFY(pid > 0);
    QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);

    ModalCatcher answerer(ModalCatcher::ReturnKey);
    QElapsedTimer clock;
    clock.start();
    const bool scanned = scan(kiosk.data(), batteries.code);
    const qint64 took = clock.elapsed();
    ::kill(pid_t(pid), SIGCONT);
    QVERIFY(scanned);

    QVERIFY2(took >= deadline_ms - 100 && took < longest_scan_ms,
             qPrintable(QStringLiteral("the scan took %1 ms").arg(took)));
    QCOMPARE(answerer.titles(), QStringList{"SQL Error"});
    QCOMPARE(answerer.boxes[0].text, QStringLiteral("The database did not answer within 5 seconds."));
    QCOMPARE(name_shown(kiosk.data()), milk.name);
    QVERIFY(colour_changes(slide_show(kiosk.data()), 600) >= 2);
    scan_found(kiosk.data(), batteries);
}

void tst_DatabaseFaults::serverStoppedDuringRunOfScans()
{
    // Scans arrive one after another as the event loop runs, while the server is stopped and
    // started again by a process of its own; each scan ends in its product or in one box.
    enum class Phase { Up, Stopping, Down, Starting, Back };
    Phase phase = Phase::Up;
    QProcess control;
    int scans = 0, found = 0, failed = 0, after_restart = 0, failed_while_down = 0;
    QStringList problems;
    qint64 slowest = 0;
    QColor last_colour = painted_colour(slide_show(kiosk.data()));
    int colour_changes_seen = 0;

    ModalCatcher answerer(ModalCatcher::ReturnKey);
    QTimer pace;
    pace.setInterval(120);
    QEventLoop loop;
    connect(&pace, &QTimer::timeout, this, [&] {
        const QColor now = painted_colour(slide_show(kiosk.data()));
        colour_changes_seen += now != last_colour ? 1 : 0;
        last_colour = now;

        const Product& product = scans % 2 ? batteries : milk;
        const int boxes_before = answerer.boxes.size();
        QElapsedTimer clock;
        clock.start();
        if (!scan(kiosk.data(), product.code))
            problems << QStringLiteral("scan %1 was not read").arg(scans + 1);
        slowest = qMax(slowest, clock.elapsed());
        ++scans;

        const int new_boxes = answerer.boxes.size() - boxes_before;
        if (new_boxes == 0) {
            ++found;
            if (kiosk->current_settings().name.text != product.name)
                problems << QStringLiteral("scan %1 shows '%2'").arg(scans).arg(kiosk->current_settings().name.text);
        } else {
            ++failed;
            const QString title = answerer.boxes.last().title;
            if (new_boxes > 1 || (title != connection_box && title != QLatin1String("SQL Error")))
                problems << QStringLiteral("scan %1: boxes %2").arg(scans).arg(answerer.titles().mid(boxes_before).join(", "));
            if (phase == Phase::Back)
                problems << QStringLiteral("scan %1 failed after the restart: %2").arg(scans).arg(title);
            if (phase == Phase::Down)
                ++failed_while_down;
        }
        if (phase == Phase::Back)
            ++after_restart;

        // The server's life, at the pace of the scans.
        if (phase == Phase::Up && scans == 3) {
            control.start(QStringLiteral("bash"), {QStringLiteral(ZRVN_SOURCE_DIR "/scripts/retaildb"), "pause", db_dir});
            phase = Phase::Stopping;
        } else if (phase == Phase::Stopping && control.state() == QProcess::NotRunning) {
            phase = Phase::Down;
        } else if (phase == Phase::Down && failed_while_down >= 3) {
            control.start(QStringLiteral("bash"), {QStringLiteral(ZRVN_SOURCE_DIR "/scripts/retaildb"), "resume", db_dir});
            phase = Phase::Starting;
        } else if (phase == Phase::Starting && control.state() == QProcess::NotRunning) {
            phase = Phase::Back;
        } else if ((phase == Phase::Back && after_restart >= 3) || scans >= 80) {
            loop.quit();
            return;
        }
        pace.start();
    });
    pace.setSingleShot(true); // the next scan comes after this one has ended
    pace.start();
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    pace.stop();
    control.waitForFinished(30000);

    qInfo("%d scans: %d found, %d failed; slowest %lld ms", scans, found, failed, slowest);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    QVERIFY2(phase == Phase::Back && after_restart >= 3, "the run did not get past the restart");
    QVERIFY(failed_while_down >= 3);
    QVERIFY(found >= 6);
    QVERIFY2(slowest < longest_scan_ms, qPrintable(QStringLiteral("a scan took %1 ms").arg(slowest)));
    for (const ModalCatcher::Box& box : qAsConst(answerer.boxes))
        QVERIFY2(box.closed_by_return, qPrintable("Return did not close " + box.title));
    // The slide show changed picture throughout the run.
    QVERIFY2(colour_changes_seen >= scans / 3, qPrintable(QStringLiteral("%1 changes in %2 scans").arg(colour_changes_seen).arg(scans)));
}

namespace {

// Counts the presses of one key that reach the application as copies handed back by the barcode
// reader (posted, so not spontaneous).
class HandedBack : public QObject
{
public:
    explicit HandedBack(int key)
        : key(key)
    {
        qApp->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && !event->spontaneous()
            && static_cast<QKeyEvent*>(event)->key() == key)
            ++count;
        return false;
    }

private:
    int key;
};

} // namespace

void tst_DatabaseFaults::keysWhileLookupWaits()
{
    // While a scan's lookup waits for a frozen server, the reader goes on as on an idle screen:
    // a person's key press is handed back, a scan typed meanwhile is one whole code, and that
    // newer scan is the one shown.
    scan_found(kiosk.data(), batteries);
    auto* reader = kiosk->findChild<CBarcoder*>();
    QVERIFY(reader);
    QSignalSpy read(reader, &CBarcoder::barcode_read);
    QSignalSpy ended(kiosk.data(), &CPriceChecker::lookup_ended);
    ModalCatcher answerer(ModalCatcher::ReturnKey);
    const qint64 pid = postmaster_pid();
    QVERIFY(pid > 0);
    QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);

    auto type_scan = [&](const QString& code) {
        for (const QChar c : code)
            type_key(kiosk.data(), c.unicode(), QString(c));
        type_key(kiosk.data(), Qt::Key_Return, QStringLiteral("\r"));
    };
    type_scan(QStringLiteral("4601000000036"));
    QTRY_COMPARE(read.count(), 1);
    QVERIFY(kiosk->lookup_running());

    HandedBack sevens(Qt::Key_7);
    type_key(kiosk.data(), Qt::Key_7, QStringLiteral("7"));
    QTRY_COMPARE(sevens.count, 1);
    QCOMPARE(read.count(), 1);

    type_scan(milk.code);
    QTRY_COMPARE(read.count(), 2);
    QCOMPARE(read.at(1).at(0).toString(), milk.code);
    QCOMPARE(kiosk->lookups()->running(), 2);

    // The server wakes before the deadline: the newer scan shows, the older one never does.
    QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, longest_scan_ms);
    QCOMPARE(ended.at(0).at(0).toString(), milk.code);
    QVERIFY2(answerer.boxes.isEmpty(), qPrintable(answerer.boxes.value(0).title + ": " + answerer.boxes.value(0).text));
    QCOMPARE(name_shown(kiosk.data()), milk.name);
    QTRY_COMPARE_WITH_TIMEOUT(kiosk->lookups()->running(), 0, longest_scan_ms);
    QTest::qWait(100);
    QCOMPARE(name_shown(kiosk.data()), milk.name);
    QCOMPARE(ended.count(), 1);
    QCOMPARE(sevens.count, 1);
}

QTEST_MAIN(tst_DatabaseFaults)
#include "tst_database_faults.moc"
