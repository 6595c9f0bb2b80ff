#include "keymap.h"

#include <QGuiApplication>
#include <QKeyEvent>

namespace keymap {

namespace {

// X keycodes are evdev key codes plus 8; the alphanumeric block is the same under the older
// xfree86 keycodes. Indexed by keycode - first_keycode; 0 = not a letter or digit key.
constexpr quint32 first_keycode = 10;
constexpr char key_table[] = {
    // 10..19: digit row 1..9, 0 (evdev KEY_1..KEY_0)
    '1', '2', '3', '4', '5', '6', '7', '8', '9', '0',
    // 20..23: minus, equal, BackSpace, Tab
    0, 0, 0, 0,
    // 24..33: top letter row (evdev KEY_Q..KEY_P)
    'Q', 'W', 'E', 'R', 'T', 'Y', 'U', 'I', 'O', 'P',
    // 34..37: bracketleft, bracketright, Return, Control_L
    0, 0, 0, 0,
    // 38..46: home letter row (evdev KEY_A..KEY_L)
    'A', 'S', 'D', 'F', 'G', 'H', 'J', 'K', 'L',
    // 47..51: semicolon, apostrophe, grave, Shift_L, backslash
    0, 0, 0, 0, 0,
    // 52..58: bottom letter row (evdev KEY_Z..KEY_M)
    'Z', 'X', 'C', 'V', 'B', 'N', 'M',
};
constexpr quint32 key_table_size = sizeof(key_table) / sizeof(key_table[0]);

KeySource key_source_override = KeySource::Automatic;

} // namespace

quint32 x11_keycode_to_virtual_key(quint32 keycode)
{
    if (keycode < first_keycode || keycode - first_keycode >= key_table_size)
        return 0;
    return static_cast<quint32>(key_table[keycode - first_keycode]);
}

KeySource key_source_for_platform(const QString& platform_name)
{
    // xcb and Wayland pass the X keycode as the scan code (and a keysym, which follows the
    // layout, as the virtual key); the evdev and libinput keyboards of eglfs and linuxfb pass
    // the kernel key code plus 8 as well. Other plugins either follow the Windows values or,
    // like offscreen and minimal, have no keyboard of their own: their key presses are
    // synthesised and carry whatever virtual key the sender sets, used as it is.
    if (platform_name == QLatin1String("xcb")
        || platform_name.startsWith(QLatin1String("wayland"))
        || platform_name == QLatin1String("eglfs")
        || platform_name == QLatin1String("linuxfb"))
        return KeySource::X11Keycode;
    return KeySource::VirtualKey;
}

KeySource key_source()
{
    if (key_source_override != KeySource::Automatic)
        return key_source_override;
#ifdef Q_OS_WIN
    return KeySource::VirtualKey;
#else
    return key_source_for_platform(QGuiApplication::platformName());
#endif
}

void set_key_source(KeySource source)
{
    key_source_override = source;
}

quint32 virtual_key(const QKeyEvent& event, KeySource source)
{
    if (source == KeySource::Automatic)
        source = key_source();
    if (source == KeySource::X11Keycode)
        return x11_keycode_to_virtual_key(event.nativeScanCode());
    return event.nativeVirtualKey();
}

QChar code_char(QChar typed, quint32 virtual_key)
{
    const int latin1 = static_cast<unsigned char>(typed.toLatin1());
    if (latin1 >= 0x21 && latin1 <= 0x7F)
        return typed;
    if (virtual_key >= 0x21 && virtual_key <= 0x7E)
        return QChar(static_cast<ushort>(virtual_key));
    return QChar();
}

} // namespace keymap
