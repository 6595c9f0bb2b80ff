#pragma once

#include <QSqlDatabase>
#include <QString>

// What the kiosk asks of the ODBC driver manager itself, beside Qt's QODBC driver: connection
// pooling, and whether a connection has died under a statement.
namespace lookup {

// Asks the driver manager to keep the physical connection that the kiosk closes after each scan,
// for the next scan (one pool per driver). A setting of the whole process, which Windows' driver
// manager reads when an environment handle is made: so it is refused once the process has begun
// opening a retail database connection (each one makes its own environment). unixODBC accepts
// it but pools only when its odbcinst.ini says so (Pooling, CPTimeout). Returns false with a
// reason when the request was refused, came too late, or the kiosk was built without the ODBC
// headers.
bool request_connection_pooling(QString* why = nullptr);

// Marks that the process opens a retail database connection: from now on pooling comes too late.
void connection_opening();
// Whether pooling was requested, and accepted, before the process's first connection.
bool pooling_granted();

// True when the driver reports the open connection `db` as dead (SQL_ATTR_CONNECTION_DEAD): the
// server closed it or went away. A connection that the pool handed back may be such a one; the
// driver learns it at the first statement that fails on it.
bool connection_dead(const QSqlDatabase& db);

} // namespace lookup
