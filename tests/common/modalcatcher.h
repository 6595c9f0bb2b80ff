#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVector>

// Watches for modal message boxes while a test runs code that may open them: records each box's
// title, text and buttons, and presses its first button, so that no box can hang a test.
class ModalCatcher : public QObject
{
public:
    struct Box
    {
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
        bool has_parent = false;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };

    explicit ModalCatcher(QObject* parent = nullptr)
        : QObject(parent)
    {
        timer.setInterval(20);
        connect(&timer, &QTimer::timeout, this, &ModalCatcher::poll);
        timer.start();
    }

    QVector<Box> boxes;

private:
    void poll()
    {
        QWidget* w = QApplication::activeModalWidget();
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box || box == last)
            return;
        last = box;
        Box b;
        b.title = box->windowTitle();
        b.text = box->text();
        b.buttons = box->standardButtons();
        b.has_parent = box->parentWidget() != nullptr;
        b.icon = box->icon();
        boxes.append(b);
        const auto buttons = box->buttons();
        if (!buttons.isEmpty())
            buttons.first()->click();
        else
            box->done(0);
    }

    QTimer timer;
    QPointer<QMessageBox> last;
};
