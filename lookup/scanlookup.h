#pragma once

#include "productlookup.h"
#include "settings.h"

#include <QObject>
#include <QString>

#include <memory>

// One scan's way through the database, and the threads it runs on: a database that does not
// answer (a row lock held by a price update, a hung server, a lost network) holds up a thread of
// its own, never the screen.
namespace lookup {

// What one scan's lookup came to, for the window to show.
struct ScanOutcome
{
    Failure failure;       // a box to show first; none when its title is empty
    bool show = false;     // then show `values` and start the display timer
    ProductValues values;
};

// The deadline of a scan in milliseconds for the settings' query time in seconds: below one
// second the built-in default, and never more than an hour.
int deadline_ms(qint32 querytimeout);

// How many lookups of one window may run at once: the newest scan's and those still waiting for
// the database. A scan beyond that is not sent.
constexpr int max_running_lookups = 4;

// The whole database side of one scan, on the calling thread: opens a connection of its own
// named `connection`, resolves the code (again on the next connection while the pool hands back
// dead ones that the server had closed), queries the product, then closes the connection and
// removes it.
ScanOutcome look_up_scan(const QString& bc, const Settings& settings, const QString& connection);

// Runs each scan's lookup on a thread of its own and reports its outcome on the thread of the
// runner. A lookup that never returns keeps its thread and connection until the driver gives
// up; a new scan runs beside it on a fresh connection. At most `max_running` lookups run at once,
// so that a database that answers nothing does not take a connection per scan for ever. The
// runner may be destroyed while lookups run: their outcomes then go nowhere, and each thread
// closes its connection and ends when the database lets it go.
class CLookupRunner : public QObject
{
    Q_OBJECT

public:
    explicit CLookupRunner(int max_running, QObject* parent = nullptr);
    ~CLookupRunner() override;

    // Starts the lookup of `bc` with a copy of the settings; `finished(id, …)` reports it.
    // False, and nothing started, when `max_running` lookups of this runner still run.
    bool start(quint64 id, const QString& bc, const Settings& settings);

    // Lookups of this runner whose threads still run, the abandoned ones included.
    int running() const;
    int max_running() const { return limit; }
    // Lookup threads still running in the whole process.
    static int running_in_process();

signals:
    void finished(quint64 id, const lookup::ScanOutcome& outcome);

private:
    struct Shared;
    std::shared_ptr<Shared> shared;
    int limit;
};

} // namespace lookup

Q_DECLARE_METATYPE(lookup::ScanOutcome)
