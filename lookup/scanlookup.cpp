#include "scanlookup.h"

#include <QMetaObject>
#include <QSqlDatabase>

#include <atomic>
#include <mutex>
#include <thread>

namespace lookup {

namespace {
std::atomic<int> threads_in_process{0};
// Connection names are the process's: every window's lookups share Qt's one list of them.
std::atomic<quint64> connections_in_process{0};
}

// What a runner shares with its threads, which may outlive it.
struct CLookupRunner::Shared
{
    std::mutex mutex;
    CLookupRunner* runner = nullptr;  // null once the runner is gone
    int running = 0;
};

int deadline_ms(qint32 querytimeout)
{
    const qint32 seconds = querytimeout < 1 ? builtin::query_timeout : qMin<qint32>(querytimeout, 3600);
    return seconds * 1000;
}

ScanOutcome look_up_scan(const QString& bc, const Settings& settings, const QString& connection)
{
    ScanOutcome outcome;
    // The driver's own limit on opening comes a second after the scan's deadline: the window
    // reports the deadline, and a connect that never answers still ends and frees its thread.
    const int login_timeout = deadline_ms(settings.querytimeout) / 1000 + 1;
    {
        QSqlDatabase db;
        int quantity = 0;
        QString product_code;
        // A connection that is dead at the first statement was handed back by the driver
        // manager's pool after the server had closed it (a restart, an idle timeout); the driver
        // learns it only then. Nothing was read from it: the scan starts again on the next
        // connection. The pool holds at most one connection per lookup that ever ran at once,
        // and all of them may be dead, so the last try is a connection the pool cannot have
        // held; a fault there is reported.
        for (int tries = max_running_lookups + 1; tries > 0; --tries) {
            db = QSqlDatabase();
            db = open_retail_database(connection, settings.connectstring, login_timeout);
            if (!db.isOpen()) {
                outcome.failure = connection_failure(db);
                db = QSqlDatabase();
                QSqlDatabase::removeDatabase(connection);
                return outcome;
            }
            quantity = 0;
            bool lost = false;
            product_code = resolve_barcode(bc, &quantity, db, &outcome.failure, tries > 1 ? &lost : nullptr);
            if (!lost)
                break;
            db.close();
        }
        outcome.values = default_values(settings);
        // A failed resolution statement shows its box, then the default values; a failed product
        // query shows its box and leaves the screen as it is.
        outcome.show = product_code.isEmpty()
                       || query_product(product_code, quantity, settings, db, &outcome.failure, &outcome.values);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return outcome;
}

CLookupRunner::CLookupRunner(int max_running, QObject* parent)
    : QObject(parent)
    , shared(std::make_shared<Shared>())
    , limit(qMax(1, max_running))
{
    qRegisterMetaType<lookup::ScanOutcome>();
    shared->runner = this;
}

CLookupRunner::~CLookupRunner()
{
    // A thread that ends from now on finds no runner to report to.
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->runner = nullptr;
}

bool CLookupRunner::start(quint64 id, const QString& bc, const Settings& settings)
{
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->running >= limit)
            return false;
        ++shared->running;
    }
    ++threads_in_process;
    const QString connection = QStringLiteral("zrvn-lookup-%1").arg(++connections_in_process);
    // The thread is not joined: one that the database holds may outlive the window, and the
    // process ends without waiting for it (see run_kiosk).
    std::thread([shared = shared, id, bc, settings, connection] {
        const ScanOutcome outcome = look_up_scan(bc, settings, connection);
        std::lock_guard<std::mutex> lock(shared->mutex);
        --shared->running;
        --threads_in_process;
        if (CLookupRunner* runner = shared->runner) {
            // Queued to the runner's thread; dropped there if the runner is deleted before.
            QMetaObject::invokeMethod(
                runner, [runner, id, outcome] { emit runner->finished(id, outcome); }, Qt::QueuedConnection);
        }
    }).detach();
    return true;
}

int CLookupRunner::running() const
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->running;
}

int CLookupRunner::running_in_process()
{
    return threads_in_process;
}

} // namespace lookup
