#pragma once

#include <QHostAddress>
#include <QRegularExpression>
#include <QString>
#include <QTcpServer>

// The stand-in's connect string moved to a port where no database answers: nothing listens
// there, or (silent) a socket that the kernel connects to but that is never read.
class UnreachableDatabase
{
public:
    // The connect string for the port; empty when no port could be had or the string names none.
    QString connectstring(const QString& working, bool silent)
    {
        int port = 1;
        if (silent) {
            if (!mute.listen(QHostAddress::LocalHost))
                return QString();
            port = mute.serverPort();
        }
        QString moved = working;
        moved.replace(QRegularExpression(QStringLiteral("PORT=\\d+"), QRegularExpression::CaseInsensitiveOption),
                      QStringLiteral("PORT=%1").arg(port));
        return moved == working ? QString() : moved;
    }

private:
    QTcpServer mute;
};
