// How often the machine itself stops a running thread: one thread reads the monotonic clock
// in a loop for SECONDS and counts the gaps between two readings. On a quiet machine a gap of
// more than a few milliseconds is time the thread was not given the processor (the hypervisor
// of a virtual machine, other work), the same pause any process of the kiosk can meet.
//
//   bench_stalls SECONDS

#include "benchkit.h"

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

double now_ms()
{
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc == 2 ? std::atoi(argv[1]) : 0;
    if (seconds <= 0) {
        std::fprintf(stderr, "usage: bench_stalls SECONDS\n");
        return 2;
    }
    const double start = now_ms();
    double previous = start;
    int over_20 = 0, over_50 = 0;
    double longest = 0;
    for (;;) {
        const double t = now_ms();
        const double gap = t - previous;
        over_20 += gap > 20 ? 1 : 0;
        over_50 += gap > 50 ? 1 : 0;
        longest = gap > longest ? gap : longest;
        previous = t;
        if (t - start >= seconds * 1e3)
            break;
    }
    bench::result(QStringLiteral("stalls.seconds"), seconds);
    bench::result(QStringLiteral("stalls.over_20ms"), over_20);
    bench::result(QStringLiteral("stalls.over_50ms"), over_50);
    bench::result(QStringLiteral("stalls.longest_ms"), longest);
    return 0;
}
