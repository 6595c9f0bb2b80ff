#pragma once

// Shared pieces of the benchmarks: timing statistics, the process's own memory and CPU
// figures, the result lines that scripts/bench collects, and the modal-box watchdog.

#include <QString>
#include <QStringList>
#include <QVector>

namespace bench {

double median(QVector<double> values);
// The p-th percentile (0..100), nearest rank.
double percentile(QVector<double> values, double p);

// Resident set size of this process in KiB, from /proc/self/statm.
qint64 resident_kib();

// Bytes of the malloc heap in use (allocated and not freed), in KiB.
qint64 heap_in_use_kib();

// CPU time (user + system) of process `pid` in seconds, from /proc/PID/stat; -1 on failure.
double cpu_seconds(qint64 pid);

// Prints "RESULT key value" on standard output, the line scripts/bench reads.
void result(const QString& key, double value);
void result(const QString& key, const QString& value);

// Exits the process with a message on standard error.
[[noreturn]] void fail(const QString& message);

// Answers every modal box that comes up (a database error during a run), printing its title
// and text; the count tells whether any came.
class ModalWatch
{
public:
    ModalWatch();
    int count() const { return boxes.size(); }
    const QStringList& texts() const { return boxes; }

private:
    QStringList boxes;
};

// The stand-in's directory ($ZRVN_RETAILDB_DIR; the run fails without it).
QString db_dir();
// The connect string of the run: $ZRVN_BENCH_CONNECT when the run names another way to the
// stand-in (a link of its own, TLS), else the stand-in's own.
QString connect_string();

// The demo data's codes of each kind.
QStringList plain_codes();
QStringList weighted_codes();
QStringList unknown_codes();

} // namespace bench
