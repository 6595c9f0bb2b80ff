#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QEvent;
class QKeyEvent;

// Application-wide key event filter that turns a barcode scanner's bursts of key presses into
// whole codes. Spontaneous key presses are held while they keep coming within the burst
// interval; when the interval passes without a press, a burst of more than two usable
// characters typed with at least two different keys becomes one barcode_read() signal, and any
// other burst is handed back to the focus widget, in order, as posted copies. With the suffix
// rule on, a press of the suffix key (Return or keypad Enter, which most scanners send after each
// code) closes the burst at once instead of the interval; the burst is judged the same way.
class CBarcoder : public QObject
{
    Q_OBJECT

public:
    // Installs the reader on `target` (the application object) when it is not null. `interval`
    // is the burst interval in milliseconds; `start_key` and `end_key` are Qt key codes that
    // open and close a code, 0 for none.
    CBarcoder(QObject* parent, QObject* target, int interval, int start_key, int end_key);
    ~CBarcoder() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

    // Turns the suffix rule on or off (off after construction).
    void set_suffix_rule(bool on) { suffix_rule = on; }
    bool suffix_rule_on() const { return suffix_rule; }

    // True for the keys that end a code when the suffix rule is on: Return and keypad Enter.
    static bool is_suffix_key(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

    // Whether key presses are captured. The kiosk's own boxes take the keyboard while they show
    // (their Return is the person's answer, not a scan), as the processing of a burst does.
    bool capturing() const { return enabled; }
    void set_capturing(bool on) { enabled = on; }

    // True while presses are held for a burst that has not ended yet.
    bool holding() const { return !events.isEmpty() || timer.isActive(); }

    // Most key presses held in one burst; further presses pass through uncaptured.
    static constexpr int max_held = 1000;

signals:
    void barcode_read(QString bc);
    void escape_pressed();

public slots:
    // Processes the held burst; called by the burst timer.
    void timerevent();

private:
    // The burst timer's timeout: closes the burst, unless the timer came late (see there).
    void burst_timeout();

    // How late the burst timer may come before presses still waiting get one more turn, and
    // how long that turn is, in milliseconds. A precise timer comes within a millisecond or so
    // when the thread runs; later means the thread was held up, and presses that came in time
    // may wait in the queue behind the timer's event.
    static constexpr int late_slack = 2;
    static constexpr int late_turn = 10;

    QList<QKeyEvent*> events;   // owned copies of the current burst's presses, oldest first
    QList<QPointer<QObject>> receivers; // where each held press was going (its window), same order
    QTimer timer;               // the burst timer, restarted at every captured press
    QObject* target;            // the watched object; receives re-posted presses without a focus widget
    int start_key;              // key that opens a code; 0 = none
    int end_key;                // key that closes a code; 0 = none
    bool enabled;               // false while a burst is being processed
    bool in_code;               // true from a start key to the next end key
    int interval;               // the burst interval in milliseconds
    quint32 last_stamp;         // window-system timestamp of the last held press; 0 = unknown
    QElapsedTimer since_press;  // time since the last held press on this process's clock
    bool deferred;              // the late timer gave waiting presses their turn
    bool suffix_rule;           // a suffix key press closes the burst at once
};
