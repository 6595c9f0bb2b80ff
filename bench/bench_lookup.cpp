// Scan cost inside the real kiosk window against the retail database stand-in, and the bare
// cost of the same database work; resident memory over a long run of scans.
//
//   bench_lookup latency N     N scans through the window (burst processing, lookup, values
//                              painted), then N rounds of the same statements on a bare
//                              QODBC connection
//   bench_lookup memory A B    resident memory after A scans and after B scans
//   bench_lookup scans N       N scans and nothing else (for valgrind)
//   bench_lookup suffix N      N scans with the suffix rule on, timed as a shopper sees them,
//                              from the Return key's press to the values painted, against N
//                              rounds of the bare database work (connect, statements, close)
//   bench_lookup link N LABEL  the scan over the connect string of ZRVN_BENCH_CONNECT (another
//                              link, TLS), suffix rule on, broken down into the lookup (connect,
//                              statements, close) and the paint, against the connect alone and
//                              the bare statements on a connection that stays open
//
// Needs ZRVN_RETAILDB_DIR (a running stand-in) and ZRVN_SOURCE_DIR; runs offscreen.

#include "benchkit.h"
#include "e2ekit.h"

#include "barcoder.h"
#include "panelwidget.h"
#include "pricechecker.h"
#include "productlookup.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <functional>
#include <QtTest/qtestspontaneevent.h>

#include <cstdio>

namespace {

// A full-HD screen: the name over a prompt, price and remainder side by side below.
QByteArray settings_xml(bool suffix)
{
    const QStringList expressions = e2e::postgres_expressions();
    if (expressions.size() != 3)
        bench::fail(QStringLiteral("no expressions; is ZRVN_SOURCE_DIR set?"));
    e2e::SettingsFile s;
    e2e::PanelEntry name_panel;
    name_panel.text = QStringLiteral("Fresh every day");
    name_panel.size = QSize(1920, 400);
    e2e::PanelEntry prompt;
    prompt.text = QStringLiteral("Scan the bar code of the product");
    prompt.size = QSize(1920, 280);
    e2e::PanelEntry price_panel;
    price_panel.size = QSize(960, 400);
    e2e::PanelEntry remainder_panel;
    remainder_panel.size = QSize(960, 400);
    s.panels << name_panel << prompt << price_panel << remainder_panel;
    e2e::Look look;
    look.fontsize = 36;
    s.name = { 0, expressions[0], QStringLiteral("Code not found"), look };
    s.price = { 2, expressions[1], QString(), look };
    s.remainder = { 3, expressions[2], QStringLiteral("-"), look };
    s.timeout = 600; // the display stays up for the whole run
    s.connectstring = bench::connect_string();
    s.exitbarcode = QStringLiteral("0000000000000");
    QByteArray xml = s.xml();
    if (suffix) {
        const int root_end = xml.indexOf('>', xml.indexOf("<zorvane"));
        xml.insert(root_end + 1, "\n<scanner suffix='1'/>");
    }
    return xml;
}

// The mix of a shop's scans: mostly plain barcodes, some weighed goods, a few unknown codes.
QStringList scan_mix()
{
    QStringList mix = bench::plain_codes();
    mix += bench::weighted_codes();
    mix += bench::unknown_codes();
    return mix;
}

// `n` scans of the mix, one code after another.
QStringList scan_run(int n)
{
    const QStringList mix = scan_mix();
    QStringList codes;
    for (int i = 0; i < n; ++i)
        codes.append(mix[i % mix.size()]);
    return codes;
}

// Notes which panels have had a visible label painted on them since the last reset.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(const QVector<CPanelWidget*>& panels)
        : panels(panels)
    {
        qApp->installEventFilter(this);
    }
    void reset() { painted.clear(); }
    bool all_painted(const QSet<int>& wanted) const { return painted.contains(wanted); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            auto* label = qobject_cast<QLabel*>(watched);
            if (label && label->isVisible()) {
                const int index = panels.indexOf(static_cast<CPanelWidget*>(label->parentWidget()));
                if (index >= 0)
                    painted.insert(index);
            }
        }
        return false;
    }

private:
    QVector<CPanelWidget*> panels;
    QSet<int> painted;
};

class ScanBench
{
public:
    explicit ScanBench(bool suffix = false)
        : suffix(suffix)
    {
        if (!work.isValid() || !e2e::write_file(work.filePath(QStringLiteral("zrvn.xml")), settings_xml(suffix)))
            bench::fail(QStringLiteral("cannot write the settings file"));
        QDir::setCurrent(work.path()); // the information log goes there
        window.reset(new CPriceChecker(work.filePath(QStringLiteral("zrvn.xml")), nullptr, qApp));
        if (!window->initialized())
            bench::fail(QStringLiteral("the kiosk window did not initialize"));
        window->resize(1920, 1080);
        window->show();
        window->refresh();
        QCoreApplication::processEvents();
        barcoder = window->findChild<CBarcoder*>();
        if (!barcoder)
            bench::fail(QStringLiteral("no barcode reader"));
        if (barcoder->suffix_rule_on() != suffix)
            bench::fail(QStringLiteral("the settings did not set the suffix rule"));
        paints.reset(new PaintWatch(window->panels()));
        const Settings& s = window->current_settings();
        fields = { s.name.panel, s.price.panel, s.remainder.panel };
    }

    // Scans the codes one after another from an event loop, as the kiosk meets them: each scan
    // is typed as spontaneous key presses, then the burst timer's slot runs; a scan is timed
    // from there until the three values are painted. With the suffix rule the Return key's
    // press itself ends the burst, and the scan is timed from that press. The loop runs between
    // scans, so objects that Qt deletes later are deleted as in the kiosk. `after_each` is
    // called after each scan. `lookups`, when given, gets the part of each scan until the
    // lookup has ended (before anything is painted).
    QVector<double> run(const QStringList& codes, const std::function<void(int)>& after_each = {},
                        QVector<double>* lookups = nullptr)
    {
        QVector<double> times;
        int next = 0;
        bool waiting = false;
        QElapsedTimer clock;
        QEventLoop loop;
        QTimer tick;
        tick.setInterval(0);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            if (waiting) {
                if (!paints->all_painted(fields)) {
                    if (clock.elapsed() > 10000)
                        bench::fail(QStringLiteral("the values of %1 were not painted within 10 s").arg(codes[next - 1]));
                    return;
                }
                times.append(clock.nsecsElapsed() / 1e6);
                waiting = false;
                if (after_each)
                    after_each(next - 1);
                if (next == codes.size())
                    loop.quit();
                return;
            }
            for (const QChar c : codes[next])
                press(c);
            ++next;
            paints->reset();
            waiting = true;
            clock.start();
            press(QLatin1Char('\r'));
            if (!suffix)
                barcoder->timerevent();
            if (lookups)
                lookups->append(clock.nsecsElapsed() / 1e6);
        });
        tick.start();
        if (!codes.isEmpty())
            loop.exec();
        return times;
    }

    double scan(const QString& code) { return run({ code }).value(0); }
    const Settings& settings() const { return window->current_settings(); }

private:
    void press(QChar c)
    {
        int key = Qt::Key_Return;
        quint32 virtual_key = 0x0D;
        if (c.isDigit() || (c.isLetter() && c.unicode() < 0x80)) {
            virtual_key = c.toUpper().unicode();
            key = static_cast<int>(virtual_key);
        }
        const QString text(c);
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, 0, virtual_key, 0, text);
        QSpontaneKeyEvent::setSpontaneous(&down);
        qApp->notify(window.data(), &down); // as the window system delivers it
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, 0, virtual_key, 0, text);
        QSpontaneKeyEvent::setSpontaneous(&up);
        qApp->notify(window.data(), &up);
    }

    bool suffix;
    QTemporaryDir work;
    QScopedPointer<CPriceChecker> window;
    CBarcoder* barcoder = nullptr;
    QScopedPointer<PaintWatch> paints;
    QSet<int> fields;
};

// Sends the statements on `db` and reads every column of every row, as the kiosk reads them.
void run_statements(QSqlDatabase& db, const QStringList& statements)
{
    for (const QString& statement : statements) {
        QSqlQuery query(db);
        query.setForwardOnly(true);
        if (!query.exec(statement))
            bench::fail(QStringLiteral("statement failed: ") + statement);
        const int columns = query.record().count();
        while (query.next()) {
            for (int c = 0; c < columns; ++c)
                query.value(c).toString();
        }
    }
}

// Milliseconds of `work` on a connection that is opened as the kiosk opens it before the work and
// closed after it.
template <typename Work>
double on_fresh_connection(const QString& connectstring, Work work)
{
    const QString name = QStringLiteral("bench");
    QElapsedTimer clock;
    clock.start();
    {
        QSqlDatabase db = lookup::open_retail_database(name, connectstring);
        if (!db.isOpen())
            bench::fail(QStringLiteral("connection failed"));
        work(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return clock.nsecsElapsed() / 1e6;
}

// The bare database work of one scan: a connection opened as the kiosk opens it, the
// statements sent, every column of every row read, the connection closed.
double bare_round(const QString& connectstring, const QStringList& statements)
{
    return on_fresh_connection(connectstring, [&](QSqlDatabase& db) { run_statements(db, statements); });
}

// Statements that the PostgreSQL ODBC driver sends by itself (connection set-up, column
// descriptions): it sends them again for the bare rounds, so they are not replayed.
bool sent_by_driver(const QString& statement)
{
    static const char* const prefixes[] = { "select n.nspname, c.relname, a.attname", "select oid, typbasetype from pg_type",
        "SET DateStyle = 'ISO';", "show max_identifier_length" };
    for (const char* prefix : prefixes) {
        if (statement.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

// The connect alone: a connection opened as the kiosk opens it and closed again.
double connect_round(const QString& connectstring)
{
    return on_fresh_connection(connectstring, [](QSqlDatabase&) {});
}

// The kiosk's own lookup of one code without its window: a connection opened as the kiosk opens
// it, the kiosk's barcode resolution and product query (lookup/), the connection closed.
double lookup_round(const QString& connectstring, const QString& code, const Settings& settings)
{
    return on_fresh_connection(connectstring, [&](QSqlDatabase& db) {
        int quantity = 0;
        lookup::Failure failure;
        const QString product = lookup::resolve_barcode(code, &quantity, db, &failure);
        lookup::ProductValues values = lookup::default_values(settings);
        if (failure.failed()
            || (!product.isEmpty() && !lookup::query_product(product, quantity, settings, db, &failure, &values)))
            bench::fail(QStringLiteral("the lookup failed for ") + code + QStringLiteral(": ") + failure.text);
    });
}

// The statements alone, on a connection that stays open, every column of every row read.
double open_round(QSqlDatabase& db, const QStringList& statements)
{
    QElapsedTimer clock;
    clock.start();
    run_statements(db, statements);
    return clock.nsecsElapsed() / 1e6;
}

QStringList kiosk_statements(const QStringList& statements)
{
    QStringList own;
    for (const QString& s : statements) {
        if (!sent_by_driver(s))
            own.append(s);
    }
    return own;
}

// The statements each code of the mix makes the kiosk send, read back from the server log.
QVector<QStringList> mix_statements(ScanBench& kiosk, const QStringList& mix)
{
    e2e::StatementLog log(QDir(bench::db_dir()).filePath(QStringLiteral("postgresql.log")));
    if (!log.exists())
        bench::fail(QStringLiteral("no statement log"));
    QVector<QStringList> statements;
    for (const QString& code : mix) {
        log.mark();
        kiosk.scan(code);
        QThread::msleep(100); // the server writes its log lines
        statements.append(kiosk_statements(log.statements_since_mark()));
        if (statements.last().isEmpty())
            bench::fail(QStringLiteral("no statements seen for ") + code);
    }
    return statements;
}

// Warms both paths, then alternates blocks of kiosk scans and bare rounds of the same statements,
// so that drifts of the machine hit both.
void kiosk_against_bare(ScanBench& kiosk, const QString& connectstring, const QStringList& mix,
                        const QVector<QStringList>& statements, int n, QVector<double>* in_kiosk,
                        QVector<double>* bare)
{
    for (int i = 0; i < 20; ++i) {
        kiosk.scan(mix[i % mix.size()]);
        bare_round(connectstring, statements[i % mix.size()]);
    }
    for (int block = 0; block < n; block += 20) {
        QStringList codes;
        for (int i = block; i < qMin(n, block + 20); ++i)
            codes.append(mix[i % mix.size()]);
        *in_kiosk += kiosk.run(codes);
        for (int i = block; i < qMin(n, block + 20); ++i)
            bare->append(bare_round(connectstring, statements[i % mix.size()]));
    }
}

// The result lines of a kiosk-against-bare run: "<prefix>scans", the median and p95 of "<what>"
// and of "bare", and the ratio of the medians.
void report_against_bare(const QString& prefix, const QString& what, const QVector<double>& in_kiosk,
                         const QVector<double>& bare)
{
    bench::result(prefix + QStringLiteral("scans"), in_kiosk.size());
    bench::result(prefix + what + QStringLiteral("_median_ms"), bench::median(in_kiosk));
    bench::result(prefix + what + QStringLiteral("_p95_ms"), bench::percentile(in_kiosk, 95));
    bench::result(prefix + QStringLiteral("bare_median_ms"), bench::median(bare));
    bench::result(prefix + QStringLiteral("bare_p95_ms"), bench::percentile(bare, 95));
    bench::result(prefix + QStringLiteral("ratio_of_medians"), bench::median(in_kiosk) / bench::median(bare));
}

int suffix_latency(int n)
{
    ScanBench kiosk(true);
    bench::ModalWatch boxes;
    const QStringList mix = scan_mix();
    QVector<double> seen, bare;
    kiosk_against_bare(kiosk, bench::connect_string(), mix, mix_statements(kiosk, mix), n, &seen, &bare);
    if (boxes.count() > 0)
        bench::fail(QStringLiteral("the run showed %1 error boxes").arg(boxes.count()));
    report_against_bare(QStringLiteral("suffix."), QStringLiteral("seen"), seen, bare);
    return 0;
}

int link(int n, const QString& label)
{
    ScanBench kiosk(true);
    bench::ModalWatch boxes;
    const QString connectstring = bench::connect_string();
    const QStringList mix = scan_mix();
    const QVector<QStringList> statements = mix_statements(kiosk, mix);

    QSqlDatabase open = lookup::open_retail_database(QStringLiteral("open"), connectstring);
    if (!open.isOpen())
        bench::fail(QStringLiteral("the connection for the bare statements failed"));

    for (int i = 0; i < 20; ++i) {
        kiosk.scan(mix[i % mix.size()]);
        connect_round(connectstring);
        lookup_round(connectstring, mix[i % mix.size()], kiosk.settings());
        open_round(open, statements[i % mix.size()]);
    }
    // Blocks of each in turn, so that drifts of the machine hit all of them.
    QVector<double> scans, lookups, connects, own_lookups, bare;
    for (int block = 0; block < n; block += 20) {
        QStringList codes;
        for (int i = block; i < qMin(n, block + 20); ++i)
            codes.append(mix[i % mix.size()]);
        scans += kiosk.run(codes, {}, &lookups);
        for (int i = block; i < qMin(n, block + 20); ++i)
            connects.append(connect_round(connectstring));
        for (int i = block; i < qMin(n, block + 20); ++i)
            own_lookups.append(lookup_round(connectstring, mix[i % mix.size()], kiosk.settings()));
        for (int i = block; i < qMin(n, block + 20); ++i)
            bare.append(open_round(open, statements[i % mix.size()]));
    }
    if (boxes.count() > 0)
        bench::fail(QStringLiteral("the run showed %1 error boxes").arg(boxes.count()));
    QVector<double> paints;
    for (int i = 0; i < scans.size(); ++i)
        paints.append(scans[i] - lookups[i]);

    const QString k = QStringLiteral("link_") + label + QLatin1Char('.');
    bench::result(k + QStringLiteral("scans"), n);
    bench::result(k + QStringLiteral("scan_median_ms"), bench::median(scans));
    bench::result(k + QStringLiteral("scan_p95_ms"), bench::percentile(scans, 95));
    bench::result(k + QStringLiteral("lookup_median_ms"), bench::median(lookups));
    bench::result(k + QStringLiteral("paint_median_ms"), bench::median(paints));
    bench::result(k + QStringLiteral("connect_median_ms"), bench::median(connects));
    bench::result(k + QStringLiteral("own_lookup_median_ms"), bench::median(own_lookups));
    bench::result(k + QStringLiteral("statements_median_ms"), bench::median(bare));
    bench::result(k + QStringLiteral("statements_p95_ms"), bench::percentile(bare, 95));
    bench::result(k + QStringLiteral("ratio_of_medians"), bench::median(scans) / bench::median(bare));
    open.close();
    return 0;
}

int latency(int n)
{
    ScanBench kiosk;
    bench::ModalWatch boxes;
    const QStringList mix = scan_mix();
    // The statements each code of the mix makes the kiosk send, read back from the server log.
    const QVector<QStringList> statements = mix_statements(kiosk, mix);
    int sent = 0;
    for (const QStringList& s : statements)
        sent += s.size();
    bench::result(QStringLiteral("lookup.statements_per_scan"), double(sent) / mix.size());

    QVector<double> in_kiosk, bare;
    kiosk_against_bare(kiosk, bench::connect_string(), mix, statements, n, &in_kiosk, &bare);
    if (boxes.count() > 0)
        bench::fail(QStringLiteral("the run showed %1 error boxes").arg(boxes.count()));

    report_against_bare(QStringLiteral("lookup."), QStringLiteral("kiosk"), in_kiosk, bare);
    return 0;
}

int memory(int first, int total)
{
    ScanBench kiosk;
    bench::ModalWatch boxes;
    const QStringList codes = scan_run(total);
    qint64 after_first = 0, heap_first = 0;
    kiosk.run(codes, [&](int i) {
        if (i + 1 == first) {
            after_first = bench::resident_kib();
            heap_first = bench::heap_in_use_kib();
        }
    });
    const qint64 after_all = bench::resident_kib();
    bench::result(QStringLiteral("memory.heap_growth_kib"), double(bench::heap_in_use_kib() - heap_first));
    if (boxes.count() > 0)
        bench::fail(QStringLiteral("the run showed %1 error boxes").arg(boxes.count()));
    bench::result(QStringLiteral("memory.rss_after_%1_kib").arg(first), double(after_first));
    bench::result(QStringLiteral("memory.rss_after_%1_kib").arg(total), double(after_all));
    bench::result(QStringLiteral("memory.growth_kib"), double(after_all - after_first));
    return 0;
}

int scans(int n)
{
    {
        ScanBench kiosk;
        bench::ModalWatch boxes;
        kiosk.run(scan_run(n));
        bench::result(QStringLiteral("scans.done"), n);
        bench::result(QStringLiteral("scans.boxes"), boxes.count());
    }
    QSqlDatabase::removeDatabase(QLatin1String(QSqlDatabase::defaultConnection));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString mode = args.value(0);
    if (mode == QLatin1String("latency"))
        return latency(args.value(1, QStringLiteral("200")).toInt());
    if (mode == QLatin1String("memory"))
        return memory(args.value(1, QStringLiteral("100")).toInt(), args.value(2, QStringLiteral("10000")).toInt());
    if (mode == QLatin1String("scans"))
        return scans(args.value(1, QStringLiteral("50")).toInt());
    if (mode == QLatin1String("suffix"))
        return suffix_latency(args.value(1, QStringLiteral("200")).toInt());
    if (mode == QLatin1String("link"))
        return link(args.value(1, QStringLiteral("200")).toInt(), args.value(2, QStringLiteral("tls")));
    std::fprintf(stderr, "usage: bench_lookup latency N | memory A B | scans N | suffix N | link N LABEL\n");
    return 2;
}
