#pragma once

// The X server's own record of the key presses on a display: its timestamp of every press (the
// time the server took the key in) and when a bystander client received it. It tells a scan
// whose keys reached the server more than the reader's burst interval apart (the input paused:
// the kiosk is right to see two bursts) from one that reached the server, and the kiosk, as one
// burst.

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QVector>

#include <mutex>
#include <thread>

namespace e2e {

struct KeyStamp
{
    quint32 server_ms = 0;  // the X server's timestamp
    double received_ms = 0; // receipt by the recorder, on its monotonic clock
    bool is_return = false; // Return (or Linefeed, Enter), which ends a scanner's burst
};

// The longest pause between two consecutive presses, in the server's timestamps and as received.
struct KeyPauses
{
    quint32 server_ms = 0;
    double received_ms = 0;
};

KeyPauses longest_pauses(const QVector<KeyStamp>& presses);

// Where a scan's burst came apart, judged by the presses recorded for it (all of them, modifier
// presses included), up to the Return that ends it.
enum class BurstInput {
    Incomplete,     // no Return recorded: nothing can be told
    InputPaused,    // two presses before the Return more than `interval_ms` apart at the server
    DeliveryPaused, // one burst at the server, but received more than `interval_ms` apart
    Whole,          // one burst at the server and as received: the reader must see one burst
};
BurstInput judge_burst(const QVector<KeyStamp>& burst, int interval_ms);
QString describe(BurstInput input);

// How long the machine stopped the test's own idle probe thread, which only reads the clock
// every millisecond. A stall of the whole machine holds up the compositor or X server that
// delivers the keys as well; where delivery cannot be watched by a bystander client (Wayland),
// a stall longer than the slack between the burst's longest pause and the reader's interval is
// the measured cause that lets a scan that came apart be typed again.
class MachineStalls
{
public:
    MachineStalls();
    MachineStalls(const MachineStalls&) = delete;
    MachineStalls& operator=(const MachineStalls&) = delete;
    ~MachineStalls();

    // Starts a new window of measurement.
    void mark();
    // The longest gap between two readings of the clock since the mark, in milliseconds.
    double longest_ms() const;

private:
    mutable std::mutex mutex;
    bool stopping = false;  // guarded by mutex
    double longest = 0;     // guarded by mutex
    std::thread probe;      // last: it starts once the members above are there
};

// Records every key press that the X server of `display_name` processes, over all clients,
// through the RECORD extension, on a thread of its own that does nothing else.
class KeyClock
{
public:
    KeyClock() = default;
    KeyClock(const KeyClock&) = delete;
    KeyClock& operator=(const KeyClock&) = delete;
    ~KeyClock();

    // False when the display cannot be opened or has no RECORD extension.
    bool start(const QByteArray& display_name);
    void stop();

    // Presses recorded so far; an index for since().
    int count() const;
    QVector<KeyStamp> since(int first) const;
    // The presses recorded since `first` up to and with the first Return, waiting for the Return
    // up to `timeout_ms`; without a Return, the presses recorded so far.
    QVector<KeyStamp> burst(int first, int timeout_ms = 5000) const;

    // Called on the recording thread for each press the server reports.
    void record(quint32 server_ms, unsigned keycode);

private:

    void* control = nullptr; // Display*: creates and stops the context
    void* data = nullptr;    // Display*: receives the recorded events, on the recording thread
    unsigned long context = 0;
    QVector<unsigned> end_keycodes; // of Return, Linefeed and Enter
    std::thread recorder;
    QElapsedTimer clock;
    mutable std::mutex mutex;
    QVector<KeyStamp> presses; // guarded by mutex
};

} // namespace e2e
