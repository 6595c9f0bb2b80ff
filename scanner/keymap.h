#pragma once

#include <QChar>
#include <QString>
#include <QtGlobal>

class QKeyEvent;

// The platform layer of the barcode reader's character rule: which key a press came from,
// expressed as a Windows-style virtual key value (upper-case Latin letters 0x41..0x5A for the
// letter keys, '0'..'9' for the digit row), independent of the active keyboard layout.
namespace keymap {

// Where the virtual key value of a key press is taken from.
enum class KeySource {
    // Decide from the platform; only meaningful as an override value (see set_key_source).
    Automatic,
    // QKeyEvent::nativeVirtualKey() as it is: Windows virtual-key codes.
    VirtualKey,
    // QKeyEvent::nativeScanCode() is an X keycode (evdev code + 8), mapped through the key table.
    X11Keycode,
};

// The virtual key value of the physical key with X keycode `keycode`: 'A'..'Z' for the letter
// keys at their QWERTY positions, '0'..'9' for the digit row; 0 for every other key.
quint32 x11_keycode_to_virtual_key(quint32 keycode);

// The source that suits a Qt platform plugin name. Plugins that report X keycodes as native
// scan codes ("xcb", "wayland*", "eglfs", "linuxfb") read the key table; everything else
// ("windows", "offscreen", "minimal", ...) takes nativeVirtualKey() unchanged.
KeySource key_source_for_platform(const QString& platform_name);

// The source in force for this process: the override when one is set, otherwise
// nativeVirtualKey() on Windows and key_source_for_platform(QGuiApplication::platformName())
// elsewhere.
KeySource key_source();

// Overrides the platform's choice for the whole process (tests, unusual platforms);
// KeySource::Automatic goes back to the platform's choice.
void set_key_source(KeySource source);

// The virtual key value of a key press, read as `source` says (Automatic: key_source()).
quint32 virtual_key(const QKeyEvent& event, KeySource source = KeySource::Automatic);

// The character rule of a scanned code: a typed character with a Latin-1 value from 0x21 to
// 0x7F is kept; any other character is replaced by the key's virtual key value when that lies
// from 0x21 to 0x7E; otherwise the character is dropped and a null QChar is returned.
QChar code_char(QChar typed, quint32 virtual_key);

} // namespace keymap
