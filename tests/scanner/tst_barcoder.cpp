#include "barcoder.h"
#include "keymap.h"
#include "keytyping.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaMethod>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using keymap::KeySource;

namespace {

using KeyPress = TypedKey;
using KeyPresses = QVector<KeyPress>;

// Qt key of a character typed on a Latin layout. Two characters stand for keys without text:
// '[' for F11, the start key of the start/end key cases, and '^' for Shift.
KeyPress press_for(QChar c, bool autorepeat = false)
{
    KeyPress k;
    k.autorepeat = autorepeat;
    switch (c.unicode()) {
    case '[': k.key = Qt::Key_F11; return k;
    case '^': k.key = Qt::Key_Shift; return k;
    case '\r': k.key = Qt::Key_Return; break;
    case '\t': k.key = Qt::Key_Tab; break;
    case 0x1B: k.key = Qt::Key_Escape; break;
    default: k.key = c.isLetter() ? c.toUpper().unicode() : c.unicode(); break;
    }
    k.text = QString(c);
    return k;
}

// The keypad's Enter key, which a scanner may send as its suffix instead of Return.
KeyPress keypad_enter()
{
    KeyPress k;
    k.key = Qt::Key_Enter;
    k.text = QStringLiteral("\r");
    return k;
}

KeyPresses presses_for(const QString& typed, bool autorepeat = false)
{
    KeyPresses presses;
    for (const QChar c : typed)
        presses.append(press_for(c, autorepeat));
    return presses;
}

// The presses of `typed` with window-system timestamps from `first_ms`, `step_ms` apart.
KeyPresses stamped_presses(const QString& typed, ulong first_ms, ulong step_ms)
{
    KeyPresses presses = presses_for(typed);
    for (int i = 0; i < presses.size(); ++i)
        presses[i].timestamp = first_ms + ulong(i) * step_ms;
    return presses;
}

void type_keys(QObject* receiver, const KeyPresses& presses)
{
    for (const KeyPress& k : presses)
        type_key(receiver, k);
}

// Records the key events that reach the object it watches.
class KeyLog : public QObject
{
public:
    struct Entry
    {
        int key;
        QString text;
        bool spontaneous;
        bool autorepeat;
        quint32 scan_code;
        quint32 virtual_key;
    };
    QVector<Entry> presses;
    int releases = 0;

    QList<int> keys() const
    {
        QList<int> result;
        for (const Entry& e : presses)
            result.append(e.key);
        return result;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        record(event);
        return QObject::eventFilter(watched, event);
    }

    bool event(QEvent* event) override
    {
        // Also used as a plain receiver of posted key presses.
        if (record(event))
            return true;
        return QObject::event(event);
    }

private:
    bool record(QEvent* event)
    {
        if (event->type() == QEvent::KeyPress) {
            const auto* k = static_cast<QKeyEvent*>(event);
            presses.append({k->key(), k->text(), k->spontaneous(), k->isAutoRepeat(),
                            k->nativeScanCode(), k->nativeVirtualKey()});
            return true;
        }
        if (event->type() == QEvent::KeyRelease) {
            ++releases;
            return true;
        }
        return false;
    }
};

// Whether the reader of the current test closes a burst at its suffix key: every test runs in
// both of the reader's modes (see initTestCase_data).
bool suffix_rule_in_force()
{
    QFETCH_GLOBAL(bool, suffix_rule);
    return suffix_rule;
}

// A window with a focused line edit and a reader installed on the application, as the kiosk
// has it.
class Kiosk
{
public:
    explicit Kiosk(int interval = 50, int start_key = 0, int end_key = 0)
        : edit(new QLineEdit)
        , reader(new CBarcoder(&window, qApp, interval, start_key, end_key))
        , codes(reader, SIGNAL(barcode_read(QString)))
        , escapes(reader, SIGNAL(escape_pressed()))
        , interval(interval)
    {
        reader->set_suffix_rule(suffix_rule_in_force());
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(edit);
        edit->installEventFilter(&log);
    }

    bool ready()
    {
        window.show();
        QApplication::setActiveWindow(&window);
        if (!QTest::qWaitForWindowActive(&window))
            return false;
        edit->setFocus();
        return QApplication::focusWidget() == edit;
    }

    // Types into whatever has the focus, as a keyboard would.
    void type(const KeyPresses& presses) { type_keys(QApplication::focusWidget(), presses); }
    void type(const QString& typed, bool autorepeat = false) { type(presses_for(typed, autorepeat)); }

    // Lets the burst timer fire and any re-posted presses arrive: waits until the reader holds
    // no burst, however late the timer comes on a stalling machine, then delivers what it posted.
    void settle()
    {
        QElapsedTimer waited;
        waited.start();
        while (reader && reader->holding() && waited.elapsed() < 10000)
            QTest::qWait(5);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // The texts of the presses that reached the line edit, in order.
    QString reached() const
    {
        QString texts;
        for (const KeyLog::Entry& e : log.presses)
            texts += e.text;
        return texts;
    }

    QStringList code_list() const
    {
        QStringList result;
        for (const QList<QVariant>& args : codes)
            result.append(args.at(0).toString());
        return result;
    }

    QWidget window;
    QLineEdit* edit;
    KeyLog log;
    QPointer<CBarcoder> reader;
    QSignalSpy codes;
    QSignalSpy escapes;
    int interval;
};

// Opens a modal message box for every code read and types into it while it shows.
class BoxOpener : public QObject
{
    Q_OBJECT

public:
    explicit BoxOpener(QWidget* parent_window)
        : parent_window(parent_window)
    {
    }

    QString typed_in_box;
    KeyLog box_log;
    int presses_seen_at_once = -1;
    int result = 0;
    int boxes = 0;

public slots:
    void barcode_read(QString bc)
    {
        ++boxes;
        // A reader that captured the keys typed into the box would read them as a code of
        // their own; opening a box for that too would only nest boxes until the time-out.
        if (open)
            return;
        open = true;
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Zorvane"), bc,
                        QMessageBox::Ok | QMessageBox::Cancel, parent_window);
        QTimer driver;
        driver.setInterval(10);
        connect(&driver, &QTimer::timeout, &box, [&] {
            if (QApplication::activeModalWidget() != &box || !box.isVisible())
                return;
            driver.stop();
            QWidget* focus = box.focusWidget() ? box.focusWidget() : &box;
            focus->installEventFilter(&box_log);
            type_keys(focus, presses_for(typed_in_box));
            presses_seen_at_once = box_log.presses.size();
            // Escape presses the box's Cancel button, if it gets there.
            type_key(focus, press_for(QChar(0x1B)));
        });
        driver.start();
        // Never let a box outlive the test.
        QTimer::singleShot(3000, &box, [&box] { box.done(-1); });
        result = box.exec();
        open = false;
    }

private:
    QWidget* parent_window;
    bool open = false;
};

} // namespace

Q_DECLARE_METATYPE(KeyPresses)
Q_DECLARE_METATYPE(keymap::KeySource)

class tst_Barcoder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void cleanup();

    void method_table();
    void null_target_installs_nothing();

    void scan_data();
    void scan();
    void handed_back_data();
    void handed_back();
    void layout_data();
    void layout();
    void escape_data();
    void escape();
    void non_spontaneous_data();
    void non_spontaneous();
    void through_the_window_data();
    void through_the_window();
    void handed_back_after_focus_lost_data();
    void handed_back_after_focus_lost();

    void timer_restarted_by_every_press();
    void pause_splits_bursts();
    void burst_never_ends_early();
    void held_up_reader_data();
    void held_up_reader();
    void more_than_capacity();
    void presses_past_capacity_do_not_restart_timer();

    void message_box_gets_keys();
    void no_focus_widget_hands_back_to_target();
    void destroyed_mid_burst();
    void destroyed_by_code_closed_by_timestamps();

    void start_end_keys_data();
    void start_end_keys();

    void suffix_rule_data();
    void suffix_rule();
};

void tst_Barcoder::initTestCase_data()
{
    // The reader as the kiosk has it by default, a burst ending by its interval alone, and with
    // the suffix rule on, a burst also ending at once at Return or keypad Enter.
    QTest::addColumn<bool>("suffix_rule");
    QTest::newRow("interval") << false;
    QTest::newRow("suffix") << true;
}

void tst_Barcoder::cleanup()
{
    keymap::set_key_source(KeySource::Automatic);
}

void tst_Barcoder::method_table()
{
    const QMetaObject& mo = CBarcoder::staticMetaObject;
    const int first = mo.methodOffset();
    QCOMPARE(mo.methodCount() - first, 3);
    QCOMPARE(mo.method(first).methodSignature(), QByteArray("barcode_read(QString)"));
    QCOMPARE(mo.method(first).methodType(), QMetaMethod::Signal);
    QCOMPARE(mo.method(first + 1).methodSignature(), QByteArray("escape_pressed()"));
    QCOMPARE(mo.method(first + 1).methodType(), QMetaMethod::Signal);
    QCOMPARE(mo.method(first + 2).methodSignature(), QByteArray("timerevent()"));
    QCOMPARE(mo.method(first + 2).methodType(), QMetaMethod::Slot);
    QCOMPARE(mo.method(first + 2).access(), QMetaMethod::Public);
}

void tst_Barcoder::null_target_installs_nothing()
{
    Kiosk kiosk;
    delete kiosk.reader;
    CBarcoder reader(nullptr, nullptr, 50, 0, 0);
    reader.set_suffix_rule(suffix_rule_in_force());
    QSignalSpy codes(&reader, SIGNAL(barcode_read(QString)));
    QVERIFY(kiosk.ready());

    kiosk.type(QStringLiteral("\r"));
    kiosk.settle();
    QCOMPARE(codes.count(), 0);
    QCOMPARE(kiosk.log.keys(), QList<int>{Qt::Key_Return});
    kiosk.log.presses.clear();

    kiosk.type(QStringLiteral("4006381333931"));
    QCOMPARE(kiosk.edit->text(), QStringLiteral("4006381333931"));
    kiosk.settle();
    QCOMPARE(codes.count(), 0);
    QCOMPARE(kiosk.log.presses.size(), 13);
}

void tst_Barcoder::scan_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");

    QTest::newRow("EAN-13 then Return") << "4006381333931\r" << "4006381333931";
    QTest::newRow("EAN-8 without terminator") << "96385074" << "96385074";
    QTest::newRow("three characters are enough") << "123" << "123";
    QTest::newRow("letters, digits and signs, Tab terminator") << "AB-12c/x\t" << "AB-12c/x";
    QTest::newRow("blanks are no part of the code") << "12 34 56\r" << "123456";
    QTest::newRow("Escape gives no character") << "12\x1b" "34" << "1234";
    QTest::newRow("equal digits ended by Return count as varied") << "4444\r" << "4444";
    QTest::newRow("upper-case letters typed with Shift") << "^A^A^A" << "AAA";
}

void tst_Barcoder::scan()
{
    QFETCH(QString, typed);
    QFETCH(QString, expected);

    Kiosk kiosk;
    QVERIFY(kiosk.ready());
    kiosk.type(typed);

    // Held while the burst lasts: nothing has reached the line edit, no code yet; with the
    // suffix rule a code ended by Return is read at once.
    const bool ended_by_suffix = suffix_rule_in_force() && typed.endsWith(QLatin1Char('\r'));
    QCOMPARE(kiosk.code_list(), ended_by_suffix ? QStringList{expected} : QStringList());
    QVERIFY(kiosk.log.presses.isEmpty());
    // Releases are never captured.
    QCOMPARE(kiosk.log.releases, typed.size());

    QVERIFY(ended_by_suffix || kiosk.codes.wait(2000));
    QCOMPARE(kiosk.code_list(), QStringList{expected});
    kiosk.settle();
    QCOMPARE(kiosk.codes.count(), 1);
    QVERIFY(kiosk.log.presses.isEmpty());
    QCOMPARE(kiosk.edit->text(), QString());
}

void tst_Barcoder::handed_back_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("autorepeat");
    QTest::addColumn<QString>("edit_text");

    QTest::newRow("one key") << "7" << false << "7";
    QTest::newRow("two different keys") << "12" << false << "12";
    QTest::newRow("held key, auto-repeat") << "4444" << true << "4444";
    QTest::newRow("seven equal digits") << "7777777" << false << "7777777";
    QTest::newRow("two characters and a blank") << "1 2" << false << "1 2";
    QTest::newRow("two characters and Return") << "12\r" << false << "12";
    QTest::newRow("Return alone") << "\r" << false << "";
    QTest::newRow("Cyrillic text without key codes") << QStringLiteral("фыва") << false
                                                     << QStringLiteral("фыва");
}

void tst_Barcoder::handed_back()
{
    QFETCH(QString, typed);
    QFETCH(bool, autorepeat);
    QFETCH(QString, edit_text);

    Kiosk kiosk;
    QVERIFY(kiosk.ready());
    kiosk.type(typed, autorepeat);
    QVERIFY(kiosk.log.presses.isEmpty());
    QCOMPARE(kiosk.edit->text(), QString());

    QTRY_COMPARE(kiosk.log.presses.size(), typed.size());
    kiosk.settle();

    // Every press arrives once, in order, as a posted copy of the original.
    const KeyPresses sent = presses_for(typed, autorepeat);
    QCOMPARE(kiosk.log.presses.size(), sent.size());
    for (int i = 0; i < sent.size(); ++i) {
        const KeyLog::Entry& got = kiosk.log.presses.at(i);
        QCOMPARE(got.key, sent.at(i).key);
        QCOMPARE(got.text, sent.at(i).text);
        QCOMPARE(got.autorepeat, autorepeat);
        QVERIFY(!got.spontaneous);
    }
    QCOMPARE(kiosk.edit->text(), edit_text);
    QCOMPARE(kiosk.codes.count(), 0);
}

void tst_Barcoder::layout_data()
{
    QTest::addColumn<KeySource>("source");
    QTest::addColumn<KeyPresses>("presses");
    QTest::addColumn<QString>("expected");

    // X11 under a Russian layout: scan code = X keycode, virtual key = keysym.
    auto x11 = [](int key, const QString& text, quint32 keycode, quint32 keysym) {
        return KeyPress{key, text, keycode, keysym, false};
    };
    const KeyPress x_ef = x11(0x424, QStringLiteral("ф"), 38, 0x6C6);
    const KeyPress x_i = x11(0x418, QStringLiteral("и"), 56, 0x6C9);
    const KeyPress x_es = x11(0x421, QStringLiteral("с"), 54, 0x6D3);
    const KeyPress x_kha = x11(0x425, QStringLiteral("х"), 34, 0x6C8);
    const KeyPress x_zhe = x11(0x416, QStringLiteral("ж"), 47, 0x6D6);
    const KeyPress x_1 = x11(Qt::Key_1, "1", 10, 0x31);
    const KeyPress x_2 = x11(Qt::Key_2, "2", 11, 0x32);
    const KeyPress x_3 = x11(Qt::Key_3, "3", 12, 0x33);
    const KeyPress x_numero = x11(0x2116, QStringLiteral("№"), 12, 0x6B0);
    const KeyPress x_4 = x11(Qt::Key_4, "4", 13, 0x34);
    const KeyPress x_return = x11(Qt::Key_Return, "\r", 36, 0xFF0D);

    // Windows under a Russian layout: scan code = hardware scan code, virtual key = VK value.
    auto win = [](int key, const QString& text, quint32 scan, quint32 vk) {
        return KeyPress{key, text, scan, vk, false};
    };
    const KeyPress w_ef = win(0x424, QStringLiteral("ф"), 0x1E, 'A');
    const KeyPress w_i = win(0x418, QStringLiteral("и"), 0x30, 'B');
    const KeyPress w_es = win(0x421, QStringLiteral("с"), 0x2E, 'C');
    const KeyPress w_1 = win(Qt::Key_1, "1", 0x02, '1');
    const KeyPress w_2 = win(Qt::Key_2, "2", 0x03, '2');
    const KeyPress w_3 = win(Qt::Key_3, "3", 0x04, '3');
    const KeyPress w_return = win(Qt::Key_Return, "\r", 0x1C, 0x0D);

    QTest::newRow("Russian layout, X11 keycodes")
        << KeySource::X11Keycode << KeyPresses{x_ef, x_i, x_es, x_1, x_2, x_3, x_return} << "ABC123";
    QTest::newRow("Russian layout, Windows virtual keys")
        << KeySource::VirtualKey << KeyPresses{w_ef, w_i, w_es, w_1, w_2, w_3, w_return} << "ABC123";
    QTest::newRow("Russian shifted 3 is numero, X11 keycodes")
        << KeySource::X11Keycode << KeyPresses{x_numero, x_4, x_1} << "341";
    QTest::newRow("Cyrillic off the letter keys dropped, X11 keycodes")
        << KeySource::X11Keycode << KeyPresses{x_kha, x_ef, x_zhe, x_1, x_2} << "A12";
    QTest::newRow("keysyms are no virtual keys")
        << KeySource::VirtualKey << KeyPresses{x_ef, x_i, x_1, x_2, x_3} << "123";
    QTest::newRow("French digit row, Windows virtual keys")
        << KeySource::VirtualKey
        << KeyPresses{win(0x4C9, QStringLiteral("é"), 0x03, '2'), win(0xC8, QStringLiteral("è"), 0x08, '7'),
                      win(0xC0, QStringLiteral("à"), 0x0B, '0'), w_return}
        << "270";
}

void tst_Barcoder::layout()
{
    QFETCH(KeySource, source);
    QFETCH(KeyPresses, presses);
    QFETCH(QString, expected);

    keymap::set_key_source(source);
    Kiosk kiosk;
    QVERIFY(kiosk.ready());
    kiosk.type(presses);
    QTRY_COMPARE(kiosk.code_list(), QStringList{expected});
    kiosk.settle();
    QCOMPARE(kiosk.code_list(), QStringList{expected});
    QVERIFY(kiosk.log.presses.isEmpty());
}

void tst_Barcoder::escape_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("codes");
    QTest::addColumn<QList<int>>("handed_back");

    QTest::newRow("Escape alone") << "\x1b" << QStringList() << QList<int>{Qt::Key_Escape};
    QTest::newRow("Escape inside a scan") << "123\x1b" "456" << QStringList{"123456"} << QList<int>();
    QTest::newRow("Escape twice") << "\x1b\x1b" << QStringList() << QList<int>{Qt::Key_Escape, Qt::Key_Escape};
}

void tst_Barcoder::escape()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, codes);
    QFETCH(QList<int>, handed_back);

    Kiosk kiosk;
    QVERIFY(kiosk.ready());
    kiosk.type(typed);
    // At once, not at the end of the burst.
    QCOMPARE(kiosk.escapes.count(), typed.count(QChar(0x1B)));
    QCOMPARE(kiosk.codes.count(), 0);

    kiosk.settle();
    QTRY_COMPARE(kiosk.log.keys(), handed_back);
    QCOMPARE(kiosk.code_list(), codes);
    QCOMPARE(kiosk.escapes.count(), typed.count(QChar(0x1B)));
}

void tst_Barcoder::non_spontaneous_data()
{
    QTest::addColumn<bool>("post");

    QTest::newRow("sent") << false;
    QTest::newRow("posted") << true;
}

void tst_Barcoder::non_spontaneous()
{
    QFETCH(bool, post);

    Kiosk kiosk;
    QVERIFY(kiosk.ready());
    for (const KeyPress& k : presses_for(QStringLiteral("4006381333931"))) {
        auto* press = new QKeyEvent(QEvent::KeyPress, k.key, Qt::NoModifier, k.text);
        if (post) {
            QCoreApplication::postEvent(kiosk.edit, press);
        } else {
            QCoreApplication::sendEvent(kiosk.edit, press);
            delete press;
        }
    }
    if (post)
        QCoreApplication::processEvents();
    // Through at once, not held for an interval.
    QCOMPARE(kiosk.edit->text(), QStringLiteral("4006381333931"));
    kiosk.settle();
    QCOMPARE(kiosk.codes.count(), 0);
    QCOMPARE(kiosk.log.presses.size(), 13);
    QCOMPARE(kiosk.edit->text(), QStringLiteral("4006381333931"));
}

void tst_Barcoder::through_the_window_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("codes");
    QTest::addColumn<QString>("edit_text");

    QTest::newRow("scan") << "4006381333931\r" << QStringList{"4006381333931"} << "";
    QTest::newRow("two keys handed back once") << "12" << QStringList() << "12";
    QTest::newRow("held key handed back once") << "5555" << QStringList() << "5555";
}

void tst_Barcoder::through_the_window()
{
    // The window system's path: the press goes to the window first, then to the focus widget,
    // and the application filter sees both deliveries.
    QFETCH(QString, typed);
    QFETCH(QStringList, codes);
    QFETCH(QString, edit_text);

    Kiosk kiosk;
    QVERIFY(kiosk.ready());
    QWindow* window = kiosk.window.windowHandle();
    QVERIFY(window);
    for (const QChar c : typed)
        QTest::keyClick(window, c.toLatin1());
    QCOMPARE(kiosk.edit->text(), QString());

    QTRY_COMPARE(kiosk.code_list(), codes);
    QTRY_COMPARE(kiosk.edit->text(), edit_text);
    kiosk.settle();
    QCOMPARE(kiosk.code_list(), codes);
    QCOMPARE(kiosk.edit->text(), edit_text);
    QCOMPARE(kiosk.log.presses.size(), edit_text.size());
}

void tst_Barcoder::handed_back_after_focus_lost_data()
{
    QTest::addColumn<QString>("typed");

    QTest::newRow("one key") << "5";
    QTest::newRow("two keys") << "12";
    QTest::newRow("held key") << "7777";
}

void tst_Barcoder::handed_back_after_focus_lost()
{
    // Keys typed into the window, which then loses the focus before the burst interval has
    // passed (a Wayland compositor takes it when the keyboard that typed goes away): no widget
    // has the focus when they are handed back, and they still reach the window's focused edit.
    QFETCH(QString, typed);

    Kiosk kiosk;
    QVERIFY(kiosk.ready());
    QWindow* window = kiosk.window.windowHandle();
    QVERIFY(window);
    for (const QChar c : typed)
        QTest::keyClick(window, c.toLatin1());
    QApplication::setActiveWindow(nullptr);
    QVERIFY(!QApplication::focusWidget());
    QCOMPARE(kiosk.edit->text(), QString());

    QTRY_COMPARE(kiosk.edit->text(), typed);
    kiosk.settle();
    QCOMPARE(kiosk.edit->text(), typed);
    QVERIFY(kiosk.code_list().isEmpty());
}

void tst_Barcoder::timer_restarted_by_every_press()
{
    // The keys of one burst together take longer than the interval, each within it of the last.
    Kiosk kiosk(250);
    QVERIFY(kiosk.ready());
    QElapsedTimer clock;
    clock.start();
    const KeyPresses presses = presses_for(QStringLiteral("40063813339310000000"));
    for (const KeyPress& k : presses) {
        kiosk.type(KeyPresses{k});
        QTest::qWait(15);
    }
    QVERIFY(clock.elapsed() > 250);
    QVERIFY(kiosk.codes.wait(2000));
    QCOMPARE(kiosk.code_list(), QStringList{"40063813339310000000"});
}

void tst_Barcoder::pause_splits_bursts()
{
    Kiosk kiosk;
    QVERIFY(kiosk.ready());
    kiosk.type(QStringLiteral("123"));
    kiosk.settle();
    kiosk.type(QStringLiteral("456"));
    kiosk.settle();
    kiosk.type(QStringLiteral("7"));
    kiosk.settle();
    QCOMPARE(kiosk.code_list(), (QStringList{"123", "456"}));
    QCOMPARE(kiosk.edit->text(), QStringLiteral("7"));
}

void tst_Barcoder::burst_never_ends_early()
{
    // Keys closer together than the interval belong to one burst, so the burst may end only a
    // full interval after its last press: a timer that fires early (by up to 5 % for Qt's
    // default coarse timers) splits codes whose keys come a little under the interval apart.
    Kiosk kiosk;
    QVERIFY(kiosk.ready());
    QElapsedTimer clock;
    double earliest_ms = 1e9;
    connect(kiosk.reader, &CBarcoder::barcode_read, this,
            [&] { earliest_ms = qMin(earliest_ms, clock.nsecsElapsed() / 1e6); });
    for (int round = 0; round < 60; ++round) {
        kiosk.type(QStringLiteral("12"));
        clock.start(); // just before the last press: a pause of the test can only lengthen it
        kiosk.type(QStringLiteral("3"));
        QVERIFY(kiosk.codes.wait(1000));
    }
    QCOMPARE(kiosk.codes.size(), 60);
    QVERIFY2(earliest_ms >= kiosk.interval - 0.5, qPrintable(QStringLiteral("a burst ended %1 ms after its last press").arg(earliest_ms)));
}

void tst_Barcoder::held_up_reader_data()
{
    QTest::addColumn<bool>("timer_first");   // the overdue timer's event comes before the presses
    QTest::addColumn<ulong>("held_ms");      // how long the thread is held past the burst interval
    QTest::addColumn<ulong>("pause_ms");     // between the two halves, by the presses' timestamps
    QTest::addColumn<QStringList>("codes");
    QTest::addColumn<QString>("handed_back");

    // Presses that came in time stay one burst although the reader meets them late.
    QTest::newRow("in time, timer first") << true << ulong(40) << ulong(5) << QStringList{"4607001234567"} << QString();
    QTest::newRow("in time, presses first") << false << ulong(40) << ulong(5) << QStringList{"4607001234567"} << QString();
    QTest::newRow("within the interval") << true << ulong(40) << ulong(45) << QStringList{"4607001234567"} << QString();
    // Held up only a little past the interval: the timer is late by a few milliseconds.
    QTest::newRow("in time, timer 6 ms late") << true << ulong(6) << ulong(5) << QStringList{"4607001234567"} << QString();
    // Presses further apart than the interval are two bursts although the reader meets them together.
    QTest::newRow("paused, timer first") << true << ulong(40) << ulong(80) << QStringList{"460700", "1234567"} << QString();
    QTest::newRow("paused, presses first") << false << ulong(40) << ulong(80) << QStringList{"460700", "1234567"} << QString();
    QTest::newRow("paused, timer 6 ms late") << true << ulong(6) << ulong(80) << QStringList{"460700", "1234567"} << QString();
    QTest::newRow("paused before a typed key") << false << ulong(40) << ulong(300) << QStringList{"4607001234567"} << QStringLiteral("x");
}

void tst_Barcoder::held_up_reader()
{
    // The reader's thread is held up (a busy or descheduled kiosk) in the middle of a burst:
    // the timer is overdue when the rest of the presses reach the reader. The presses' own
    // timestamps tell whether they came within the interval.
    QFETCH(bool, timer_first);
    QFETCH(ulong, held_ms);
    QFETCH(ulong, pause_ms);
    QFETCH(QStringList, codes);
    QFETCH(QString, handed_back);

    Kiosk kiosk;
    QVERIFY(kiosk.ready());
    const bool two_halves = handed_back.isEmpty();
    const QString first = two_halves ? QStringLiteral("460700") : QStringLiteral("4607001234567");
    const QString second = two_halves ? QStringLiteral("1234567") : handed_back;
    const KeyPresses first_half = stamped_presses(first, 100000, 5);
    kiosk.type(first_half);
    QThread::msleep(kiosk.interval + held_ms);
    if (timer_first)
        QCoreApplication::processEvents(); // the overdue timer's event
    kiosk.type(stamped_presses(second, first_half.last().timestamp + pause_ms, 5));
    kiosk.settle();
    QCOMPARE(kiosk.code_list(), codes);
    QCOMPARE(kiosk.edit->text(), handed_back);
}

void tst_Barcoder::more_than_capacity()
{
    Kiosk kiosk;
    QVERIFY(kiosk.ready());
    QString typed;
    for (int i = 0; i < CBarcoder::max_held + 5; ++i)
        typed.append(QChar('0' + i % 10));
    kiosk.type(typed);

    // The presses past the first thousand went straight to the line edit.
    QCOMPARE(CBarcoder::max_held, 1000);
    QCOMPARE(kiosk.edit->text(), typed.right(5));
    QCOMPARE(kiosk.log.presses.size(), 5);
    QVERIFY(kiosk.log.presses.first().spontaneous);

    QVERIFY(kiosk.codes.wait(2000));
    QCOMPARE(kiosk.code_list(), QStringList{typed.left(1000)});
    kiosk.settle();
    QCOMPARE(kiosk.edit->text(), typed.right(5));
}

void tst_Barcoder::presses_past_capacity_do_not_restart_timer()
{
    Kiosk kiosk(150);
    QVERIFY(kiosk.ready());
    QString typed;
    for (int i = 0; i < CBarcoder::max_held; ++i)
        typed.append(QChar('0' + i % 10));
    kiosk.type(typed);

    // Keep typing well past the interval: these presses must not hold the full burst back.
    const int extra = 24;
    for (int i = 0; i < extra; ++i) {
        kiosk.type(QStringLiteral("9"));
        QTest::qWait(25);
    }
    QCOMPARE(kiosk.code_list(), QStringList{typed});

    // The extra presses all reach the line edit: straight through or handed back later.
    QTRY_COMPARE(kiosk.edit->text(), QString(extra, QChar('9')));
    kiosk.settle();
    QCOMPARE(kiosk.codes.count(), 1);
}

void tst_Barcoder::message_box_gets_keys()
{
    Kiosk kiosk;
    BoxOpener opener(&kiosk.window);
    opener.typed_in_box = QStringLiteral("987654");
    QVERIFY(QObject::connect(kiosk.reader, SIGNAL(barcode_read(QString)), &opener,
                             SLOT(barcode_read(QString))));
    QVERIFY(kiosk.ready());

    kiosk.type(QStringLiteral("4006381333931\r"));
    QTRY_COMPARE_WITH_TIMEOUT(opener.boxes, 1, 3000);
    QTRY_VERIFY(opener.result != 0);

    // Delivered to the box directly, not held, not re-posted; Escape closed it with Cancel.
    QCOMPARE(opener.presses_seen_at_once, 6);
    QCOMPARE(opener.box_log.presses.size(), 7);
    for (const KeyLog::Entry& e : qAsConst(opener.box_log.presses))
        QVERIFY(e.spontaneous);
    QCOMPARE(opener.box_log.presses.last().key, int(Qt::Key_Escape));
    QCOMPARE(opener.result, int(QMessageBox::Cancel));
    QCOMPARE(kiosk.escapes.count(), 0);

    kiosk.settle();
    QCOMPARE(kiosk.code_list(), QStringList{"4006381333931"});
    QVERIFY(kiosk.log.presses.isEmpty());
    QCOMPARE(opener.box_log.presses.size(), 7);

    // Capturing again once the box is gone.
    QObject::disconnect(kiosk.reader, nullptr, &opener, nullptr);
    QVERIFY(kiosk.ready());
    kiosk.type(QStringLiteral("96385074"));
    QVERIFY(kiosk.codes.wait(2000));
    QCOMPARE(kiosk.code_list(), (QStringList{"4006381333931", "96385074"}));
    QVERIFY(kiosk.log.presses.isEmpty());
}

void tst_Barcoder::no_focus_widget_hands_back_to_target()
{
    QVERIFY(!QApplication::focusWidget());
    KeyLog target;
    CBarcoder reader(nullptr, &target, 50, 0, 0);
    QSignalSpy codes(&reader, SIGNAL(barcode_read(QString)));

    type_keys(&target, presses_for(QStringLiteral("12")));
    QVERIFY(target.presses.isEmpty());
    QCOMPARE(target.releases, 2);
    QTRY_COMPARE(target.presses.size(), 2);
    QCOMPARE(target.presses.at(0).key, int(Qt::Key_1));
    QCOMPARE(target.presses.at(1).key, int(Qt::Key_2));
    QVERIFY(!target.presses.at(0).spontaneous);

    type_keys(&target, presses_for(QStringLiteral("123")));
    QVERIFY(codes.wait(2000));
    QCOMPARE(codes.at(0).at(0).toString(), QStringLiteral("123"));
    QTest::qWait(200);
    QCOMPARE(target.presses.size(), 2);
}

void tst_Barcoder::destroyed_by_code_closed_by_timestamps()
{
    // A press whose timestamp closes the held burst makes the reader emit the code from inside
    // its event filter; a slot that deletes the reader then must leave that press to go on.
    Kiosk kiosk;
    QVERIFY(kiosk.ready());
    connect(kiosk.reader, &CBarcoder::barcode_read, this, [&] { delete kiosk.reader; });
    kiosk.type(stamped_presses(QStringLiteral("123"), 5000, 5));
    kiosk.type(stamped_presses(QStringLiteral("456"), 5200, 5));
    QVERIFY(kiosk.reader.isNull());
    QCOMPARE(kiosk.code_list(), QStringList{"123"});
    kiosk.settle();
    QCOMPARE(kiosk.edit->text(), QStringLiteral("456"));
}

void tst_Barcoder::destroyed_mid_burst()
{
    Kiosk kiosk;
    QVERIFY(kiosk.ready());
    kiosk.type(QStringLiteral("12"));
    delete kiosk.reader;
    QVERIFY(kiosk.reader.isNull());
    kiosk.settle();
    // The held presses die with the reader; later typing is no longer filtered.
    QVERIFY(kiosk.log.presses.isEmpty());
    kiosk.type(QStringLiteral("34"));
    QCOMPARE(kiosk.edit->text(), QStringLiteral("34"));
}

void tst_Barcoder::start_end_keys_data()
{
    QTest::addColumn<int>("start_key");
    QTest::addColumn<int>("end_key");
    QTest::addColumn<QStringList>("bursts");         // '[' is the start key F11
    QTest::addColumn<QStringList>("straight_after"); // line edit text right after each burst
    QTest::addColumn<QStringList>("codes");
    QTest::addColumn<QString>("edit_text");
    QTest::addColumn<int>("reached");                // presses that reached the line edit

    const int none = 0;
    const int f11 = Qt::Key_F11;
    const int ret = Qt::Key_Return;

    QTest::newRow("end key closes a code")
        << none << ret << QStringList{"123456\r"} << QStringList{""} << QStringList{"123456"} << "" << 0;
    QTest::newRow("end key, two codes in one burst")
        << none << ret << QStringList{"123\r456\r"} << QStringList{""} << QStringList{"123", "456"} << ""
        << 0;
    QTest::newRow("end key, equal digits are a code")
        << none << ret << QStringList{"7777\r"} << QStringList{""} << QStringList{"7777"} << "" << 0;
    QTest::newRow("end key, tail after it handed back")
        << none << ret << QStringList{"123\r456789"} << QStringList{""} << QStringList{"123"} << "456789"
        << 6;
    QTest::newRow("end key, no closing key: handed back")
        << none << ret << QStringList{"456789"} << QStringList{""} << QStringList() << "456789" << 6;
    QTest::newRow("end key alone is swallowed")
        << none << ret << QStringList{"\r"} << QStringList{""} << QStringList() << "" << 0;
    QTest::newRow("start key: keys before it pass straight")
        << f11 << none << QStringList{"12[345"} << QStringList{"12"} << QStringList{"345"} << "12" << 2;
    QTest::newRow("start and end key: keys after the code pass straight")
        << f11 << ret << QStringList{"12[345\r67"} << QStringList{"1267"} << QStringList{"345"} << "1267"
        << 4;
    QTest::newRow("start key stays in force for later bursts")
        << f11 << ret << QStringList{"[345\r", "678", "[901\r"} << QStringList{"", "678", "678"}
        << QStringList{"345", "901"} << "678" << 3;
    QTest::newRow("end of a burst leaves an open code open")
        << f11 << ret << QStringList{"[345", "678\r"} << QStringList{"", "345"} << QStringList{"678"}
        << "345" << 3;
}

void tst_Barcoder::start_end_keys()
{
    QFETCH(int, start_key);
    QFETCH(int, end_key);
    QFETCH(QStringList, bursts);
    QFETCH(QStringList, straight_after);
    QFETCH(QStringList, codes);
    QFETCH(QString, edit_text);
    QFETCH(int, reached);

    Kiosk kiosk(50, start_key, end_key);
    QVERIFY(kiosk.ready());
    for (int i = 0; i < bursts.size(); ++i) {
        kiosk.type(bursts.at(i));
        QCOMPARE(kiosk.edit->text(), straight_after.at(i));
        kiosk.settle();
    }
    QCOMPARE(kiosk.code_list(), codes);
    QCOMPARE(kiosk.edit->text(), edit_text);
    QCOMPARE(kiosk.log.presses.size(), reached);
}

void tst_Barcoder::suffix_rule_data()
{
    QTest::addColumn<KeyPresses>("presses");
    // With the suffix rule: the codes read and the texts handed back before any timer could run.
    QTest::addColumn<QStringList>("at_once");
    QTest::addColumn<QString>("reached_at_once");
    // After the interval, with the suffix rule and without it.
    QTest::addColumn<QStringList>("codes_suffix");
    QTest::addColumn<QString>("reached_suffix");
    QTest::addColumn<QStringList>("codes_interval");
    QTest::addColumn<QString>("reached_interval");

    const QString ean = QStringLiteral("4006381333931");
    const QString ean8 = QStringLiteral("96385074");
    auto typed = [](const QString& t) { return presses_for(t); };

    QTest::newRow("code and Return, Return swallowed")
        << typed(ean + "\r") << QStringList{ean} << "" << QStringList{ean} << "" << QStringList{ean} << "";
    QTest::newRow("code and keypad Enter")
        << typed(ean) + KeyPresses{keypad_enter()} << QStringList{ean} << "" << QStringList{ean} << ""
        << QStringList{ean} << "";
    QTest::newRow("two codes typed back to back")
        << typed(ean + "\r" + ean8 + "\r") << QStringList{ean, ean8} << "" << QStringList{ean, ean8} << ""
        << QStringList{ean + ean8} << "";
    QTest::newRow("code without suffix ends by its pause")
        << typed(ean8) << QStringList() << "" << QStringList{ean8} << "" << QStringList{ean8} << "";
    QTest::newRow("Tab is no suffix")
        << typed("AB-12\t") << QStringList() << "" << QStringList{"AB-12"} << "" << QStringList{"AB-12"} << "";
    QTest::newRow("a key after the suffix starts a new burst")
        << typed(ean + "\r7") << QStringList{ean} << "" << QStringList{ean} << "7" << QStringList{ean + "7"} << "";
    QTest::newRow("Return inside a code splits it only with the rule")
        << typed("123\r456") << QStringList{"123"} << "" << QStringList{"123", "456"} << ""
        << QStringList{"123456"} << "";
    QTest::newRow("two keys and Return handed back at once")
        << typed("12\r") << QStringList() << "12\r" << QStringList() << "12\r" << QStringList() << "12\r";
    QTest::newRow("Return alone handed back at once")
        << typed("\r") << QStringList() << "\r" << QStringList() << "\r" << QStringList() << "\r";
    QTest::newRow("two keys, suffix, then a code")
        << typed("12\r345\r") << QStringList{"345"} << "12\r" << QStringList{"345"} << "12\r"
        << QStringList{"12345"} << "";
    // The Return is a second key, as it is when the burst ends by its pause.
    QTest::newRow("equal digits and Return are a code")
        << typed("7777777\r") << QStringList{"7777777"} << "" << QStringList{"7777777"} << ""
        << QStringList{"7777777"} << "";
    QTest::newRow("held key, then Return")
        << presses_for("4444", true) + typed("\r") << QStringList{"4444"} << "" << QStringList{"4444"} << ""
        << QStringList{"4444"} << "";
}

void tst_Barcoder::suffix_rule()
{
    QFETCH(KeyPresses, presses);
    QFETCH(QStringList, at_once);
    QFETCH(QString, reached_at_once);
    QFETCH(QStringList, codes_suffix);
    QFETCH(QString, reached_suffix);
    QFETCH(QStringList, codes_interval);
    QFETCH(QString, reached_interval);
    const bool suffix = suffix_rule_in_force();

    Kiosk kiosk;
    QVERIFY(kiosk.ready());
    QCOMPARE(kiosk.reader->suffix_rule_on(), suffix);
    kiosk.type(presses);
    // Posted copies are delivered, timers are not run: only what the suffix closed is done.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(kiosk.code_list(), suffix ? at_once : QStringList());
    QCOMPARE(kiosk.reached(), suffix ? reached_at_once : QString());

    kiosk.settle();
    QCOMPARE(kiosk.code_list(), suffix ? codes_suffix : codes_interval);
    QCOMPARE(kiosk.reached(), suffix ? reached_suffix : reached_interval);
    // Handed-back presses are posted copies, never the window system's own.
    for (const KeyLog::Entry& e : qAsConst(kiosk.log.presses))
        QVERIFY(!e.spontaneous);
}

QTEST_MAIN(tst_Barcoder)
#include "tst_barcoder.moc"
