/*
 * A 20 ms timer polls for the active modal widget; each new one is recorded in boxes() and closed,
 * a message box by its first button.
 */
#include "boxcloser.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>

CBoxCloser::CBoxCloser(QObject* parent)
    : QObject(parent)
{
    timer.setInterval(20);
    connect(&timer, &QTimer::timeout, this, &CBoxCloser::poll);
    timer.start();
}

void CBoxCloser::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    // A box that outlives a poll is handled once; last is a QPointer, so a deleted box stops
    // matching.
    if (!modal || modal == last)
        return;
    last = modal;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        closed.append({box->windowTitle(), box->text()});
        const auto buttons = box->buttons();
        if (!buttons.isEmpty())
            buttons.first()->click();
        else
            box->done(0);
    } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        closed.append({dialog->windowTitle(), QString()});
        dialog->reject();
    } else {
        closed.append({modal->windowTitle(), QString()});
        modal->close();
    }
}
