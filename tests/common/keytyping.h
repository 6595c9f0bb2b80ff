#pragma once

#include <QCoreApplication>
#include <QKeyEvent>
#include <QString>
#include <QtTest/qtestspontaneevent.h>

// One key press as the window system delivers it.
struct TypedKey
{
    int key = 0;
    QString text;
    quint32 scan_code = 0;
    quint32 virtual_key = 0;
    bool autorepeat = false;
    ulong timestamp = 0; // the window system's time of the press in ms; 0 = none
};

// Delivers a press and its release to `receiver` the way the window system does: spontaneous,
// through notify(), so that application-level filters such as the barcode reader see it first.
inline void type_key(QObject* receiver, const TypedKey& k)
{
    QKeyEvent press(QEvent::KeyPress, k.key, Qt::NoModifier, k.scan_code, k.virtual_key, 0, k.text, k.autorepeat);
    press.setTimestamp(k.timestamp);
    QSpontaneKeyEvent::setSpontaneous(&press);
    QCoreApplication::instance()->notify(receiver, &press);
    QKeyEvent release(QEvent::KeyRelease, k.key, Qt::NoModifier, k.scan_code, k.virtual_key, 0, k.text,
                      k.autorepeat);
    QSpontaneKeyEvent::setSpontaneous(&release);
    QCoreApplication::instance()->notify(receiver, &release);
}

inline void type_key(QObject* receiver, int key, const QString& text, quint32 virtual_key = 0)
{
    TypedKey k;
    k.key = key;
    k.text = text;
    k.virtual_key = virtual_key;
    type_key(receiver, k);
}
