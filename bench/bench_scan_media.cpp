// Scans typed by xdotool as a scanner types them, into the real kiosk on a virtual display,
// while a picture panel changes large pictures every INTERVAL ms. A scan counts as read whole
// when the stand-in's log shows exactly one barcode query carrying its whole code; anything else
// is a split burst or a lost key.
//
// A recorder on a thread of its own (the RECORD extension, over all clients) keeps the X
// server's timestamp of every key press and when it received it, and each scan not read whole
// is put down to where its burst came apart: two of its keys further apart than the reader's
// burst interval in the server's timestamps (the input paused), or as received by the recorder
// (the display delivered them late), or neither: then the kiosk split or lost a burst that
// reached it whole, a kiosk miss.
//
//   bench_scan_media PICTURES N INTERVAL [xtest]
//
// With "xtest" the bursts are not typed by xdotool but queued to the X server in one go through
// the XTEST extension, each key with its delay, so the server paces them itself: a pause of the
// typing program cannot split a code then.
//
// With ZRVN_BENCH_SUFFIX=1 the kiosk's settings turn the suffix rule on.
//
// Needs ZRVN_KIOSK, ZRVN_SOURCE_DIR and ZRVN_RETAILDB_DIR.

#include "benchkit.h"
#include "e2ekit.h"
#include "keyclock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace e2e;

namespace {

// Types `code` and Return on `display`, paced by the server: every key press waits 5 ms after
// the previous event. The whole burst is sent before the first key is processed.
bool xtest_scan(Display* display, const QString& code)
{
    for (const QChar c : code + QLatin1Char('\r')) {
        const KeySym sym = c == QLatin1Char('\r') ? XK_Return : XStringToKeysym(QString(c).toLatin1().constData());
        const KeyCode key = XKeysymToKeycode(display, sym);
        if (key == 0)
            return false;
        XTestFakeKeyEvent(display, key, True, 5);
        XTestFakeKeyEvent(display, key, False, 1);
    }
    XFlush(display);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    XInitThreads(); // the key recorder reads its own display connection on a thread
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 3 && !(args.size() == 4 && args[3] == QLatin1String("xtest"))) {
        std::fprintf(stderr, "usage: bench_scan_media PICTURES N INTERVAL [xtest]\n");
        return 2;
    }
    const QString pictures = QFileInfo(args[0]).absoluteFilePath();
    const int n = args[1].toInt();
    const int interval = args[2].toInt();
    const QString db = qEnvironmentVariable("ZRVN_RETAILDB_DIR");
    const QStringList expressions = postgres_expressions();
    if (db.isEmpty() || expressions.size() != 3 || Kiosk::executable().isEmpty())
        bench::fail(QStringLiteral("ZRVN_RETAILDB_DIR, ZRVN_SOURCE_DIR and ZRVN_KIOSK must be set"));

    QTemporaryDir work;
    SettingsFile s;
    PanelEntry slides;
    slides.type = QStringLiteral("picture");
    slides.path = pictures;
    slides.filename = QStringLiteral("*.jpg");
    slides.slide_ms = interval;
    slides.size = QSize(1920, 700);
    PanelEntry name_panel;
    name_panel.size = QSize(1920, 180);
    PanelEntry price;
    price.size = QSize(960, 200);
    PanelEntry remainder;
    remainder.size = QSize(960, 200);
    s.panels << slides << name_panel << price << remainder;
    s.name = { 1, expressions[0], QStringLiteral("Code not found"), Look() };
    s.price = { 2, expressions[1], QString(), Look() };
    s.remainder = { 3, expressions[2], QStringLiteral("-"), Look() };
    s.timeout = 1;
    s.connectstring = QString::fromUtf8(read_file(QDir(db).filePath(QStringLiteral("connectstring")))).trimmed();
    s.exitbarcode = QStringLiteral("0000000000000");
    QByteArray xml = s.xml();
    if (qEnvironmentVariable("ZRVN_BENCH_SUFFIX") == QLatin1String("1")) {
        // The reader ends each code at its Return instead of 50 ms after it.
        const int root_end = xml.indexOf('>', xml.indexOf("<zorvane"));
        xml.insert(root_end + 1, "\n<scanner suffix='1'/>");
    }
    if (!write_file(work.filePath(QStringLiteral("zrvn.xml")), xml))
        bench::fail(QStringLiteral("cannot write the settings"));

    VirtualDisplay display(QSize(1920, 1080));
    QString error;
    if (!display.start(&error))
        bench::fail(error);
    Kiosk kiosk(display, work.path());
    if (!kiosk.start({}, &error))
        bench::fail(error);
    QTest::qWait(3000); // the slide show under way
    Display* x = nullptr;
    if (args.size() == 4) {
        x = XOpenDisplay(display.name().toLatin1().constData());
        if (!x)
            bench::fail(QStringLiteral("cannot open the display for XTEST"));
        // The keys go to the focused window: the kiosk's, as xdotool gives it in scan().
        display.scan(QStringLiteral("0"));
        QTest::qWait(300);
    }

    KeyClock keys;
    if (!keys.start(display.name().toLatin1()))
        bench::fail(QStringLiteral("cannot record key presses (the RECORD extension)"));
    constexpr int burst_interval = 50; // the kiosk's reader

    StatementLog log(QDir(db).filePath(QStringLiteral("postgresql.log")));
    // Codes that no template takes, so that each reaches the plain barcode query whole:
    // the demo's plain barcodes and unknown codes of the same shape.
    QStringList codes = bench::plain_codes();
    for (int i = 0; codes.size() < n; ++i)
        codes.append(QStringLiteral("46080%1").arg(i, 8, 10, QLatin1Char('0')));
    codes = codes.mid(0, n);

    // Scans not read whole, by where the burst came apart.
    int whole = 0;
    int server_paused = 0;    // two keys more than the interval apart in the server's timestamps
    int delivery_paused = 0;  // one burst at the server, but received here more than the interval apart
    QStringList misses;       // one burst at the server and as received here: the kiosk's miss
    QStringList notes;
    KeyPauses longest_in_run;
    for (const QString& code : codes) {
        log.mark();
        const int first_press = keys.count();
        if (!(x ? xtest_scan(x, code) : display.scan(code)))
            bench::fail(QStringLiteral("typing failed"));
        const QString needle = QLatin1Char('\'') + code + QLatin1Char('\'');
        const bool seen = wait_until([&] { return !log.matching(needle).isEmpty(); }, 5000, 20);
        QTest::qWait(150);
        const QVector<KeyStamp> presses = keys.burst(first_press);
        // Return only ends the burst; a pause before it cannot split the code.
        const KeyPauses pause = longest_pauses(presses.mid(0, code.size()));
        longest_in_run.server_ms = qMax(longest_in_run.server_ms, pause.server_ms);
        longest_in_run.received_ms = qMax(longest_in_run.received_ms, pause.received_ms);

        const QStringList sent = log.statements_since_mark();
        // Exactly one plain barcode query, and it carries the whole code.
        int barcode_queries = 0;
        for (const QString& statement : sent)
            barcode_queries += statement.contains(QLatin1String("WHERE barcode=")) ? 1 : 0;
        const bool read_whole = seen && barcode_queries == 1;
        whole += read_whole ? 1 : 0;
        const QString detail = QStringLiteral("%1: %2 presses for %3 keys, longest pause %4 ms at the server, %5 ms as received")
                                   .arg(code).arg(presses.size()).arg(code.size() + 1).arg(pause.server_ms)
                                   .arg(pause.received_ms, 0, 'f', 1);
        const BurstInput input
            = presses.size() != code.size() + 1 ? BurstInput::Incomplete : judge_burst(presses, burst_interval);
        if (input == BurstInput::Incomplete || input == BurstInput::InputPaused) {
            notes.append(QStringLiteral("%1, input not one burst at the server: %2").arg(read_whole ? "whole" : "NOT WHOLE", detail));
            server_paused += read_whole ? 0 : 1;
        } else if (input == BurstInput::DeliveryPaused) {
            notes.append(QStringLiteral("%1, received not as one burst: %2").arg(read_whole ? "whole" : "NOT WHOLE", detail));
            delivery_paused += read_whole ? 0 : 1;
        } else if (!read_whole) {
            // What the kiosk looked up instead: pieces of a split code, or nothing.
            QStringList looked_up;
            for (const QString& statement : sent) {
                if (statement.contains(QLatin1String("WHERE barcode=")))
                    looked_up.append(statement.section(QLatin1String("WHERE barcode="), 1).left(40));
            }
            misses.append(QStringLiteral("%1; looked up: %2").arg(detail, looked_up.isEmpty() ? QStringLiteral("nothing") : looked_up.join(QLatin1String(", "))));
        }
        if (!kiosk.running())
            bench::fail(QStringLiteral("the kiosk ended during the run: ") + kiosk.output());
    }
    if (x)
        XCloseDisplay(x);
    display.keys({ QStringLiteral("Escape") });
    kiosk.wait_finished(10000);
    for (const QString& line : notes)
        std::fprintf(stderr, "bench: %s\n", qPrintable(line));
    for (const QString& line : misses)
        std::fprintf(stderr, "bench: KIOSK MISS, not read whole although one burst: %s\n", qPrintable(line));
    bench::result(QStringLiteral("scanmedia.scans"), n);
    bench::result(QStringLiteral("scanmedia.read_whole"), whole);
    bench::result(QStringLiteral("scanmedia.server_paused"), server_paused);
    bench::result(QStringLiteral("scanmedia.delivery_paused"), delivery_paused);
    bench::result(QStringLiteral("scanmedia.kiosk_misses"), misses.size());
    bench::result(QStringLiteral("scanmedia.longest_server_pause_ms"), longest_in_run.server_ms);
    bench::result(QStringLiteral("scanmedia.longest_received_pause_ms"), longest_in_run.received_ms);
    return 0;
}
