/*
 * Shared helpers of the benchmarks. median and percentile sort their own copy of the values and
 * return 0 for an empty list. resident_kib, heap_in_use_kib and cpu_seconds read memory and CPU
 * figures from /proc and from malloc, and return -1 where a /proc file cannot be read. result
 * prints one "RESULT key value" line per call, and fail ends the process. ModalWatch polls the
 * application for a modal message box and answers it. db_dir and connect_string take their values
 * from the environment, and either one ends the process through fail when its source is missing.
 */
#include "benchkit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <unistd.h>

namespace bench {

// Because the vector is taken by value, sorting it leaves the caller's values untouched. An even
// count averages the two middle values: for {1, 3, 5, 7} the result is (3 + 5) / 2 = 4.
double median(QVector<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double percentile(QVector<double> values, double p)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    // Nearest rank: ceil(p / 100 * n), at least 1 and at most n. For p = 90 and n = 10 the rank is
    // 9, which is values[8]. For p = 0 the rank is 1, the smallest value.
    const int rank = std::max(1, static_cast<int>(std::ceil(p / 100.0 * values.size())));
    return values[std::min(rank, values.size()) - 1];
}

qint64 resident_kib()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    if (fields.size() < 2)
        return -1;
    // The second field of statm counts resident pages. With 4096-byte pages each page adds 4 KiB.
    return fields[1].toLongLong() * (sysconf(_SC_PAGESIZE) / 1024);
}

qint64 heap_in_use_kib()
{
    const struct mallinfo2 info = mallinfo2();
    // uordblks counts the bytes in use in ordinary heap chunks and hblkhd the bytes in separately
    // mapped blocks, so large allocations are counted too.
    return qint64((info.uordblks + info.hblkhd) / 1024);
}

double cpu_seconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // The command name may hold blanks; the fields after it are counted from its ')'.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    // The +2 skips the ')' and the blank after it, so fields[0] is the stat file's third field.
    // fields[11] and fields[12] are then its 14th and 15th fields, the user and system times in
    // clock ticks.
    const double ticks = fields[11].toDouble() + fields[12].toDouble(); // utime, stime
    return ticks / sysconf(_SC_CLK_TCK);
}

void result(const QString& key, double value)
{
    // Every numeric result is printed with three decimals, e.g. 12.5 as "12.500".
    result(key, QString::number(value, 'f', 3));
}

void result(const QString& key, const QString& value)
{
    std::printf("RESULT %s %s\n", qPrintable(key), qPrintable(value));
    // Flushed line by line because standard output to a pipe is fully buffered; a reading process
    // would otherwise see nothing until the buffer fills or the process ends.
    std::fflush(stdout);
}

void fail(const QString& message)
{
    std::fprintf(stderr, "bench: %s\n", qPrintable(message));
    std::exit(1);
}

ModalWatch::ModalWatch()
{
    // The timer belongs to qApp and fires only while an event loop runs, so a box is answered
    // within about 50 ms of becoming the active modal widget.
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, qApp, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        boxes.append(box->windowTitle() + QStringLiteral(": ") + box->text());
        std::fprintf(stderr, "bench: box '%s'\n", qPrintable(boxes.last()));
        // value(0) yields null for a box without buttons, which is then rejected instead.
        if (QAbstractButton* button = box->buttons().value(0))
            button->click();
        else
            box->reject();
    });
    timer->start(50);
}

QStringList plain_codes()
{
    return { QStringLiteral("4600000000015"), QStringLiteral("4601000000036"), QStringLiteral("4602000000033"),
        QStringLiteral("4603000000016"), QStringLiteral("4601000000012"), QStringLiteral("4602000000019") };
}

QStringList weighted_codes()
{
    return { QStringLiteral("2212345012349"), QStringLiteral("2200315015005"), QStringLiteral("2300042005000"),
        QStringLiteral("2298765002508") };
}

QStringList unknown_codes()
{
    return { QStringLiteral("4609999999997"), QStringLiteral("2299999012349") };
}

QString db_dir()
{
    const QString dir = qEnvironmentVariable("ZRVN_RETAILDB_DIR");
    if (dir.isEmpty())
        fail(QStringLiteral("ZRVN_RETAILDB_DIR is not set"));
    return dir;
}

QString connect_string()
{
    // ZRVN_BENCH_CONNECT, when set, wins without touching the file, so ZRVN_RETAILDB_DIR is then
    // not needed either.
    const QString other = qEnvironmentVariable("ZRVN_BENCH_CONNECT");
    if (!other.isEmpty())
        return other;
    QFile file(QDir(db_dir()).filePath(QStringLiteral("connectstring")));
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("no connect string in ") + db_dir());
    // Trimmed, so a trailing newline in the file does not become part of the connect string.
    return QString::fromUtf8(file.readAll()).trimmed();
}

} // namespace bench
