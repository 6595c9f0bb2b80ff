/*
 * Tests the keymap functions that turn a key press into a layout-independent key code.
 * x11_keycode_to_virtual_key maps X keycodes at QWERTY letter and digit positions to upper-case
 * ASCII letters and digits, and gives 0 for anything else. code_char keeps a typed character in
 * 0x21–0x7F, otherwise falls back to a virtual key in 0x21–0x7E, and otherwise returns a null
 * QChar. virtual_key reads either the scan code through that table or the native virtual key,
 * depending on a KeySource that is chosen from the platform name or set explicitly.
 */
#include "keymap.h"

#include <QKeyEvent>
#include <QSet>
#include <QtTest>

using keymap::KeySource;

// Registers KeySource with the meta-type system so it can be a QTest data column and be read back
// with QFETCH.
Q_DECLARE_METATYPE(keymap::KeySource)

class tst_Keymap : public QObject
{
    Q_OBJECT

private slots:
    void x11_keycode_data();
    void x11_keycode();
    void x11_table_covers_letters_and_digits_once();
    void code_char_data();
    void code_char();
    void virtual_key_data();
    void virtual_key();
    void platform_source_data();
    void platform_source();
    void override_source();
};

// Rows pick the first and last key of each letter row and of the digit row, plus the keys just
// outside them. For example, evdev KEY_A is 30, and 30 + 8 gives X keycode 38.
void tst_Keymap::x11_keycode_data()
{
    QTest::addColumn<uint>("keycode");
    QTest::addColumn<uint>("expected");

    // Letter keys at their QWERTY positions (X keycode = evdev code + 8).
    QTest::newRow("A (KEY_A 30)") << 38u << uint('A');
    QTest::newRow("Q (KEY_Q 16)") << 24u << uint('Q');
    QTest::newRow("P, end of top row") << 33u << uint('P');
    QTest::newRow("L, end of home row") << 46u << uint('L');
    QTest::newRow("Z (KEY_Z 44)") << 52u << uint('Z');
    QTest::newRow("M, end of bottom row") << 58u << uint('M');
    QTest::newRow("F") << 41u << uint('F');
    QTest::newRow("C") << 54u << uint('C');
    // Digit row.
    QTest::newRow("1 (KEY_1 2)") << 10u << uint('1');
    QTest::newRow("5") << 14u << uint('5');
    QTest::newRow("9") << 18u << uint('9');
    QTest::newRow("0 (KEY_0 11)") << 19u << uint('0');
    // Everything else gives nothing.
    QTest::newRow("no keycode") << 0u << 0u;
    QTest::newRow("Escape") << 9u << 0u;
    QTest::newRow("minus after the digit row") << 20u << 0u;
    QTest::newRow("BackSpace") << 22u << 0u;
    QTest::newRow("Tab") << 23u << 0u;
    QTest::newRow("bracketleft (Russian kha)") << 34u << 0u;
    QTest::newRow("Return") << 36u << 0u;
    QTest::newRow("semicolon (Russian zhe)") << 47u << 0u;
    QTest::newRow("grave (Russian io)") << 49u << 0u;
    QTest::newRow("Shift_L") << 50u << 0u;
    QTest::newRow("comma after the bottom row") << 59u << 0u;
    QTest::newRow("space") << 65u << 0u;
    QTest::newRow("keypad 1") << 87u << 0u;
    QTest::newRow("keypad Enter") << 104u << 0u;
    QTest::newRow("largest X keycode") << 255u << 0u;
    // A keycode far above 255 must also give 0, not only the values inside the byte range.
    QTest::newRow("far out of range") << 0xFFFFFFFFu << 0u;
}

void tst_Keymap::x11_keycode()
{
    QFETCH(uint, keycode);
    QFETCH(uint, expected);
    QCOMPARE(keymap::x11_keycode_to_virtual_key(keycode), quint32(expected));
}

// Walks all 256 X keycodes. Each non-zero result must be new, and the collected set must equal A–Z
// plus 0–9, so exactly 36 keycodes map and no two share a value.
void tst_Keymap::x11_table_covers_letters_and_digits_once()
{
    QSet<quint32> seen;
    for (quint32 keycode = 0; keycode < 256; ++keycode) {
        const quint32 vk = keymap::x11_keycode_to_virtual_key(keycode);
        if (vk == 0)
            continue;
        QVERIFY2(!seen.contains(vk), qPrintable(QStringLiteral("value %1 given twice").arg(vk)));
        seen.insert(vk);
    }
    QSet<quint32> expected;
    for (char c = 'A'; c <= 'Z'; ++c)
        expected.insert(quint32(c));
    for (char c = '0'; c <= '9'; ++c)
        expected.insert(quint32(c));
    QCOMPARE(seen, expected);
}

void tst_Keymap::code_char_data()
{
    QTest::addColumn<QChar>("typed");
    QTest::addColumn<uint>("virtual_key");
    QTest::addColumn<QChar>("expected");   // null: dropped

    // A default-constructed QChar is null, and it marks the rows where code_char drops the
    // character.
    const QChar dropped;
    QTest::newRow("digit kept") << QChar('7') << 0u << QChar('7');
    QTest::newRow("lower-case letter kept over its key") << QChar('a') << uint('A') << QChar('a');
    QTest::newRow("first printable 0x21 kept") << QChar('!') << 0u << QChar('!');
    QTest::newRow("tilde 0x7E kept") << QChar('~') << 0u << QChar('~');
    // DEL is not printable, yet it is kept as typed, so the typed range runs to 0x7F while the
    // key-code range below stops at 0x7E.
    QTest::newRow("DEL 0x7F kept as typed") << QChar(0x7F) << 0u << QChar(0x7F);
    QTest::newRow("blank dropped") << QChar(' ') << 0x20u << dropped;
    QTest::newRow("Return dropped") << QChar('\r') << 0x0Du << dropped;
    QTest::newRow("Tab dropped") << QChar('\t') << 0x09u << dropped;
    QTest::newRow("Escape dropped") << QChar(0x1B) << 0x1Bu << dropped;
    // A non-ASCII typed character falls back to its key code when that code is printable ASCII.
    // Cyrillic ef on key 'A' gives 'A'.
    QTest::newRow("Cyrillic ef by its key A") << QChar(0x0444) << uint('A') << QChar('A');
    QTest::newRow("numero sign by its key 3") << QChar(0x2116) << uint('3') << QChar('3');
    QTest::newRow("Cyrillic without key dropped") << QChar(0x0444) << 0u << dropped;
    // Keysym 0x6C6 lies above 0x7E, so the fallback rejects it and the character is dropped.
    QTest::newRow("Cyrillic with X keysym dropped") << QChar(0x0444) << 0x6C6u << dropped;
    QTest::newRow("key code 0x21 is the lowest used") << QChar(0x0444) << 0x21u << QChar('!');
    QTest::newRow("key code 0x20 not used") << QChar(0x0444) << 0x20u << dropped;
    QTest::newRow("key code 0x7E is the highest used") << QChar(0x0444) << 0x7Eu << QChar('~');
    QTest::newRow("key code 0x7F not used") << QChar(0x0444) << 0x7Fu << dropped;
    QTest::newRow("Latin-1 e acute by its key 2") << QChar(0xE9) << uint('2') << QChar('2');
    QTest::newRow("Latin-1 no-break space dropped") << QChar(0xA0) << 0u << dropped;
    QTest::newRow("Ctrl+C control character by its key") << QChar(0x03) << uint('C') << QChar('C');
    // A blank is never kept as typed, but a printable key code still replaces it, giving 'X'.
    QTest::newRow("blank with a printable key code") << QChar(' ') << uint('X') << QChar('X');
}

void tst_Keymap::code_char()
{
    QFETCH(QChar, typed);
    QFETCH(uint, virtual_key);
    QFETCH(QChar, expected);
    QCOMPARE(keymap::code_char(typed, virtual_key), expected);
}

void tst_Keymap::virtual_key_data()
{
    QTest::addColumn<KeySource>("source");
    QTest::addColumn<uint>("scan_code");
    QTest::addColumn<uint>("native_virtual_key");
    QTest::addColumn<uint>("expected");

    // X11 under a Russian layout: scan code = X keycode, virtual key = Cyrillic keysym.
    QTest::newRow("X11 keycode table: ef on A") << KeySource::X11Keycode << 38u << 0x6C6u << uint('A');
    QTest::newRow("X11 keycode table: digit 1") << KeySource::X11Keycode << 10u << 0x31u << uint('1');
    QTest::newRow("X11 keycode table: kha on bracket") << KeySource::X11Keycode << 34u << 0x6C8u << 0u;
    // Scan code 0 maps to nothing, so the result is 0 even though the native key is 'A'. This
    // shows that X11Keycode reads only the scan code.
    QTest::newRow("X11 keycode table ignores the keysym") << KeySource::X11Keycode << 0u << uint('A') << 0u;
    // Windows: scan code = hardware scan code, virtual key = VK value.
    QTest::newRow("virtual key: A") << KeySource::VirtualKey << 0x1Eu << uint('A') << uint('A');
    QTest::newRow("virtual key: digit 0") << KeySource::VirtualKey << 0x0Bu << uint('0') << uint('0');
    // VirtualKey returns the native value unchanged, even when it is an X keysym above the ASCII
    // range.
    QTest::newRow("virtual key passes a keysym unchanged") << KeySource::VirtualKey << 38u << 0x6C6u << 0x6C6u;
}

void tst_Keymap::virtual_key()
{
    QFETCH(KeySource, source);
    QFETCH(uint, scan_code);
    QFETCH(uint, native_virtual_key);
    QFETCH(uint, expected);

    // Every row uses the same Qt key and typed text, Cyrillic ef. Only the scan code and the
    // native virtual key vary, so the result must come from those two.
    const QKeyEvent event(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, scan_code, native_virtual_key, 0,
                          QString(QChar(0x0444)));
    QCOMPARE(keymap::virtual_key(event, source), quint32(expected));
}

void tst_Keymap::platform_source_data()
{
    QTest::addColumn<QString>("platform");
    QTest::addColumn<KeySource>("expected");

    QTest::newRow("xcb") << "xcb" << KeySource::X11Keycode;
    QTest::newRow("wayland") << "wayland" << KeySource::X11Keycode;
    QTest::newRow("wayland-egl") << "wayland-egl" << KeySource::X11Keycode;
    QTest::newRow("eglfs (evdev, libinput)") << "eglfs" << KeySource::X11Keycode;
    QTest::newRow("linuxfb (evdev, libinput)") << "linuxfb" << KeySource::X11Keycode;
    QTest::newRow("windows") << "windows" << KeySource::VirtualKey;
    QTest::newRow("offscreen") << "offscreen" << KeySource::VirtualKey;
    QTest::newRow("minimal") << "minimal" << KeySource::VirtualKey;
    QTest::newRow("vnc") << "vnc" << KeySource::VirtualKey;
    // An empty platform name, like every non-Linux name listed, selects VirtualKey.
    QTest::newRow("no platform") << "" << KeySource::VirtualKey;
}

void tst_Keymap::platform_source()
{
    QFETCH(QString, platform);
    QFETCH(KeySource, expected);
    QCOMPARE(keymap::key_source_for_platform(platform), expected);
}

void tst_Keymap::override_source()
{
    const QKeyEvent event(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, 38, 0x6C6, 0, QString(QChar(0x0444)));
    // key_source() resolves Automatic to a concrete source. That value is captured here so the
    // reset at the end can be checked against it.
    const KeySource automatic = keymap::key_source();
    QVERIFY(automatic != KeySource::Automatic);

    // The one-argument virtual_key follows the source set here. The same event gives 'A' through
    // the table for keycode 38, and gives 0x6C6 when it is passed through.
    keymap::set_key_source(KeySource::X11Keycode);
    QCOMPARE(keymap::key_source(), KeySource::X11Keycode);
    QCOMPARE(keymap::virtual_key(event), quint32('A'));

    keymap::set_key_source(KeySource::VirtualKey);
    QCOMPARE(keymap::key_source(), KeySource::VirtualKey);
    QCOMPARE(keymap::virtual_key(event), quint32(0x6C6));

    // Setting Automatic again restores detection, which leaves the process-wide source as it was
    // before this test.
    keymap::set_key_source(KeySource::Automatic);
    QCOMPARE(keymap::key_source(), automatic);
}

// Runs the tests under a QCoreApplication with no GUI. The moc include is needed because the
// Q_OBJECT test class is declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_Keymap)
#include "tst_keymap.moc"
