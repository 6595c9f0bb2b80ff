// The variables that keep Qt's GStreamer backend away from overlay sinks are in the environment
// when main starts, while the process has its one thread: setenv beside another thread's getenv
// is undefined in glibc, and Qt, GStreamer and the lookups start threads of their own. ctest
// starts this program with a sink named, which the panel code must override.
#include "panelwidget.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// The number of threads of this process, from the kernel's own count; -1 when unknown.
int threads_now()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0)
            return std::atoi(line.c_str() + 8);
    }
    return -1;
}

} // namespace

int main()
{
    // Kept by address, so that the panel code is linked in as it is in the kiosk.
    static void (*volatile linked)() = &paint_video_in_widgets;
    (void)linked;

    int failures = 0;
    const int threads = threads_now();
    if (threads != 1) {
        std::fprintf(stderr, "FAIL: %d threads at the start of main, not 1\n", threads);
        ++failures;
    }
    for (const char* name : {"QT_GSTREAMER_WIDGET_VIDEOSINK", "QT_GSTREAMER_WINDOW_VIDEOSINK"}) {
        const char* value = std::getenv(name);
        if (!value || std::strcmp(value, "zrvn-no-overlay-sink") != 0) {
            std::fprintf(stderr, "FAIL: %s is '%s' at the start of main\n", name, value ? value : "(unset)");
            ++failures;
        }
    }
    if (failures == 0)
        std::printf("PASS: the sink variables are set before main, in the one thread\n");
    return failures == 0 ? 0 : 1;
}
