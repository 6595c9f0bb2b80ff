#pragma once

#include <QString>
#include <QStringList>

// The lexical shape of a statement in the dialect shared by the kiosk's databases: '...'
// literals with '' for an apostrophe, "..." quoted identifiers with "" for a quote.
struct SqlShape
{
    QString problem;    // empty when the statement is well-formed
    QString skeleton;   // the statement with every literal emptied to ''
    QStringList literals; // the literals' values, apostrophes undoubled, in order

    bool well_formed() const { return problem.isEmpty(); }
};

inline SqlShape sql_shape(const QString& statement)
{
    SqlShape shape;
    const int n = statement.size();
    int i = 0;
    while (i < n) {
        const QChar c = statement.at(i);
        const QChar next = i + 1 < n ? statement.at(i + 1) : QChar();
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            QString value;
            int j = i + 1;
            bool closed = false;
            while (j < n) {
                if (statement.at(j) == c) {
                    if (j + 1 < n && statement.at(j + 1) == c) {
                        value += c;
                        j += 2;
                        continue;
                    }
                    closed = true;
                    break;
                }
                value += statement.at(j++);
            }
            if (!closed) {
                shape.problem = QStringLiteral("unterminated %1 at %2")
                                    .arg(c == QLatin1Char('\'') ? QStringLiteral("literal") : QStringLiteral("identifier"))
                                    .arg(i);
                return shape;
            }
            if (c == QLatin1Char('\'')) {
                shape.literals << value;
                shape.skeleton += QLatin1String("''");
            } else {
                shape.skeleton += statement.mid(i, j + 1 - i);
            }
            i = j + 1;
            continue;
        }
        if (c == QLatin1Char(';')) {
            shape.problem = QStringLiteral("statement separator outside a literal at %1").arg(i);
            return shape;
        }
        if ((c == QLatin1Char('-') && next == QLatin1Char('-')) || (c == QLatin1Char('/') && next == QLatin1Char('*'))) {
            shape.problem = QStringLiteral("comment outside a literal at %1").arg(i);
            return shape;
        }
        shape.skeleton += c;
        ++i;
    }
    return shape;
}
