// Scans typed by xdotool as a scanner types them, into the real kiosk on a virtual display,
// while a picture panel changes large pictures every INTERVAL ms. A scan counts as read whole
// when the stand-in's log shows its whole code in a statement; anything else is a split burst
// or a lost key.
//
//   bench_scan_media PICTURES N INTERVAL [xtest]
//
// With "xtest" the bursts are not typed by xdotool but queued to the X server in one go through
// the XTEST extension, each key with its delay, so the server paces them itself: a pause of the
// typing program cannot split a code then.
//
// Needs ZRVN_KIOSK, ZRVN_SOURCE_DIR and ZRVN_RETAILDB_DIR.

#include "benchkit.h"
#include "e2ekit.h"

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
    if (!write_file(work.filePath(QStringLiteral("zrvn.xml")), s.xml()))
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

    StatementLog log(QDir(db).filePath(QStringLiteral("postgresql.log")));
    // Codes that no template takes, so that each reaches the plain barcode query whole:
    // the demo's plain barcodes and unknown codes of the same shape.
    QStringList codes = bench::plain_codes();
    for (int i = 0; codes.size() < n; ++i)
        codes.append(QStringLiteral("46080%1").arg(i, 8, 10, QLatin1Char('0')));
    codes = codes.mid(0, n);

    int whole = 0;
    QStringList broken;
    for (const QString& code : codes) {
        log.mark();
        if (!(x ? xtest_scan(x, code) : display.scan(code)))
            bench::fail(QStringLiteral("typing failed"));
        const QString needle = QLatin1Char('\'') + code + QLatin1Char('\'');
        const bool seen = wait_until([&] { return !log.matching(needle).isEmpty(); }, 5000, 20);
        QTest::qWait(150);
        const QStringList sent = log.statements_since_mark();
        // Exactly one plain barcode query, and it carries the whole code.
        int barcode_queries = 0;
        for (const QString& statement : sent)
            barcode_queries += statement.contains(QLatin1String("WHERE barcode=")) ? 1 : 0;
        if (seen && barcode_queries == 1)
            ++whole;
        else
            broken.append(code);
        if (!kiosk.running())
            bench::fail(QStringLiteral("the kiosk ended during the run: ") + kiosk.output());
    }
    if (x)
        XCloseDisplay(x);
    display.keys({ QStringLiteral("Escape") });
    kiosk.wait_finished(10000);
    for (const QString& code : broken)
        std::fprintf(stderr, "bench: not read whole: %s\n", qPrintable(code));
    bench::result(QStringLiteral("scanmedia.scans"), n);
    bench::result(QStringLiteral("scanmedia.read_whole"), whole);
    return 0;
}
