// Scans at the real kiosk against the retail database stand-in: xdotool types the codes as
// a scanner does, the screenshots prove which text each panel shows (compared with the same
// label drawn by Qt in this process), and the stand-in's statement log proves what the kiosk
// asked the database.

#include "e2ekit.h"
#include "keyclock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

using namespace e2e;

namespace {

// The screen: a picture under the name, a prompt, and the price and remainder panels.
const QRect name_rect(0, 0, 800, 300);
const QRect prompt_rect(0, 300, 800, 150);
const QRect price_rect(0, 450, 400, 150);
const QRect remainder_rect(400, 450, 400, 150);
const QVector<QRect> all_panels { name_rect, prompt_rect, price_rect, remainder_rect };

const QVector<QColor> picture_bands { QColor("#d08020"), QColor("#20a0d0"), QColor("#80d020"),
    QColor("#d020a0") };

const QString prompt_text = QStringLiteral("Scan a bar code");
const QString name_default = QStringLiteral("Code not found");
const QString remainder_default = QStringLiteral("-");
const QString exit_code = QStringLiteral("0000000000000");
const int display_seconds = 2;
const int burst_interval = 50; // the kiosk's reader: keys further apart than this are two bursts

Look prompt_look()
{
    Look l;
    l.background = "#202020";
    l.foreground = "#ffffff";
    l.fontsize = 20;
    return l;
}

// Each field has colours of its own, so the pixels tell which field a panel shows.
Look name_look()
{
    Look l;
    l.background = "#1e3ca0";
    l.foreground = "#ffffff";
    l.fontsize = 22;
    l.bold = true;
    return l;
}

Look price_look()
{
    Look l;
    l.background = "#b01010";
    l.foreground = "#ffff00";
    l.fontsize = 30;
    l.bold = true;
    return l;
}

Look remainder_look()
{
    Look l;
    l.background = "#107030";
    l.foreground = "#ffffff";
    l.fontsize = 22;
    return l;
}

// The SQL literal of a product code as the product query writes it.
QString quoted(const QString& code)
{
    return QLatin1Char('\'') + QString(code).replace(QLatin1Char('\''), QLatin1String("''"))
        + QLatin1Char('\'');
}

} // namespace

class tst_E2EScan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void scanShowsValues_data();
    void scanShowsValues();
    void personTypingIsNoScan_data();
    void personTypingIsNoScan();
    void secondScanRestartsCountdown();
    void russianLayout_data();
    void russianLayout();
    void exitBarcodeEnds();

private:
    QString report(const QString& what, const QImage& shot = QImage());
    bool screen_is_idle(const QImage& shot) const;
    bool wait_idle(int timeout_ms);
    // Waits until the three panels show `name`, `price` and `saldo` in their fields' looks.
    bool wait_values(const QString& name, const QString& price, const QString& saldo, QImage* shot,
        int timeout_ms = 10000);
    // Types a scanner burst of `code` with `type` and waits for its lookup; true when the code
    // reached the database whole. `typed_at` starts when the burst has been typed. `why` says
    // why not.
    bool type_scan(const std::function<bool()>& type, const QString& code, QElapsedTimer* typed_at, QString* why);
    // Whether a burst that did not come through as one may be typed again: only for a cause
    // measured outside the kiosk (KeyRecord::may_type_again): the keys' own timestamps further
    // apart than the reader's interval, or on Wayland a stall of the whole machine longer than
    // the burst's slack. Any other burst that came apart is the kiosk's fault.
    bool input_paused(const QVector<KeyStamp>& burst, const QString& code, QString* why);
    bool burst_was_whole(const QString& code) const;
    // Scans `code` with `type` and checks the whole product display and its end.
    void check_product_scan(const std::function<bool()>& type, const QString& code, const QString& name,
        const QString& price, const QString& saldo);

    VirtualDisplay display;
    KeyRecord keys;
    QTemporaryDir work;
    QScopedPointer<Kiosk> kiosk;
    StatementLog log;
    QImage idle;
};

void tst_E2EScan::initTestCase()
{
    QVERIFY2(!Kiosk::executable().isEmpty(), "ZRVN_KIOSK is not set; run through ctest");
    const QString db_dir = qEnvironmentVariable("ZRVN_RETAILDB_DIR");
    QVERIFY2(!db_dir.isEmpty(), "ZRVN_RETAILDB_DIR is not set; the retaildb fixture provides it");
    const QString connectstring
        = QString::fromUtf8(read_file(QDir(db_dir).filePath("connectstring"))).trimmed();
    QVERIFY2(!connectstring.isEmpty(),
        qPrintable("no connect string in " + db_dir + "; is the stand-in running?"));
    log.set_path(QDir(db_dir).filePath("postgresql.log"));
    QVERIFY2(log.exists(), "the stand-in has no statement log");
    const QStringList expressions = postgres_expressions();
    QVERIFY2(expressions.size() == 3,
        "retaildb/expressions.txt must hold the name, price and remainder expressions");
    QVERIFY(work.isValid());

    QVERIFY(write_banded_picture(work.filePath("pictures/bands.png"), name_rect.size(), picture_bands));

    SettingsFile s;
    PanelEntry picture;
    picture.type = "picture";
    picture.path = "pictures";
    picture.size = name_rect.size();
    PanelEntry prompt;
    prompt.text = prompt_text;
    prompt.look = prompt_look();
    prompt.size = prompt_rect.size();
    PanelEntry price_panel;
    price_panel.look.background = "#3a3a3a";
    price_panel.size = price_rect.size();
    PanelEntry remainder_panel;
    remainder_panel.look.background = "#505050";
    remainder_panel.size = remainder_rect.size();
    s.panels << picture << prompt << price_panel << remainder_panel;
    s.name = { 0, expressions[0], name_default, name_look() };
    s.price = { 2, expressions[1], QString(), price_look() };
    s.remainder = { 3, expressions[2], remainder_default, remainder_look() };
    s.timeout = display_seconds;
    s.connectstring = connectstring;
    s.exitbarcode = exit_code;
    QVERIFY(write_file(work.filePath("zrvn.xml"), s.xml()));

    QString error;
    QVERIFY2(display.start(&error), qPrintable(error));
    QVERIFY2(keys.start(display), "cannot record the key presses (the RECORD extension)");
    kiosk.reset(new Kiosk(display, work.path()));
    QVERIFY2(kiosk->start({}, &error), qPrintable(error));

    // The idle screen: the picture's bands and the prompt drawn as Qt draws that label.
    const QImage prompt_reference = render_label(prompt_text, prompt_look(), prompt_rect.size());
    const bool shown = wait_until(
        [&] {
            idle = display.screenshot();
            return differing_pixels(idle, prompt_rect, prompt_reference) <= stray_pixels
                && colour_share(idle, QRect(0, 0, 200, 300), picture_bands[0]) > 0.99
                && colour_share(idle, QRect(600, 0, 200, 300), picture_bands[3]) > 0.99
                && colour_share(idle, price_rect, QColor("#3a3a3a")) > 0.99
                && colour_share(idle, remainder_rect, QColor("#505050")) > 0.99;
        },
        20000, 200);
    E2E_VERIFY(shown, report("the idle screen does not show as configured", idle));
}

void tst_E2EScan::cleanupTestCase()
{
    if (kiosk && kiosk->running()) {
        display.keys({ "Escape" });
        kiosk->wait_finished(10000);
    }
    if (display.platform() == Platform::X11)
        display.setxkbmap({ "-layout", "us" });
}

void tst_E2EScan::init()
{
    QVERIFY2(kiosk && kiosk->running(), "the kiosk is not running");
    // Every test starts from the idle screen: an earlier display has timed out.
    E2E_VERIFY(wait_idle(15000), report("the screen does not return to idle"));
}

void tst_E2EScan::cleanup()
{
    if (QTest::currentTestFailed())
        work.setAutoRemove(false);
}

QString tst_E2EScan::report(const QString& what, const QImage& shot)
{
    work.setAutoRemove(false);
    const QString path = keep_screenshot(shot.isNull() ? display.screenshot() : shot, work.path(),
        QStringLiteral("failure-%1").arg(QTest::currentDataTag()));
    return QStringLiteral("%1\nscreenshot: %2\nstatements:\n%3\nkiosk output:\n%4")
        .arg(what, path, log.statements_since_mark().join('\n'), kiosk ? kiosk->output() : QString());
}

bool tst_E2EScan::screen_is_idle(const QImage& shot) const
{
    for (const QRect& r : all_panels) {
        if (differing_pixels_between(shot, idle, r) > stray_pixels)
            return false;
    }
    return true;
}

bool tst_E2EScan::wait_idle(int timeout_ms)
{
    return wait_until([&] { return screen_is_idle(display.screenshot()); }, timeout_ms, 200);
}

bool tst_E2EScan::wait_values(
    const QString& name, const QString& price, const QString& saldo, QImage* shot, int timeout_ms)
{
    const QImage name_ref = render_label(name, name_look(), name_rect.size());
    const QImage price_ref = render_label(price, price_look(), price_rect.size());
    const QImage saldo_ref = render_label(saldo, remainder_look(), remainder_rect.size());
    return wait_until(
        [&] {
            *shot = display.screenshot();
            return differing_pixels(*shot, name_rect, name_ref) <= stray_pixels
                && differing_pixels(*shot, price_rect, price_ref) <= stray_pixels
                && differing_pixels(*shot, remainder_rect, saldo_ref) <= stray_pixels;
        },
        timeout_ms, 100);
}

bool tst_E2EScan::burst_was_whole(const QString& code) const
{
    // One lookup, of the whole code: one template query with the code's first two characters,
    // and a plain barcode query (when there is one) with the whole code.
    const QStringList templates = log.matching("FROM spredn");
    if (templates.size() != 1
        || !templates.first().contains("SUBSTRING(bctemplate, 1, 2) = " + quoted(code.left(2)) + ")"))
        return false;
    for (const QString& plain : log.matching("FROM sprres_ed   WHERE barcode= ")) {
        if (!plain.contains("WHERE barcode= " + quoted(code) + "\t"))
            return false;
    }
    return true;
}

bool tst_E2EScan::input_paused(const QVector<KeyStamp>& burst, const QString& code, QString* why)
{
    const KeyPauses pause = longest_pauses(burst.mid(0, burst.size() - 1));
    QString cause;
    const bool again = keys.may_type_again(burst, burst_interval, &cause);
    *why = QStringLiteral("the burst of %1 did not come through as one; %2 key presses, longest pause %3 ms "
                          "at %7, %4 ms as delivered: %5.\nStatements:\n%6")
               .arg(code)
               .arg(burst.size())
               .arg(pause.server_ms)
               .arg(pause.received_ms, 0, 'f', 1)
               .arg(cause, log.statements_since_mark().join('\n'), keys.source());
    return again;
}

bool tst_E2EScan::type_scan(
    const std::function<bool()>& type, const QString& code, QElapsedTimer* typed_at, QString* why)
{
    // A scanner's key presses come a few milliseconds apart. Should the test machine stall the
    // typing or the delivery of the keys for longer than the reader's burst interval in the
    // middle of a burst, the kiosk rightly sees two bursts: only when that is measured is the
    // code typed again.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        log.mark();
        const int first_press = keys.mark();
        if (!type()) {
            *why = QStringLiteral("the keys could not be typed");
            return false;
        }
        typed_at->start();
        const QVector<KeyStamp> burst = keys.burst(first_press);
        wait_until([&] { return !log.matching("FROM spredn").isEmpty(); }, 5000);
        QTest::qWait(300); // the lookup of a second part would follow within this time
        if (burst_was_whole(code))
            return true;
        if (!input_paused(burst, code, why))
            return false;
        QWARN(qPrintable(*why + "\nTyping it again."));
        wait_idle(15000);
    }
    return false;
}

void tst_E2EScan::check_product_scan(const std::function<bool()>& type, const QString& code,
    const QString& name, const QString& price, const QString& saldo)
{
    QElapsedTimer since_scan;
    QString why;
    E2E_VERIFY(type_scan(type, code, &since_scan, &why), report(why));

    QImage shot;
    E2E_VERIFY(wait_values(name, price, saldo, &shot),
        report(QStringLiteral("the panels do not show '%1' | '%2' | '%3' in their fields' colours")
                   .arg(name, price, saldo),
            shot));
    // The prompt, which no field names, stays as it was.
    E2E_VERIFY(differing_pixels_between(shot, idle, prompt_rect) <= stray_pixels,
        report("the prompt changed", shot));

    // After the display time the picture and the empty panels come back.
    E2E_VERIFY(wait_idle(display_seconds * 1000 + 8000), report("the idle content does not come back"));
    qint64 shown_ms = since_scan.elapsed();
    // Where the keyboard tells when the Return left it (on this machine's clock), the time is
    // counted from then rather than from when the test heard back from the keyboard.
    const double return_sent = display.last_return_sent_ms();
    if (return_sent > 0)
        shown_ms = qint64(monotonic_ms() - return_sent);
    QVERIFY2(shown_ms >= display_seconds * 1000,
        qPrintable(QStringLiteral("the values went after %1 ms, before the %2 s timeout")
                       .arg(shown_ms)
                       .arg(display_seconds)));
}

void tst_E2EScan::scanShowsValues_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("product"); // the product code the kiosk must query; empty: unknown
    QTest::addColumn<QString>("quantity"); // the multiplier in the price expression
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("price");
    QTest::addColumn<QString>("saldo");

    // The demo data of the stand-in (retaildb/demo.sql) with the PostgreSQL expressions.
    QTest::newRow("plain barcode, unit barcodes table") << "4600000000015"
                                                        << "100001"
                                                        << "1"
                                                        << "Milk 3.2% fat, 1 l carton"
                                                        << "89.90 RUB"
                                                        << "37.00 pcs";
    QTest::newRow("plain barcode, product code with an apostrophe") << "4601000000036"
                                                                    << "D'ART-001"
                                                                    << "1"
                                                                    << "Cognac D'Artagnan VSOP, 0.5 l"
                                                                    << "1890.00 RUB"
                                                                    << "6.00 pcs";
    QTest::newRow("plain barcode, incoming goods table") << "4602000000019"
                                                         << "300001"
                                                         << "1"
                                                         << "Pasta spaghetti, 500 g"
                                                         << "79.90 RUB"
                                                         << "50.00 pcs";
    QTest::newRow("plain barcode, suppliers' table") << "4603000000016"
                                                     << "400001"
                                                     << "1"
                                                     << "Batteries AA alkaline, 4 pcs"
                                                     << "299.00 RUB"
                                                     << "17.00 pcs";
    QTest::newRow("weighted: main code and quantity") << "2212345012349"
                                                      << "500001"
                                                      << "1.234"
                                                      << "Apples Golden, by weight"
                                                      << "184.98 RUB"
                                                      << "85.50 kg";
    QTest::newRow("weighted: article code and quantity") << "2300042005000"
                                                         << "500002"
                                                         << "0.5"
                                                         << "Cheese Rossiysky 50%, by weight"
                                                         << "449.50 RUB"
                                                         << "12.35 kg";
    QTest::newRow("weighted: unknown main code, found by barcode, priced by the template's quantity")
        << "2298765002508"
        << "500003"
        << "0.25"
        << "Bananas, by weight"
        << "29.75 RUB"
        << "40.20 kg";
    QTest::newRow("unknown code: default values") << "4609999999997"
                                                  << ""
                                                  << "" << name_default << "" << remainder_default;
    QTest::newRow("template matches, main code unknown: default values")
        << "2299999012349"
        << ""
        << "" << name_default << "" << remainder_default;
}

void tst_E2EScan::scanShowsValues()
{
    QFETCH(QString, code);
    QFETCH(QString, product);
    QFETCH(QString, quantity);
    QFETCH(QString, name);
    QFETCH(QString, price);
    QFETCH(QString, saldo);

    check_product_scan([&] { return display.scan(code); }, code, name, price, saldo);
    if (QTest::currentTestFailed())
        return;

    // The database saw the code resolved: the templates were fetched for it, and a known
    // product was queried with the quantity in the price expression.
    E2E_VERIFY(!log.matching("FROM spredn").isEmpty(), report("no template query reached the database"));
    const QStringList product_queries = log.matching("\tFROM sprres spr WHERE code = ");
    if (product.isEmpty()) {
        E2E_VERIFY(product_queries.isEmpty(), report("an unknown code was queried as a product"));
        return;
    }
    QCOMPARE(product_queries.size(), 1);
    const QString& q = product_queries.first();
    QVERIFY2(q.endsWith("\tFROM sprres spr WHERE code = " + quoted(product)), qPrintable(q));
    QVERIFY2(
        q.contains(" * " + quantity + " "), qPrintable("the price is not scaled by " + quantity + ": " + q));
}

void tst_E2EScan::personTypingIsNoScan_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<int>("delay"); // milliseconds between the key presses

    QTest::newRow("one key") << QStringList { "5" } << 5;
    QTest::newRow("one key and Return") << QStringList { "5", "Return" } << 5;
    QTest::newRow("two quick keys") << QStringList { "1", "2" } << 5;
    QTest::newRow("two keys, a person's pace") << QStringList { "4", "6", "Return" } << 300;
    QTest::newRow("the same key eight times, as a held key repeats") << QStringList { "7", "7", "7", "7", "7", "7", "7", "7" } << 5;
}

void tst_E2EScan::personTypingIsNoScan()
{
    QFETCH(QStringList, keys);
    QFETCH(int, delay);

    log.mark();
    QVERIFY(display.keys(keys, delay));
    // Well past the reader's 50 ms burst interval and the time a lookup takes.
    QTest::qWait(1500);

    const QStringList lookups = log.matching("spredn") + log.matching("sprres");
    E2E_VERIFY(lookups.isEmpty(), report("a lookup reached the database"));
    E2E_VERIFY(screen_is_idle(display.screenshot()), report("the screen changed"));
    QVERIFY(kiosk->running());
}

void tst_E2EScan::secondScanRestartsCountdown()
{
    // A scan during a display replaces the values and counts the time from the new scan.
    QElapsedTimer since_first;
    QString why;
    E2E_VERIFY(type_scan([&] { return display.scan("4600000000015"); }, "4600000000015", &since_first, &why),
        report(why));
    QImage shot;
    E2E_VERIFY(wait_values("Milk 3.2% fat, 1 l carton", "89.90 RUB", "37.00 pcs", &shot),
        report("the first product does not show", shot));
    QTest::qWait(1000);
    check_product_scan([&] { return display.scan("4603000000016"); }, "4603000000016",
        "Batteries AA alkaline, 4 pcs", "299.00 RUB", "17.00 pcs");
}

void tst_E2EScan::russianLayout_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QStringList>("keys"); // keysym names of the burst, Return included
    QTest::addColumn<QString>("code"); // the code these keys make
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("price");
    QTest::addColumn<QString>("saldo");

    // A shelf label: the letter W and a main code (template WККККК). On the Russian layout
    // the W key types Cyrillic_tse; the kiosk takes the key's Latin letter.
    const QStringList digits { "0", "0", "3", "1", "5" };
    QTest::newRow("Latin layout, shifted W")
        << "us" << QStringList { "shift+w" } + digits + QStringList { "Return" } << "W00315"
        << "500002"
        << "Cheese Rossiysky 50%, by weight"
        << "899.00 RUB"
        << "12.35 kg";
    QTest::newRow("Russian layout, the same keys")
        << "ru" << QStringList { "Cyrillic_tse" } + digits + QStringList { "Return" } << "W00315"
        << "500002"
        << "Cheese Rossiysky 50%, by weight"
        << "899.00 RUB"
        << "12.35 kg";
    QTest::newRow("Russian layout, digits only")
        << "ru" << QStringList { "4", "6", "0", "0", "0", "0", "0", "0", "0", "0", "0", "1", "5", "Return" }
        << "4600000000015"
        << "100001"
        << "Milk 3.2% fat, 1 l carton"
        << "89.90 RUB"
        << "37.00 pcs";
}

void tst_E2EScan::russianLayout()
{
    QFETCH(QString, layout);
    QFETCH(QStringList, keys);
    QFETCH(QString, code);
    QFETCH(QString, product);
    QFETCH(QString, name);
    QFETCH(QString, price);
    QFETCH(QString, saldo);

    QString error;
    check_product_scan(
        [&] {
            const bool typed = display.keys_in_layout(layout, keys, 5, &error);
            if (!typed)
                qWarning("%s", qPrintable(error));
            return typed;
        },
        code, name, price, saldo);
    if (QTest::currentTestFailed())
        return;

    // The code reached the database as typed on a Latin keyboard (checked by the scan above:
    // the template query has its first two characters) and was resolved the same way.
    if (code.startsWith('W'))
        E2E_VERIFY(!log.matching("WHERE  dbo.fn_chartoint( maincode )= 315 ").isEmpty(),
            report("no product-code query for main code 315"));
    E2E_VERIFY(!log.matching("\tFROM sprres spr WHERE code = " + quoted(product)).isEmpty(),
        report("product " + product + " was not queried"));
}

void tst_E2EScan::exitBarcodeEnds()
{
    for (int attempt = 1;; ++attempt) {
        log.mark();
        const int first_press = keys.count();
        QVERIFY(display.scan(exit_code));
        const QVector<KeyStamp> burst = keys.burst(first_press);
        if (kiosk->wait_finished(5000))
            break;
        // Still running: parts of the burst were looked up, which is the kiosk's fault unless
        // the keys reached the X server that far apart.
        QString why;
        const bool paused = input_paused(burst, exit_code, &why);
        E2E_VERIFY(paused && attempt < 3, report(why));
        QWARN(qPrintable(why + "\nScanning it again."));
        QVERIFY(wait_idle(15000));
    }
    QCOMPARE(kiosk->exit_status(), 0);
    // The exit barcode itself is never looked up.
    QVERIFY2(log.matching("spredn").isEmpty(), qPrintable(log.statements_since_mark().join('\n')));
}

QTEST_MAIN(tst_E2EScan)
#include "tst_e2e_scan.moc"
