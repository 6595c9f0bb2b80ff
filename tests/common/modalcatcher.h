#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QVector>

// Watches for modal message boxes while a test runs code that may open them: records each box's
// title, text and buttons and answers it, so that no box can hang a test. It answers either
// with the box's first button, or (ReturnKey) with the Return key as the person at the kiosk
// does; a box that Return does not close is noted and closed with its first button after two
// seconds.
class ModalCatcher : public QObject
{
public:
    enum Answer { FirstButton, ReturnKey };

    struct Box
    {
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
        bool has_parent = false;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        bool closed_by_return = false; // ReturnKey: the Return key closed it
    };

    explicit ModalCatcher(QObject* parent = nullptr)
        : ModalCatcher(FirstButton, parent)
    {
    }

    explicit ModalCatcher(Answer answer, QObject* parent = nullptr)
        : QObject(parent)
        , answer(answer)
    {
        timer.setInterval(20);
        connect(&timer, &QTimer::timeout, this, &ModalCatcher::poll);
        timer.start();
    }

    QVector<Box> boxes;

    QStringList titles() const
    {
        QStringList t;
        for (const Box& b : boxes)
            t << b.title;
        return t;
    }

private:
    void poll()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (box != current) {
            current = box;
            since.start();
            Box b;
            b.title = box->windowTitle();
            b.text = box->text();
            b.buttons = box->standardButtons();
            b.has_parent = box->parentWidget() != nullptr;
            b.icon = box->icon();
            boxes.append(b);
        } else if (answer == FirstButton) {
            return; // already answered, not yet gone
        }
        if (answer == FirstButton || since.elapsed() > 2000) {
            const auto buttons = box->buttons();
            if (!buttons.isEmpty())
                buttons.first()->click();
            else
                box->done(0);
            return;
        }
        // The key goes where the keyboard's would: to the box's focused button (without a
        // window system, the button that takes the focus when the box opens).
        QWidget* target = QApplication::focusWidget();
        if (!target || !box->isAncestorOf(target))
            target = box->buttons().value(0, nullptr);
        if (!target)
            target = box;
        QPointer<QMessageBox> alive(box);
        boxes.last().closed_by_return = true;
        QTest::keyClick(target, Qt::Key_Return);
        if (alive && alive->isVisible())
            boxes.last().closed_by_return = false;
    }

    Answer answer;
    QTimer timer;
    QPointer<QMessageBox> current;
    QElapsedTimer since;
};
