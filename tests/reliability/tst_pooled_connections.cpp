// Scans through connections that unixODBC's pool keeps between them (Pooling in odbcinst.ini, as
// the README shows it), against a stand-in of the test's own: the pooled connection dies with a
// restarted server or is closed by the server while idle, and the next scan still shows its own
// product, without a box and without waiting.
#include "kioskfixture.h"
#include "odbcpool.h"
#include "paneltext.h"
#include "panelwidget.h"
#include "pricechecker.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace kiosk_fixture;

namespace {

// A scan waits at most the 5 s connect timeout, and a little more on a busy machine.
constexpr int longest_scan_ms = 10000;

} // namespace

class tst_PooledConnections : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void connectionKeptBetweenScans();
    void pooledConnectionDied_data();
    void pooledConnectionDied();
    void serverDownAtScanThenBack();

private:
    bool retaildb(const QString& command, const QStringList& more = {}, QByteArray* out = nullptr);
    bool sql(const QString& statement, QByteArray* out = nullptr)
    {
        return retaildb(QStringLiteral("psql"), {"-At", "-c", statement}, out);
    }
    // The kiosk's sessions on the server, by their process ids.
    QStringList kiosk_sessions();
    void scan_found(const Product& product);
    QString name_shown() const { return visible_texts(kiosk->panels()[0]).value(0); }

    QString db_dir;
    QTemporaryDir work;
    QString connectstring;
    QScopedPointer<CPriceChecker> kiosk;
};

bool tst_PooledConnections::retaildb(const QString& command, const QStringList& more, QByteArray* out)
{
    QProcess p;
    p.start(QStringLiteral("bash"), QStringList{QStringLiteral(ZRVN_SOURCE_DIR "/scripts/retaildb"), command, db_dir} + more);
    const bool done = p.waitForFinished(60000);
    if (out)
        *out = p.readAllStandardOutput();
    if (!done || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("retaildb %s failed: %s", qPrintable(command), p.readAllStandardError().constData());
        return false;
    }
    return true;
}

QStringList tst_PooledConnections::kiosk_sessions()
{
    QByteArray out;
    if (!sql(QStringLiteral("SELECT pid FROM pg_stat_activity WHERE usename = 'zrvn_kiosk' ORDER BY pid"), &out))
        return {QStringLiteral("<psql failed>")};
    return QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void tst_PooledConnections::initTestCase()
{
    db_dir = qEnvironmentVariable("ZRVN_POOLING_DB_DIR");
    QVERIFY2(!db_dir.isEmpty(), "ZRVN_POOLING_DB_DIR must name a started stand-in of this test's own");
    QVERIFY(work.isValid());

    // The driver registered by name with pooling on, in an odbcinst.ini of the test's own: the
    // lines the README gives for psqlODBC.
    QString driver = QString::fromUtf8(read_bytes(db_dir + "/connectstring")).trimmed();
    const QRegularExpressionMatch path = QRegularExpression(QStringLiteral("DRIVER=\\{([^}]*)\\}")).match(driver);
    QVERIFY2(path.hasMatch(), qPrintable(driver));
    connectstring = driver.replace(path.capturedStart(), path.capturedLength(),
                                   QStringLiteral("DRIVER={PostgreSQL Unicode}"));
    const QString ini = QStringLiteral("[ODBC]\nPooling = Yes\n\n[PostgreSQL Unicode]\nDriver = %1\nCPTimeout = 120\n"
                                       "Debug = 0\nCommLog = 0\n")
                            .arg(path.captured(1));
    QVERIFY(write_bytes(work.filePath("odbcinst.ini"), ini.toUtf8()));
    QVERIFY(write_bytes(work.filePath("odbc.ini"), QByteArray()));
    // Read by unixODBC at the first connection, which comes later.
    qputenv("ODBCSYSINI", QFile::encodeName(work.path()));

    QVERIFY(QDir::setCurrent(work.path()));
    // Pooling asked for in the settings, as the README's lines for a pooled kiosk give it.
    QByteArray xml = settings_xml(connectstring, stand_in_expressions(), 60);
    xml.replace("<connectstring>", "<connectstring pooling='1'>");
    kiosk.reset(make_kiosk(work.path(), xml));
    QVERIFY(kiosk && kiosk->initialized());
    QVERIFY(kiosk->current_settings().pooling);
    // The kiosk asked for pooling before its first connection, when the driver manager takes it.
    QVERIFY(lookup::pooling_granted());
    QVERIFY(QTest::qWaitForWindowExposed(kiosk.data()));
}

void tst_PooledConnections::init()
{
    QVERIFY(retaildb(QStringLiteral("resume")));
}

void tst_PooledConnections::cleanupTestCase()
{
    retaildb(QStringLiteral("resume"));
    sql(QStringLiteral("ALTER ROLE zrvn_kiosk RESET idle_session_timeout"));
    kiosk.reset();
}

void tst_PooledConnections::scan_found(const Product& product)
{
    ModalCatcher answerer(ModalCatcher::ReturnKey);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(scan(kiosk.data(), product.code));
    QVERIFY2(clock.elapsed() < longest_scan_ms, qPrintable(QStringLiteral("the scan took %1 ms").arg(clock.elapsed())));
    QVERIFY2(answerer.boxes.isEmpty(), qPrintable(answerer.boxes.value(0).title + ": " + answerer.boxes.value(0).text));
    QTRY_COMPARE(name_shown(), product.name);
}

void tst_PooledConnections::connectionKeptBetweenScans()
{
    // The cases below mean something only when the pool is at work: the kiosk closes its
    // connection after each scan, and the server still holds the same session.
    scan_found(milk);
    const QStringList kept = kiosk_sessions();
    QCOMPARE(kept.size(), 1);
    scan_found(batteries);
    QCOMPARE(kiosk_sessions(), kept);
}

void tst_PooledConnections::pooledConnectionDied_data()
{
    QTest::addColumn<QString>("fault");

    QTest::newRow("database restarted between two scans") << "restart";
    QTest::newRow("server ends the idle session") << "terminate";
    QTest::newRow("idle session timeout") << "idle timeout";
}

void tst_PooledConnections::pooledConnectionDied()
{
    QFETCH(QString, fault);

    if (fault == "idle timeout") {
        // Sessions started from here on are closed by the server after 300 ms without a statement.
        QVERIFY(sql(QStringLiteral("ALTER ROLE zrvn_kiosk SET idle_session_timeout = '300ms'")));
        QVERIFY(sql(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = 'zrvn_kiosk'")));
    }
    scan_found(milk);
    const QStringList before = kiosk_sessions();
    if (fault == "restart") {
        QVERIFY(retaildb(QStringLiteral("pause")));
        QVERIFY(retaildb(QStringLiteral("resume")));
        QCOMPARE(kiosk_sessions(), QStringList());
    } else if (fault == "terminate") {
        QCOMPARE(before.size(), 1);
        QVERIFY(sql(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = 'zrvn_kiosk'")));
        QTRY_COMPARE(kiosk_sessions(), QStringList());
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(kiosk_sessions(), QStringList(), 5000);
        QVERIFY(sql(QStringLiteral("ALTER ROLE zrvn_kiosk RESET idle_session_timeout")));
    }

    // The pool still holds the dead connection: the next scan shows its own product, not the
    // one before and not the default of an unknown code.
    scan_found(batteries);
    const QStringList after = kiosk_sessions();
    QCOMPARE(after.size(), 1);
    QVERIFY(!before.contains(after.first()));
    scan_found(milk);
}

void tst_PooledConnections::serverDownAtScanThenBack()
{
    scan_found(milk);
    QVERIFY(retaildb(QStringLiteral("pause")));
    ModalCatcher answerer(ModalCatcher::ReturnKey);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(scan(kiosk.data(), batteries.code));
    QVERIFY2(clock.elapsed() < longest_scan_ms, qPrintable(QStringLiteral("the scan took %1 ms").arg(clock.elapsed())));
    // One box for the scan, and the product before stays on the screen.
    QCOMPARE(answerer.titles(), QStringList{connection_box});
    QCOMPARE(name_shown(), milk.name);

    QVERIFY(retaildb(QStringLiteral("resume")));
    scan_found(batteries);
    QCOMPARE(answerer.boxes.size(), 1);
}

QTEST_MAIN(tst_PooledConnections)
#include "tst_pooled_connections.moc"
