#include "barcoder.h"

#include "keymap.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

CBarcoder::CBarcoder(QObject* parent, QObject* target, int interval, int start_key, int end_key)
    : QObject(parent)
    , target(target)
    , start_key(start_key)
    , end_key(end_key)
    , enabled(true)
    , in_code(false)
    , interval(interval)
    , last_stamp(0)
    , deferred(false)
    , suffix_rule(false)
{
    connect(&timer, &QTimer::timeout, this, [this] { burst_timeout(); });
    timer.setInterval(interval);
    // Qt's default coarse timers may fire up to 5 % early, which would split a code whose keys
    // come a little under the interval apart; a precise timer never fires before it.
    timer.setTimerType(Qt::PreciseTimer);
    if (target)
        target->installEventFilter(this);
}

CBarcoder::~CBarcoder()
{
    while (!events.isEmpty())
        delete events.takeLast();
}

bool CBarcoder::eventFilter(QObject* watched, QEvent* event)
{
    // Every event of the application passes here: keep the test for the others short.
    if (!enabled || event->type() != QEvent::KeyPress || !event->spontaneous()
        || events.size() >= max_held)
        return QObject::eventFilter(watched, event);
    const auto* pressed = static_cast<const QKeyEvent*>(event);
    if (start_key != 0 && !in_code && pressed->key() != start_key)
        return QObject::eventFilter(watched, event);

    // Presses further apart than the interval by their own timestamps are two bursts, also when
    // this thread was held up and meets them together: the held burst is closed first.
    const quint32 stamp = quint32(pressed->timestamp());
    if (!events.isEmpty() && stamp != 0 && last_stamp != 0 && qint32(stamp - last_stamp) > interval) {
        QPointer<CBarcoder> alive(this);
        timerevent();
        if (!alive)
            return false;
    }

    auto* copy = new QKeyEvent(*pressed);
    if (copy->key() == Qt::Key_Escape) {
        QPointer<CBarcoder> alive(this);
        emit escape_pressed();
        if (!alive) {
            delete copy;
            return true;
        }
    }

    if (start_key != 0 && copy->key() == start_key) {
        in_code = true;
        delete copy;
    } else {
        events.append(copy);
        receivers.append(QPointer<QObject>(watched));
        if (end_key != 0 && copy->key() == end_key)
            in_code = false;
    }

    last_stamp = stamp;
    since_press.start();
    deferred = false;
    if (suffix_rule && is_suffix_key(pressed->key())) {
        // The scanner's suffix ends the code: the burst is judged now, as the timer would judge
        // it; presses after it start a new burst.
        timerevent();
        return true;
    }
    if (timer.isActive())
        timer.stop();
    timer.start(interval);
    return true;
}

void CBarcoder::burst_timeout()
{
    // The timer's event came after the interval: this thread did not run for a while, and
    // presses that came in time may wait in the queue behind the event. They get one short turn
    // before the burst is closed; the first of them restarts the full interval.
    if (!deferred && since_press.isValid() && since_press.elapsed() > interval + late_slack) {
        deferred = true;
        timer.start(late_turn);
        return;
    }
    timerevent();
}

void CBarcoder::timerevent()
{
    const bool was_enabled = enabled;
    enabled = false;
    deferred = false;

    // The burst is taken out of the member list, so that a call made from inside a slot's
    // nested event loop finds nothing to process a second time.
    QList<QKeyEvent*> burst;
    burst.swap(events);
    QList<QPointer<QObject>> burst_receivers;
    burst_receivers.swap(receivers);
    // A slot connected to barcode_read may destroy the reader; nothing of it is touched then.
    QPointer<CBarcoder> alive(this);

    QString code;
    bool varied = false;
    int previous_key = 0;
    int consumed = 0;
    for (int i = 0; i < burst.size(); ++i) {
        const QKeyEvent* held = burst.at(i);
        if (end_key != 0 && held->key() == end_key) {
            consumed = i + 1;
            if (!code.isEmpty()) {
                const QString bc = code;
                code.clear();
                emit barcode_read(bc);
                if (!alive) {
                    qDeleteAll(burst);
                    return;
                }
            }
            continue;
        }

        const QString text = held->text();
        const quint32 virtual_key = text.isEmpty() ? 0 : keymap::virtual_key(*held);
        for (const QChar typed : text) {
            const QChar c = keymap::code_char(typed, virtual_key);
            if (!c.isNull())
                code.append(c);
        }
        if (previous_key != 0 && previous_key != held->key())
            varied = true;
        previous_key = held->key();
    }

    if (consumed < burst.size()) {
        if (code.size() > 2 && varied && end_key == 0) {
            emit barcode_read(code);
            if (!alive) {
                qDeleteAll(burst);
                return;
            }
        } else {
            // Not a scan: hand the presses back, late by one interval. Posted events arrive as
            // not spontaneous, so this filter lets the copies through. When no widget has the
            // focus any more (a Wayland compositor takes it from the window when the keyboard
            // that typed goes away), a press goes where it was going, to its window's own focus
            // widget, rather than being lost on the application object.
            QObject* focus = QApplication::focusWidget();
            for (int i = consumed; i < burst.size(); ++i) {
                QObject* receiver = focus;
                if (!receiver)
                    receiver = burst_receivers.at(i).data();
                if (!receiver)
                    receiver = target;
                if (receiver)
                    QCoreApplication::postEvent(receiver, new QKeyEvent(*burst.at(i)),
                                                Qt::NormalEventPriority);
            }
        }
    }

    qDeleteAll(burst);
    enabled = was_enabled;
    timer.stop();
}
