/*
 * Records the key presses an X server processes, through the RECORD extension, and judges whether
 * a scanner burst held together. KeyClock::start opens two connections: control creates and later
 * disables the context, while data is blocked inside XRecordEnableContext on the recorder thread,
 * which calls intercept for each event. intercept passes the server time and keycode to record,
 * which stamps the receipt time and appends under the mutex for count, since and burst to read.
 * judge_burst uses longest_pauses to tell a pause at the server from one in delivery.
 * MachineStalls runs its own probe thread that measures how long a 1 ms sleep really took.
 */
#include "keyclock.h"

#include <QTest>

#include <algorithm>
#include <chrono>

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>

namespace e2e {

namespace {

    void intercept(XPointer closure, XRecordInterceptData* d)
    {
        // data_len counts 4-byte units, so a record shorter than a whole xEvent is skipped.
        if (d->category == XRecordFromServer && d->data_len * 4 >= sizeof(xEvent)) {
            const auto* event = reinterpret_cast<const xEvent*>(d->data);
            // The high bit marks an event sent with SendEvent; masking it counts those presses
            // too.
            if ((event->u.u.type & 0x7f) == KeyPress)
                reinterpret_cast<KeyClock*>(closure)->record(event->u.keyButtonPointer.time, event->u.u.detail);
        }
        // Every intercepted record is freed, the skipped ones included.
        XRecordFreeData(d);
    }

} // namespace

KeyPauses longest_pauses(const QVector<KeyStamp>& presses)
{
    KeyPauses longest;
    for (int i = 1; i < presses.size(); ++i) {
        // Presses at server times 100, 104 and 170 give a longest pause of 66.
        longest.server_ms = qMax(longest.server_ms, presses[i].server_ms - presses[i - 1].server_ms);
        longest.received_ms = qMax(longest.received_ms, presses[i].received_ms - presses[i - 1].received_ms);
    }
    return longest;
}

BurstInput judge_burst(const QVector<KeyStamp>& burst, int interval_ms)
{
    if (burst.isEmpty() || !burst.last().is_return)
        return BurstInput::Incomplete;
    // Return only ends the burst; a pause before it cannot split the code.
    const KeyPauses pause = longest_pauses(burst.mid(0, burst.size() - 1));
    // The server pause is checked first: with an interval of 50, a 66 ms pause at the server is
    // InputPaused whatever the delivery pause was.
    if (qint64(pause.server_ms) > interval_ms)
        return BurstInput::InputPaused;
    if (pause.received_ms > interval_ms)
        return BurstInput::DeliveryPaused;
    return BurstInput::Whole;
}

QString describe(BurstInput input)
{
    switch (input) {
    case BurstInput::Incomplete:
        return QStringLiteral("no Return among the key presses recorded");
    case BurstInput::InputPaused:
        return QStringLiteral("the input paused: keys more than the burst interval apart at the X server");
    case BurstInput::DeliveryPaused:
        return QStringLiteral("one burst at the X server, but delivered more than the burst interval apart");
    case BurstInput::Whole:
        return QStringLiteral("one burst at the X server and as delivered");
    }
    return QString();
}

MachineStalls::MachineStalls()
    : probe([this] {
        auto last = std::chrono::steady_clock::now();
        for (;;) {
            // An undisturbed loop measures a gap of about 1 ms; a longer gap is time the thread
            // did not run.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const auto now = std::chrono::steady_clock::now();
            const double gap = std::chrono::duration<double, std::milli>(now - last).count();
            last = now;
            std::lock_guard<std::mutex> lock(mutex);
            // The flag is read after each sleep, so the destructor's join waits about one sleep at
            // most.
            if (stopping)
                return;
            longest = std::max(longest, gap);
        }
    })
{
}

MachineStalls::~MachineStalls()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    probe.join();
}

void MachineStalls::mark()
{
    std::lock_guard<std::mutex> lock(mutex);
    longest = 0;
}

double MachineStalls::longest_ms() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return longest;
}

KeyClock::~KeyClock() { stop(); }

bool KeyClock::start(const QByteArray& display_name)
{
    stop();
    XInitThreads(); // the recorded display is read on a thread of its own
    Display* c = XOpenDisplay(display_name.constData());
    // XRecordEnableContext blocks its connection, so a second connection is needed to disable the
    // context from outside.
    Display* d = XOpenDisplay(display_name.constData());
    control = c;
    data = d;
    int major = 0, minor = 0;
    if (!c || !d || !XRecordQueryVersion(c, &major, &minor)) {
        stop();
        return false;
    }
    // xdotool types a line end as Linefeed; a keyboard's Return and Enter end a burst too.
    end_keycodes.clear();
    for (const KeySym sym : { XK_Return, XK_Linefeed, XK_KP_Enter }) {
        if (const KeyCode code = XKeysymToKeycode(c, sym))
            end_keycodes.append(code);
    }
    XRecordRange* range = XRecordAllocRange();
    if (!range) {
        stop();
        return false;
    }
    range->device_events.first = KeyPress;
    range->device_events.last = KeyPress;
    XRecordClientSpec clients = XRecordAllClients;
    context = XRecordCreateContext(c, 0, &clients, 1, &range, 1);
    XFree(range);
    if (!context) {
        stop();
        return false;
    }
    // The creation is processed by the server before the other connection enables the context.
    XSync(c, False);
    clock.start();
    recorder = std::thread([this, d] {
        XRecordEnableContext(d, context, &intercept, reinterpret_cast<XPointer>(this));
    });
    return true;
}

void KeyClock::record(quint32 server_ms, unsigned keycode)
{
    KeyStamp press;
    press.server_ms = server_ms;
    press.is_return = end_keycodes.contains(keycode);
    // Milliseconds since start, on the monotonic timer started there.
    press.received_ms = clock.nsecsElapsed() / 1e6;
    std::lock_guard<std::mutex> lock(mutex);
    presses.append(press);
}

void KeyClock::stop()
{
    auto* c = static_cast<Display*>(control);
    auto* d = static_cast<Display*>(data);
    // Disabling the context and syncing makes the blocked XRecordEnableContext return, so the join
    // below can finish; the context is freed and the connections closed only after that.
    if (c && context) {
        // Ends XRecordEnableContext on the recording thread.
        XRecordDisableContext(c, context);
        XSync(c, False);
    }
    if (recorder.joinable())
        recorder.join();
    if (c && context)
        XRecordFreeContext(c, context);
    context = 0;
    if (d)
        XCloseDisplay(d);
    if (c)
        XCloseDisplay(c);
    control = data = nullptr;
}

int KeyClock::count() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return presses.size();
}

QVector<KeyStamp> KeyClock::since(int first) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return presses.mid(first);
}

QVector<KeyStamp> KeyClock::burst(int first, int timeout_ms) const
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        QVector<KeyStamp> recorded = since(first);
        for (int i = 0; i < recorded.size(); ++i) {
            if (recorded[i].is_return)
                return recorded.mid(0, i + 1);
        }
        if (waited.elapsed() > timeout_ms)
            return recorded;
        // qWait keeps the test's event loop running between polls.
        QTest::qWait(10);
    }
}

} // namespace e2e
