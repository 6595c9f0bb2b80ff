// Makes one sanitizer report on purpose, so that the sanitizer build shows that it still
// reports what it must:
//   leak       a QObject of 400 bytes lost in a slot that the event loop runs, as a leak in the
//              kiosk would be; its private data lies with the suppressed parts of a QObject,
//              the object itself must be reported;
//   overflow   a signed integer overflow, which must end the program.
#include <QApplication>
#include <QTimer>

#include <climits>
#include <cstdio>
#include <cstring>

namespace {
struct Probe : QObject
{
    char payload[400 - sizeof(QObject)] = {};
};
QObject* volatile kept = nullptr;
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const char* what = argc > 1 ? argv[1] : "";
    if (std::strcmp(what, "leak") == 0) {
        QTimer::singleShot(0, [] {
            kept = new Probe;
            kept = nullptr;
            QCoreApplication::quit();
        });
        return app.exec();
    }
    if (std::strcmp(what, "overflow") == 0) {
        volatile int large = INT_MAX;
        const int sum = large + argc;
        std::printf("sum %d\n", sum);
        return 0;
    }
    std::fprintf(stderr, "usage: sanitizerprobe leak|overflow\n");
    return 2;
}
