#pragma once

#include "pricechecker.h"

#include <QSignalSpy>
#include <QString>

// Hands `code` to the window as its barcode reader does and waits until that scan's lookup has
// ended on the screen: its values shown, or its box closed (a ModalCatcher answers boxes). False
// when it did not end within `timeout_ms`, or when another scan's lookup ended instead.
inline bool look_up(CPriceChecker* window, const QString& code, int timeout_ms = 30000)
{
    QSignalSpy ended(window, &CPriceChecker::lookup_ended);
    window->barcode_read(code);
    if (ended.isEmpty() && !ended.wait(timeout_ms))
        return false;
    return ended.size() == 1 && ended.at(0).at(0).toString() == code;
}
