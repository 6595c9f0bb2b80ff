/*
 * Two process-wide atomic flags enforce the order of pooling and connecting. connection_opening
 * marks the first connection. After that mark, request_connection_pooling refuses, unless a
 * request had already been accepted. An accepted request is remembered and reported by
 * pooling_granted. connection_dead, independently of the flags, reads the driver's dead-connection
 * attribute through the handle QODBC exposes.
 */
#include "odbcpool.h"

#include <QSqlDriver>
#include <QVariant>

#ifdef ZRVN_HAVE_ODBC
#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif
#include <sql.h>
#include <sqlext.h>
#endif

#include <atomic>

namespace lookup {

namespace {
std::atomic<bool> connection_opened{false};
std::atomic<bool> pooling_accepted{false};
}

bool pooling_granted()
{
    return pooling_accepted;
}

void connection_opening()
{
    connection_opened = true;
}

bool request_connection_pooling(QString* why)
{
    // Once accepted, every later call succeeds at once, even after connections have been opened.
    if (pooling_accepted)
        return true;
    if (connection_opened) {
        if (why)
            *why = QStringLiteral("connection pooling was requested after the first database connection: "
                                  "the driver manager would not apply it");
        return false;
    }
#ifdef ZRVN_HAVE_ODBC
    // A null environment handle makes this a setting of the whole process.
    const SQLRETURN r = SQLSetEnvAttr(SQL_NULL_HENV, SQL_ATTR_CONNECTION_POOLING,
                                      reinterpret_cast<SQLPOINTER>(SQL_CP_ONE_PER_DRIVER), SQL_IS_UINTEGER);
    if (SQL_SUCCEEDED(r)) {
        pooling_accepted = true;
        return true;
    }
    if (why)
        *why = QStringLiteral("the ODBC driver manager refused connection pooling (return code %1)").arg(r);
    return false;
#else
    if (why)
        *why = QStringLiteral("built without the ODBC headers: connection pooling cannot be requested");
    return false;
#endif
}

bool connection_dead(const QSqlDatabase& db)
{
#ifdef ZRVN_HAVE_ODBC
    // Anything other than an open QODBC connection is reported as alive, so callers never retry on
    // it.
    if (!db.isOpen() || !db.driver() || db.driverName() != QLatin1String("QODBC"))
        return false;
    // QODBC hands out its connection handle as a SQLHANDLE (a void*).
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || !handle.constData())
        return false;
    const SQLHANDLE dbc = *static_cast<const SQLHANDLE*>(handle.constData());
    if (!dbc)
        return false;
    SQLUINTEGER dead = SQL_CD_FALSE;
    // A failed attribute query also counts as alive; only an explicit SQL_CD_TRUE reports death.
    const SQLRETURN r = SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
    return SQL_SUCCEEDED(r) && dead == SQL_CD_TRUE;
#else
    Q_UNUSED(db);
    return false;
#endif
}

} // namespace lookup
