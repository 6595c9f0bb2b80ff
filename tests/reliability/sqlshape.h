#pragma once

// Reading back what reached the retail database: the stand-in server's statement log, filtered
// down to one client's connections (the shape of one statement is in sqllexer.h).

#include "sqllexer.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVector>

// What one client's connections left in the server log after a given offset: every statement
// and every error, warning or fatal message of those connections. The client is told apart by
// the application name of its connect string, which the server logs when it authorises a
// connection; a connection's lines are those of its server process until it disconnects.
struct ClientLog
{
    QStringList statements;
    QStringList errors;    // "ERROR:  ...", "FATAL:  ...", with their continuation lines
    int connections = 0;
};

inline ClientLog read_client_log(const QString& path, qint64 offset, const QString& application_name)
{
    ClientLog result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    file.seek(offset);
    const QByteArray tail = file.readAll();

    // "2026-01-02 10:11:12.345 UTC [1234] user@db LOG:  statement: SELECT ..."
    static const QRegularExpression line_form(
        QStringLiteral("^\\S+ \\S+ \\S+ \\[(\\d+)\\] (?:\\S+@\\S+ )?([A-Z]+):  (.*)$"));
    QHash<QString, bool> mine; // server process id -> the connection is the client's
    QString* last = nullptr;   // the entry that continuation lines extend
    for (const QByteArray& raw : tail.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.startsWith(QLatin1Char('\t'))) {
            if (last)
                *last += QLatin1Char('\n') + line.mid(1);
            continue;
        }
        last = nullptr;
        const QRegularExpressionMatch m = line_form.match(line);
        if (!m.hasMatch())
            continue;
        const QString pid = m.captured(1);
        const QString level = m.captured(2);
        const QString text = m.captured(3);
        if (text.startsWith(QLatin1String("connection authorized: "))) {
            const bool ours = text.endsWith(QStringLiteral(" application_name=") + application_name);
            mine.insert(pid, ours);
            result.connections += ours ? 1 : 0;
            continue;
        }
        if (!mine.value(pid))
            continue;
        if (text.startsWith(QLatin1String("disconnection: "))) {
            mine.remove(pid);
        } else if (level == QLatin1String("LOG") && text.startsWith(QLatin1String("statement: "))) {
            result.statements << text.mid(11);
            last = &result.statements.last();
        } else if (level == QLatin1String("ERROR") || level == QLatin1String("FATAL")
                   || level == QLatin1String("PANIC") || level == QLatin1String("WARNING")) {
            result.errors << level + QStringLiteral(":  ") + text;
            last = &result.errors.last();
        }
    }
    return result;
}

// The statements that the ODBC driver sends by itself: its settings on every new connection,
// and its catalogue queries for a result's column details.
inline bool is_driver_statement(const QString& statement)
{
    return statement.startsWith(QLatin1String("SET DateStyle = "))
           || statement.startsWith(QLatin1String("select oid, typbasetype from pg_type"))
           || statement.startsWith(QLatin1String("select n.nspname, c.relname, a.attname"));
}

inline QStringList kiosk_statements(const ClientLog& log)
{
    QStringList out;
    for (const QString& s : log.statements) {
        if (!is_driver_statement(s))
            out << s;
    }
    return out;
}

// The connect string with an application name that the server logs for each connection.
inline QString with_application_name(const QString& connectstring, const QString& name)
{
    QString cs = connectstring;
    if (!cs.endsWith(QLatin1Char(';')))
        cs += QLatin1Char(';');
    return cs + QStringLiteral("pqopt={application_name=%1};").arg(name);
}
