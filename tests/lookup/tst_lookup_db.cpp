// Scans against the retail database stand-in, through the real QODBC driver.
#include "barcoder.h"
#include "keytyping.h"
#include "lookupwait.h"
#include "modalcatcher.h"
#include "odbcpool.h"
#include "unreachabledb.h"
#include "xmlescaped.h"
#include "paneltext.h"
#include "panelwidget.h"
#include "pricechecker.h"
#include "statements.h"

#include <QFile>
#include <QSqlError>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <limits>

namespace {

QString read_text(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

class tst_LookupDb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void scan_data();
    void scan();
    void statementsReachTheDatabase();
    void secondScanRestartsTheCountdown();
    void displayTime_data();
    void displayTime();
    void displayEndsOnce();
    void failingProductQueryKeepsTheDisplay();
    void failingNameExpression_data();
    void failingNameExpression();
    void poolingRequestedTooLate();
    void deadlineBoxWaitsForBurst();
    void twoWindowsLookUpAtOnce();
    void unreachableServer_data();
    void unreachableServer();

private:
    // A window of three text panels for name, price and remainder, with the stand-in's expressions.
    // Field expressions given here replace those of the stand-in; timeout is the display time
    // as the settings file writes it.
    CPriceChecker* make_window(const QString& connect, const QString& name_expression = QString(),
                               const QString& timeout = QStringLiteral("2"), const QString& more = QString());
    QString log_since(qint64 offset) const;
    // A window whose database takes the connection and never answers, with a deadline of
    // `querytimeout` seconds; null when no such port could be had.
    CPriceChecker* silent_window(UnreachableDatabase* nowhere, int querytimeout);

    QTemporaryDir dir;
    QString connectstring;
    QString log_path;
    QStringList expressions; // name, price, remainder
};

void tst_LookupDb::initTestCase()
{
    const QString db_dir = qEnvironmentVariable("ZRVN_RETAILDB_DIR");
    QVERIFY2(!db_dir.isEmpty(), "ZRVN_RETAILDB_DIR must name a started retail database stand-in");
    connectstring = read_text(db_dir + "/connectstring").trimmed();
    QVERIFY2(!connectstring.isEmpty(), qPrintable("no connect string in " + db_dir));
    log_path = db_dir + "/postgresql.log";
    QVERIFY(QFile::exists(log_path));

    expressions = read_text(QStringLiteral(ZRVN_SOURCE_DIR "/retaildb/expressions.txt")).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(expressions.size(), 3);
    QVERIFY(expressions[1].contains("%1"));
}

CPriceChecker* tst_LookupDb::make_window(const QString& connect, const QString& name_expression,
                                        const QString& timeout, const QString& more)
{
    static int serial = 0;
    const QString path = dir.filePath(QStringLiteral("zrvn%1.xml").arg(++serial));
    QString xml = "<zorvane version='1.0'>\n";
    for (int i = 0; i < 3; ++i)
        xml += QStringLiteral("<panel><content text='idle %1'/><size width='300' height='60'/></panel>\n").arg(i);
    xml += "<name panel='0' expression=\"" + xml_escaped(name_expression.isEmpty() ? expressions[0] : name_expression)
           + "\"/>\n";
    xml += "<price panel='1' defaultvalue='no price' expression=\"" + xml_escaped(expressions[1]) + "\"/>\n";
    xml += "<remainder panel='2' defaultvalue='-' expression=\"" + xml_escaped(expressions[2]) + "\"/>\n";
    xml += "<timeout>" + timeout + "</timeout>\n<connectstring>" + xml_escaped(connect) + "</connectstring>\n";
    xml += "<exitbarcode>0000000000000</exitbarcode>\n" + more + "</zorvane>\n";
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return nullptr;
    f.write(xml.toUtf8());
    f.close();

    auto* window = new CPriceChecker(path, nullptr, qApp);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->show();
    return window;
}

CPriceChecker* tst_LookupDb::silent_window(UnreachableDatabase* nowhere, int querytimeout)
{
    const QString unreachable = nowhere->connectstring(connectstring, true);
    if (unreachable.isEmpty())
        return nullptr;
    return make_window(unreachable, QString(), QStringLiteral("2"),
                       QStringLiteral("<querytimeout>%1</querytimeout>\n").arg(querytimeout));
}

QString tst_LookupDb::log_since(qint64 offset) const
{
    QFile f(log_path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    f.seek(offset);
    return QString::fromUtf8(f.readAll());
}

void tst_LookupDb::scan_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("shown"); // name, price, remainder panels

    QTest::newRow("sprres_ed barcode")
        << "4600000000015" << QStringList{"Milk 3.2% fat, 1 l carton", "89.90 RUB", "37.00 pcs"};
    QTest::newRow("sprnnbc barcode, product code with apostrophe")
        << "4601000000036" << QStringList{"Cognac D'Artagnan VSOP, 0.5 l", "1890.00 RUB", "6.00 pcs"};
    QTest::newRow("reg006 barcode") << "4602000000033"
                                    << QStringList{"T-shirt O'Neill, cotton", "1490.00 RUB", "7.00 pcs"};
    QTest::newRow("reg009 barcode") << "4603000000016"
                                    << QStringList{"Batteries AA alkaline, 4 pcs", "299.00 RUB", "17.00 pcs"};
    QTest::newRow("barcode with apostrophe") << "GIFT'500" << QStringList();
    QTest::newRow("weighted: main code and quantity 1.234")
        << "2212345012349" << QStringList{"Apples Golden, by weight", "184.98 RUB", "85.50 kg"};
    QTest::newRow("weighted: article code and quantity 0.5")
        << "2300042005000" << QStringList{"Cheese Rossiysky 50%, by weight", "449.50 RUB", "12.35 kg"};
    QTest::newRow("template quantity carried to the barcode tables")
        << "2298765002508" << QStringList{"Bananas, by weight", "29.75 RUB", "40.20 kg"};
    QTest::newRow("unknown code shows the defaults")
        << "4609999999997" << QStringList{"The bar code was not recognized", "no price", "-"};
    QTest::newRow("template matches, code unknown")
        << "2299999012349" << QStringList{"The bar code was not recognized", "no price", "-"};
}

void tst_LookupDb::scan()
{
    QFETCH(QString, code);
    QFETCH(QStringList, shown);

    ModalCatcher catcher;
    QScopedPointer<CPriceChecker> window(make_window(connectstring));
    QVERIFY(window && window->initialized());
    QVERIFY(look_up(window.data(), code));
    QVERIFY2(catcher.boxes.isEmpty(), catcher.boxes.isEmpty() ? "" : qPrintable(catcher.boxes[0].text));

    const auto& panels = window->panels();
    if (shown.isEmpty()) {
        // A found product whose values the table does not pin: it must not be the defaults.
        QTRY_VERIFY(!visible_texts(panels[1]).value(0).isEmpty());
        QVERIFY(visible_texts(panels[0]) != QStringList{"The bar code was not recognized"});
    } else {
        for (int i = 0; i < 3; ++i)
            QTRY_COMPARE(visible_texts(panels[i]), QStringList{shown[i]});
    }
    QVERIFY(window->display_timer()->isActive());
    QCOMPARE(window->display_timer()->interval(), 2000);

    // When the display time is over, the panels show their own texts again.
    QTRY_VERIFY_WITH_TIMEOUT(!window->display_timer()->isActive(), 4000);
    for (int i = 0; i < 3; ++i)
        QTRY_COMPARE(visible_texts(panels[i]), QStringList{QStringLiteral("idle %1").arg(i)});
}

void tst_LookupDb::statementsReachTheDatabase()
{
    QScopedPointer<CPriceChecker> window(make_window(connectstring));
    const qint64 offset = QFileInfo(log_path).size();
    QVERIFY(look_up(window.data(), "2212345012349"));
    QVERIFY(look_up(window.data(), "4601000000036"));

    const QString log = log_since(offset);
    // Each statement reaches the server exactly as built, tabs included, and nothing follows it.
    lookup::TemplateDigits weighted;
    weighted.maincode = "12345";
    const QStringList statements{
        lookup::template_query("2212345012349"),
        "SELECT code FROM sprres" + QString(14, '\t') + "WHERE  dbo.fn_chartoint( maincode )= 12345 ",
        "SELECT " + expressions[0] + ", " + expressions[2] + "," + QString(expressions[1]).arg("1.234")
            + "\tFROM sprres spr WHERE code = '500001'",
        lookup::template_query("4601000000036"),
        lookup::plain_barcode_query("4601000000036"),
        "SELECT " + expressions[0] + ", " + expressions[2] + "," + QString(expressions[1]).arg("1")
            + "\tFROM sprres spr WHERE code = 'D''ART-001'",
    };
    int from = 0;
    for (const QString& statement : statements) {
        const int at = log.indexOf(": " + statement + "\n", from);
        QVERIFY2(at >= 0, qPrintable("not in the log, in order: " + statement + "\n--- log:\n" + log.right(3000)));
        from = at + 1;
    }
    // The weighted code was found by its template: the barcode tables were not asked.
    QVERIFY(!log.contains(lookup::plain_barcode_query("2212345012349")));
}

void tst_LookupDb::secondScanRestartsTheCountdown()
{
    QScopedPointer<CPriceChecker> window(make_window(connectstring));
    QVERIFY(look_up(window.data(), "4600000000015"));
    QTest::qWait(1200);
    QVERIFY(look_up(window.data(), "4603000000016"));
    QVERIFY(window->display_timer()->remainingTime() > 1500);
    QTRY_COMPARE(visible_texts(window->panels()[0]), QStringList{"Batteries AA alkaline, 4 pcs"});
}

void tst_LookupDb::displayTime_data()
{
    QTest::addColumn<QString>("timeout"); // seconds, as the settings file has them
    QTest::addColumn<int>("interval");    // the display timer's milliseconds
    QTest::addColumn<bool>("active");     // whether the product is still on the screen

    QTest::newRow("ten seconds") << "10" << 10000 << true;
    QTest::newRow("largest that the timer holds") << "2147483" << 2147483000 << true;
    // More milliseconds than an int holds: the timer's longest interval, about 24.8 days.
    QTest::newRow("just beyond the timer's range") << "2147484" << std::numeric_limits<int>::max() << true;
    QTest::newRow("a year") << "31536000" << std::numeric_limits<int>::max() << true;
    QTest::newRow("largest integer") << "2147483647" << std::numeric_limits<int>::max() << true;
    QTest::newRow("zero clears at once") << "0" << 0 << false;
}

void tst_LookupDb::displayTime()
{
    QFETCH(QString, timeout);
    QFETCH(int, interval);
    QFETCH(bool, active);

    ModalCatcher catcher;
    QScopedPointer<CPriceChecker> window(make_window(connectstring, QString(), timeout));
    QVERIFY(window && window->initialized());
    QVERIFY(look_up(window.data(), "4600000000015"));
    QVERIFY(catcher.boxes.isEmpty());
    QCOMPARE(window->display_timer()->interval(), interval);
    if (active) {
        QVERIFY(window->display_timer()->isActive());
        QTest::qWait(100);
        QCOMPARE(visible_texts(window->panels()[1]), QStringList{"89.90 RUB"});
    } else {
        QTRY_VERIFY(!window->display_timer()->isActive());
        QTRY_COMPARE(visible_texts(window->panels()[1]), QStringList{"idle 1"});
    }
}

void tst_LookupDb::displayEndsOnce()
{
    // A display of one second, started by a scan as the kiosk starts it: the panels go back to
    // their own content after that second (a coarse timer may come 5 % early), once.
    QScopedPointer<CPriceChecker> window(make_window(connectstring, QString(), QStringLiteral("1")));
    QVERIFY(window && window->initialized());
    QTimer* timer = window->display_timer();
    QCOMPARE(timer->parent(), window.data());
    QSignalSpy ticks(timer, &QTimer::timeout);
    QElapsedTimer since_scan;
    since_scan.start(); // a little before the display starts, when the lookup has ended
    QVERIFY(look_up(window.data(), "4600000000015"));
    QTRY_COMPARE(visible_texts(window->panels()[1]), QStringList{"89.90 RUB"});
    QTRY_COMPARE_WITH_TIMEOUT(visible_texts(window->panels()[1]), QStringList{"idle 1"}, 10000);
    QVERIFY2(since_scan.elapsed() >= 950, qPrintable(QString::number(since_scan.elapsed())));
    QCOMPARE(ticks.count(), 1);
    QVERIFY(!timer->isActive());
    // Nothing brings it back: the timer does not fire again.
    QTest::qWait(1500);
    QCOMPARE(ticks.count(), 1);
    QCOMPARE(visible_texts(window->panels()[1]), QStringList{"idle 1"});
}

void tst_LookupDb::failingProductQueryKeepsTheDisplay()
{
    // The name expression fails at run time for one product only.
    const QString failing =
        "CASE WHEN spr.code = '100001' THEN CAST( 1 / (length( spr.code ) - 6) AS text ) ELSE "
        + expressions[0].left(expressions[0].lastIndexOf(" AS name")) + " END AS name";
    ModalCatcher catcher;
    QScopedPointer<CPriceChecker> window(make_window(connectstring, failing));
    QVERIFY(look_up(window.data(), "4603000000016"));
    QVERIFY(catcher.boxes.isEmpty());
    QTRY_COMPARE(visible_texts(window->panels()[1]), QStringList{"299.00 RUB"});
    QVERIFY(window->display_timer()->isActive());
    QTest::qWait(500);
    const int remaining = window->display_timer()->remainingTime();

    QVERIFY(look_up(window.data(), "4600000000015"));
    QCOMPARE(catcher.boxes.size(), 1);
    const ModalCatcher::Box& box = catcher.boxes[0];
    QCOMPARE(box.title, QStringLiteral("SQL Error"));
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QVERIFY(box.has_parent);
    const QString statement = "SELECT " + failing + ", " + expressions[2] + "," + QString(expressions[1]).arg("1")
                              + "\tFROM sprres spr WHERE code = '100001'";
    QVERIFY2(box.text.endsWith("\n" + statement + "."), qPrintable(box.text));
    QVERIFY2(box.text.contains("division by zero"), qPrintable(box.text));

    // The earlier product stays on the screen, and its countdown was not restarted.
    QTRY_COMPARE(visible_texts(window->panels()[0]), QStringList{"Batteries AA alkaline, 4 pcs"});
    QTRY_COMPARE(visible_texts(window->panels()[1]), QStringList{"299.00 RUB"});
    QVERIFY(window->display_timer()->isActive());
    QVERIFY(window->display_timer()->remainingTime() <= remaining);
}

void tst_LookupDb::failingNameExpression_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("message"); // a part of the database's own text

    QTest::newRow("missing column") << "spr.nosuchcolumn AS name" << "nosuchcolumn";
    // The database quotes the literal back: its "%1" and "%2" are text, not place markers.
    QTest::newRow("database text holding place markers")
        << "CAST( '%1 %2' AS integer ) AS name" << "\"%1 %2\"";
}

void tst_LookupDb::failingNameExpression()
{
    QFETCH(QString, expression);
    QFETCH(QString, message);

    ModalCatcher catcher;
    QScopedPointer<CPriceChecker> window(make_window(connectstring, expression));
    QVERIFY(look_up(window.data(), "4600000000015"));
    QCOMPARE(catcher.boxes.size(), 1);
    const ModalCatcher::Box& box = catcher.boxes[0];
    QCOMPARE(box.title, QStringLiteral("SQL Error"));
    // "driver text", "database text", "statement as sent", each on its line, and a full stop.
    const QStringList lines = box.text.split('\n');
    QVERIFY2(lines.size() >= 3, qPrintable(box.text));
    const QString statement_start =
        "SELECT " + expression + ", " + expressions[2] + "," + QString(expressions[1]).arg("1") + "\tFROM sprres spr WHERE code = '";
    QVERIFY2(lines.last().startsWith(statement_start), qPrintable(box.text));
    QVERIFY2(lines.last().endsWith("'."), qPrintable(box.text));
    QVERIFY2(lines.mid(1, lines.size() - 2).join('\n').contains(message), qPrintable(box.text));
    QVERIFY(!window->display_timer()->isActive());
    QTRY_COMPARE(visible_texts(window->panels()[0]), QStringList{"idle 0"});

    // The next scan starts from scratch.
    QScopedPointer<CPriceChecker> good(make_window(connectstring));
    QVERIFY(look_up(good.data(), "4600000000015"));
    QCOMPARE(catcher.boxes.size(), 1);
    QTRY_COMPARE(visible_texts(good->panels()[1]), QStringList{"89.90 RUB"});
}

void tst_LookupDb::poolingRequestedTooLate()
{
    // Pooling is a setting of the whole process that the driver manager reads when it makes an
    // environment handle; once a connection has been opened, the request is refused with a reason.
    {
        QSqlDatabase db = lookup::open_retail_database(QStringLiteral("too-late"), connectstring);
        QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("too-late"));
    QString why;
    QVERIFY(!lookup::request_connection_pooling(&why));
    QCOMPARE(why, QStringLiteral("connection pooling was requested after the first database connection: "
                                 "the driver manager would not apply it"));
    QVERIFY(!lookup::pooling_granted());
}

void tst_LookupDb::deadlineBoxWaitsForBurst()
{
    // The deadline of a scan passes while the scanner types the next code: the box does not
    // open in the middle of the burst (it would take the remaining keys); the burst is read
    // whole, and the newer scan replaces the older one, whose box never shows.
    UnreachableDatabase nowhere;
    ModalCatcher catcher;
    QScopedPointer<CPriceChecker> window(silent_window(&nowhere, 1));
    QVERIFY(window && window->initialized());
    auto* reader = window->findChild<CBarcoder*>();
    QVERIFY(reader);
    QSignalSpy read(reader, &CBarcoder::barcode_read);
    QSignalSpy ended(window.data(), &CPriceChecker::lookup_ended);

    window->barcode_read(QStringLiteral("4600000000015"));
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(900);
    // 13 digits and Return, 10 ms apart, across the deadline at 1000 ms.
    const QString next = QStringLiteral("4603000000016");
    const qint64 first_press = clock.elapsed();
    qint64 longest_gap = 0, last = first_press;
    for (const QChar c : next + QLatin1Char('\r')) {
        type_key(window.data(), c == QLatin1Char('\r') ? int(Qt::Key_Return) : c.unicode(), QString(c));
        longest_gap = qMax(longest_gap, clock.elapsed() - last);
        last = clock.elapsed();
        QTest::qWait(10);
    }
    QVERIFY2(first_press < 1000 && last > 1000,
             qPrintable(QStringLiteral("the burst from %1 to %2 ms does not reach across the deadline")
                            .arg(first_press).arg(last)));
    QTRY_COMPARE(read.count(), 1);
    QVERIFY2(read.at(0).at(0).toString() == next,
             qPrintable(QStringLiteral("read '%1'; longest gap between presses %2 ms")
                            .arg(read.at(0).at(0).toString()).arg(longest_gap)));
    // Only the newer scan's own deadline box comes, a second after it.
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 3000);
    QCOMPARE(ended.at(0).at(0).toString(), next);
    QCOMPARE(catcher.titles(), QStringList{"SQL Error"});
    QCOMPARE(catcher.boxes[0].text, QStringLiteral("The database did not answer within 1 seconds."));
    QTRY_COMPARE_WITH_TIMEOUT(window->lookups()->running(), 0, 5000);
}

void tst_LookupDb::twoWindowsLookUpAtOnce()
{
    // Two kiosk windows in one process, the first one's lookup waiting on a silent port while
    // the second one's runs: each lookup has a connection of its own, never the other's.
    UnreachableDatabase nowhere;
    ModalCatcher catcher;
    QScopedPointer<CPriceChecker> waiting(silent_window(&nowhere, 2));
    QScopedPointer<CPriceChecker> working(make_window(connectstring));
    QVERIFY(waiting && working);
    QSignalSpy waiting_ended(waiting.data(), &CPriceChecker::lookup_ended);
    waiting->barcode_read(QStringLiteral("4600000000015"));
    QVERIFY(waiting->lookup_running());

    QVERIFY(look_up(working.data(), QStringLiteral("4603000000016")));
    QVERIFY2(catcher.boxes.isEmpty(), qPrintable(catcher.boxes.value(0).text));
    QTRY_COMPARE(visible_texts(working->panels()[0]), QStringList{"Batteries AA alkaline, 4 pcs"});
    QVERIFY(waiting->lookup_running());

    QTRY_COMPARE_WITH_TIMEOUT(waiting_ended.count(), 1, 4000);
    QCOMPARE(catcher.titles(), QStringList{"SQL Error"});
    QTRY_COMPARE_WITH_TIMEOUT(waiting->lookups()->running(), 0, 4000);
    QCOMPARE(working->lookups()->running(), 0);
}

void tst_LookupDb::unreachableServer_data()
{
    QTest::addColumn<bool>("silent"); // the port accepts connections but never answers
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text"); // empty: the driver's texts, two blanks between them
    QTest::newRow("nothing listens") << false << "Error connecting to database" << QString();
    // The scan's deadline (5 s by default) ends it; the driver's own limit a second later frees
    // the connection's thread.
    QTest::newRow("server never answers")
        << true << "SQL Error" << "The database did not answer within 5 seconds.";
}

void tst_LookupDb::unreachableServer()
{
    QFETCH(bool, silent);
    QFETCH(QString, title);
    QFETCH(QString, text);

    // The same driver and database, on a port where nothing answers.
    UnreachableDatabase nowhere;
    const QString unreachable = nowhere.connectstring(connectstring, silent);
    QVERIFY(!unreachable.isEmpty());

    ModalCatcher catcher;
    QScopedPointer<CPriceChecker> window(make_window(unreachable));
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(look_up(window.data(), "4600000000015"));
    const qint64 took = elapsed.elapsed();
    QVERIFY2(took < (silent ? 6000 : 3000), qPrintable(QStringLiteral("the box came after %1 ms").arg(took)));
    if (silent)
        QVERIFY2(took >= 4900, qPrintable(QStringLiteral("the deadline passed after %1 ms").arg(took)));
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(catcher.boxes[0].title, title);
    if (text.isEmpty()) {
        QVERIFY(catcher.boxes[0].text.endsWith('.'));
        QVERIFY2(catcher.boxes[0].text.contains("  "), qPrintable(catcher.boxes[0].text));
    } else {
        QCOMPARE(catcher.boxes[0].text, text);
    }
    QVERIFY(!window->display_timer()->isActive());
    for (int i = 0; i < 3; ++i)
        QCOMPARE(visible_texts(window->panels()[i]), QStringList{QStringLiteral("idle %1").arg(i)});
    // The abandoned connect ends at the driver's limit, a second after the deadline.
    QTRY_COMPARE_WITH_TIMEOUT(window->lookups()->running(), 0, 3000);
}

QTEST_MAIN(tst_LookupDb)
#include "tst_lookup_db.moc"
