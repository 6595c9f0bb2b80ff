// Chain-scale load on one database server: N simulated kiosks, each scanning at a kiosk's rate
// with a connection of its own per scan, as the kiosk does: open, the lookup statements built by
// the kiosk's own statement library (lookup/statements.h) in the order of its barcode resolution
// and product query, every row read, close. The GUI's message boxes are replaced by a count of
// failures.
//
//   bench_load N SECONDS INTERVAL_MS LABEL
//
// Each simulated kiosk scans every INTERVAL_MS on average (uniformly between half and one and a
// half times it), from a random start; the scans of all kiosks are run by a pool of worker
// threads at their due times. Reported (RESULT load_LABEL_N.*): scans done and failed, scans per
// second, the scan's median and 99th percentile (connect to close), the dispatch lag (due time
// to start: the driver's own delay, not the server's), the CPU of the server (the stand-in's
// postmaster and all its backends, those that ended included) and of the driver itself, as
// shares of one core, and the server's per scan, less its own work at rest (measured for 5 s
// before the run).
//
// Needs ZRVN_RETAILDB_DIR and ZRVN_SOURCE_DIR; ZRVN_BENCH_CONNECT names another connect string
// (TLS) to the same stand-in.

#include "benchkit.h"
#include "e2ekit.h"

#include "productlookup.h"
#include "statements.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace {

// CPU seconds (user + system) of a process and, when `children` is set, of its children that it
// has waited for.
double process_cpu(qint64 pid, bool children)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (f.size() < 15)
        return 0;
    double ticks = f[11].toDouble() + f[12].toDouble();
    if (children)
        ticks += f[13].toDouble() + f[14].toDouble();
    return ticks / sysconf(_SC_CLK_TCK);
}

qint64 parent_of(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2).split(' ').value(1).toLongLong();
}

// The server's CPU so far: the postmaster with its waited-for children (the backends that have
// ended) and the backends still running.
double server_cpu(qint64 postmaster)
{
    double total = process_cpu(postmaster, true);
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number && pid != postmaster && parent_of(pid) == postmaster)
            total += process_cpu(pid, false);
    }
    return total;
}

qint64 postmaster_pid()
{
    QString cluster = QString::fromUtf8(e2e::read_file(bench::db_dir() + QStringLiteral("/cluster-dir"))).trimmed();
    if (cluster.isEmpty())
        cluster = bench::db_dir();
    return e2e::read_file(cluster + QStringLiteral("/pgdata/postmaster.pid")).split('\n').value(0).toLongLong();
}

struct Fields
{
    QString name, price, remainder;
};

// One scan as the kiosk makes it; false when the connection or a statement failed.
bool scan(const QString& connection, const QString& connectstring, const QString& bc, const Fields& fields)
{
    bool ok = true;
    {
        QSqlDatabase db = lookup::open_retail_database(connection, connectstring);
        if (!db.isOpen()) {
            ok = false;
        } else {
            QSqlQuery query(db);
            query.setForwardOnly(true);
            QString product;
            int quantity = 0;
            // The barcode resolution: templates first, then the plain barcode tables.
            if (!query.exec(lookup::template_query(bc))) {
                ok = false;
            } else {
                QString code_statement;
                while (query.next()) {
                    lookup::TemplateDigits digits;
                    if (!lookup::match_template(query.value(QStringLiteral("bctemplate")).toString().trimmed(), bc, &digits))
                        continue;
                    quantity = lookup::quantity_of(digits.quantity);
                    if (digits.maincode.isEmpty() && digits.a_code.isEmpty())
                        continue;
                    code_statement = lookup::product_code_query(digits);
                    break;
                }
                if (!code_statement.isEmpty()) {
                    ok = query.exec(code_statement);
                    if (ok && query.next())
                        product = query.value(QStringLiteral("code")).toString();
                }
                if (ok && product.isEmpty()) {
                    ok = query.exec(lookup::plain_barcode_query(bc));
                    if (ok && query.next())
                        product = query.value(QStringLiteral("code")).toString();
                }
            }
            // The product query.
            if (ok && !product.isEmpty()) {
                const QString statement = lookup::product_query(
                    fields.name, fields.remainder, lookup::price_item(fields.price, lookup::quantity_text(quantity)), product);
                ok = query.exec(statement);
                const int columns = query.record().count();
                while (ok && query.next()) {
                    for (int c = 0; c < columns; ++c)
                        query.value(c).toString();
                }
            }
            query = QSqlQuery();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: bench_load N SECONDS INTERVAL_MS LABEL\n");
        return 2;
    }
    const int kiosks = args[0].toInt();
    const double seconds = args[1].toDouble();
    const double interval_ms = args[2].toDouble();
    const QString key = QStringLiteral("load_%1_%2.").arg(args[3]).arg(kiosks);
    const QStringList expressions = e2e::postgres_expressions();
    if (expressions.size() != 3)
        bench::fail(QStringLiteral("no expressions; is ZRVN_SOURCE_DIR set?"));
    const Fields fields{expressions[0], expressions[1], expressions[2]};
    const QString connectstring = bench::connect_string();
    const qint64 postmaster = postmaster_pid();
    if (postmaster <= 0)
        bench::fail(QStringLiteral("no postmaster pid"));

    // Every kiosk's scans over the run, in due order.
    QStringList mix = bench::plain_codes() + bench::weighted_codes() + bench::unknown_codes();
    struct Due
    {
        double at_ms;
        QString code;
    };
    QVector<Due> plan;
    QRandomGenerator random(12345);
    for (int k = 0; k < kiosks; ++k) {
        double t = random.generateDouble() * interval_ms;
        while (t < seconds * 1000) {
            plan.append({t, mix[random.bounded(mix.size())]});
            t += interval_ms * (0.5 + random.generateDouble());
        }
    }
    std::sort(plan.begin(), plan.end(), [](const Due& a, const Due& b) { return a.at_ms < b.at_ms; });

    // Enough workers that the driver keeps up with the server, not more than the kiosks.
    const int workers = qBound(1, kiosks, 64);
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    QMutex lock;
    QVector<double> times, lags;
    times.reserve(plan.size());
    lags.reserve(plan.size());
    QElapsedTimer clock;

    // The server's own background work (checkpointer, writers, autovacuum) at rest, over 5 s
    // before the run: taken off the share of each scan.
    const double rest_before = server_cpu(postmaster);
    QThread::msleep(5000);
    const double server_at_rest = (server_cpu(postmaster) - rest_before) / 5.0;

    const double server_before = server_cpu(postmaster);
    const double own_before = process_cpu(getpid(), false);
    clock.start();
    QVector<QThread*> threads;
    for (int w = 0; w < workers; ++w) {
        threads.append(QThread::create([&, w] {
            const QString connection = QStringLiteral("load%1").arg(w);
            for (int i = next++; i < plan.size(); i = next++) {
                const double wait = plan[i].at_ms - clock.nsecsElapsed() / 1e6;
                if (wait > 0)
                    QThread::usleep(static_cast<unsigned long>(wait * 1000));
                const double start = clock.nsecsElapsed() / 1e6;
                const bool ok = scan(connection, connectstring, plan[i].code, fields);
                const double took = clock.nsecsElapsed() / 1e6 - start;
                if (!ok)
                    ++failed;
                QMutexLocker locked(&lock);
                times.append(took);
                lags.append(qMax(0.0, start - plan[i].at_ms));
            }
        }));
        threads.last()->start();
    }
    for (QThread* t : threads) {
        t->wait();
        delete t;
    }
    const double elapsed = clock.nsecsElapsed() / 1e9;
    const double server = server_cpu(postmaster) - server_before;
    const double own = process_cpu(getpid(), false) - own_before;

    const int done = times.size();
    bench::result(key + QStringLiteral("kiosks"), kiosks);
    bench::result(key + QStringLiteral("interval_ms"), interval_ms);
    bench::result(key + QStringLiteral("workers"), workers);
    bench::result(key + QStringLiteral("scans"), done);
    bench::result(key + QStringLiteral("failed"), failed.load());
    bench::result(key + QStringLiteral("scans_per_s"), done / elapsed);
    bench::result(key + QStringLiteral("p50_ms"), bench::median(times));
    bench::result(key + QStringLiteral("p99_ms"), bench::percentile(times, 99));
    bench::result(key + QStringLiteral("lag_p99_ms"), bench::percentile(lags, 99));
    bench::result(key + QStringLiteral("server_cores"), server / elapsed);
    bench::result(key + QStringLiteral("server_rest_cores"), server_at_rest);
    bench::result(key + QStringLiteral("server_ms_per_scan"),
                  done > 0 ? qMax(0.0, server - server_at_rest * elapsed) * 1000 / done : 0);
    bench::result(key + QStringLiteral("driver_cores"), own / elapsed);
    bench::result(key + QStringLiteral("driver_ms_per_scan"), done > 0 ? own * 1000 / done : 0);
    return 0;
}
