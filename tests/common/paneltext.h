#pragma once

#include <QLabel>
#include <QStringList>
#include <QWidget>

// The texts of a panel's visible labels: its own text, or the value laid over it.
inline QStringList visible_texts(const QWidget* panel)
{
    QStringList texts;
    const auto labels = panel->findChildren<QLabel*>();
    for (const QLabel* label : labels) {
        if (label->isVisibleTo(const_cast<QWidget*>(panel)))
            texts << label->text();
    }
    return texts;
}
