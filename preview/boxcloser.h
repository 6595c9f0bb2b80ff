#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVector>

class QWidget;

// Keeps modal boxes from blocking the tool: while it lives it looks for the application's active
// modal widget every few milliseconds, records a message box's title and text, and presses its
// first button (any other modal dialog is rejected).
class CBoxCloser : public QObject
{
    Q_OBJECT

public:
    struct Box
    {
        QString title;
        QString text;
    };

    explicit CBoxCloser(QObject* parent = nullptr);

    const QVector<Box>& boxes() const { return closed; }

private slots:
    void poll();

private:
    QTimer timer;
    QPointer<QWidget> last;
    QVector<Box> closed;
};
