/*
 * Carries out the database steps of a scan with forward-only QSqlQuery objects. resolve_barcode
 * and query_product each come in two forms: one fills a Failure for the caller, and one builds its
 * own Failure and shows it at once through show_failure. resolve_barcode first runs the template
 * query and matches each template against the scan. A match that names a product leads to the
 * product-code query, and without a result it falls back to the plain barcode query.
 * open_retail_database marks the process as connecting before it registers the connection, which
 * closes the window for a pooling request.
 */
#include "productlookup.h"

#include "odbcpool.h"
#include "settings.h"
#include "statements.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace lookup {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("CPriceChecker", text);
}

// "SQL Error" with the driver's and the database's texts, for the resolution statements.
void report_failure(const QSqlQuery& query, Failure* failure)
{
    const QSqlError error = query.lastError();
    // One pass over the markers: a database text that holds "%1" itself is shown as it is.
    *failure = {tr("SQL Error"), tr("%1\n%2.").arg(error.driverText(), error.databaseText())};
}

bool report_if_failed(QSqlQuery& query, const QString& statement, Failure* failure)
{
    // Inverted result of exec, so callers can return as soon as it is true.
    if (query.exec(statement))
        return false;
    report_failure(query, failure);
    return true;
}

QString first_code(QSqlQuery& query)
{
    // An empty result set gives an empty code, which callers treat as not resolved.
    return query.first() ? query.value(QStringLiteral("code")).toString() : QString();
}

// Every result is read once, front to back: a forward-only cursor, the cheapest kind on every
// driver (a scrollable one is a server-side cursor on SQL Server).
QSqlQuery forward_query(const QSqlDatabase& db)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    return query;
}

} // namespace

void show_failure(QWidget* parent, const Failure& failure)
{
    if (failure.failed())
        QMessageBox::warning(parent, failure.title, failure.text, QMessageBox::Ok, QMessageBox::NoButton);
}

QString resolve_barcode(const QString& bc, int* quantity, QSqlDatabase db, QWidget* parent, bool* lost)
{
    Failure failure;
    // A fresh Failure, so a box appears only when this very call failed.
    const QString code = resolve_barcode(bc, quantity, db, &failure, lost);
    show_failure(parent, failure);
    return code;
}

QString resolve_barcode(const QString& bc, int* quantity, QSqlDatabase db, Failure* failure, bool* lost)
{
    QSqlQuery query = forward_query(db);
    // Reset first, so a value left from an earlier attempt cannot trigger another retry.
    if (lost)
        *lost = false;
    if (!query.exec(template_query(bc))) {
        // Only the template query checks for a dead connection; failures of the later statements
        // are always reported.
        if (lost && connection_dead(db)) {
            *lost = true;
            return QString();
        }
        report_failure(query, failure);
        return QString();
    }

    // Templates are tried first; the loop goes on only past templates that name no product.
    QString product_code_statement;
    for (query.first(); query.isValid(); query.next()) {
        TemplateDigits digits;
        if (!match_template(query.value(QStringLiteral("bctemplate")).toString().trimmed(), bc, &digits))
            continue;
        *quantity = quantity_of(digits.quantity);
        if (digits.maincode.isEmpty() && digits.a_code.isEmpty())
            continue;
        product_code_statement = product_code_query(digits);
        break;
    }

    // When the product-code query finds no row, the same query object goes on to the plain barcode
    // query.
    if (!product_code_statement.isEmpty()) {
        if (report_if_failed(query, product_code_statement, failure))
            return QString();
        const QString code = first_code(query);
        if (!code.isEmpty())
            return code;
    }

    if (report_if_failed(query, plain_barcode_query(bc), failure))
        return QString();
    return first_code(query);
}

bool query_product(const QString& product_code, int quantity, const Settings& settings, QSqlDatabase db,
                   QWidget* parent, ProductValues* values)
{
    Failure failure;
    const bool done = query_product(product_code, quantity, settings, db, &failure, values);
    show_failure(parent, failure);
    return done;
}

bool query_product(const QString& product_code, int quantity, const Settings& settings, QSqlDatabase db,
                   Failure* failure, ProductValues* values)
{
    QSqlQuery query = forward_query(db);
    const QString statement =
        product_query(settings.name.expression, settings.remainder.expression,
                      price_item(settings.price.expression, quantity_text(quantity)), product_code);
    if (!query.exec(statement)) {
        const QSqlError error = query.lastError();
        *failure = {tr("SQL Error"),
                    tr("%1\n%2\n%3.").arg(error.driverText(), error.databaseText(), query.lastQuery())};
        return false;
    }
    // No row is not a failure: the values are emptied and true is returned.
    if (!query.first()) {
        *values = ProductValues();
        return true;
    }
    // The product statement must name its columns name, price and saldo; each value is trimmed of
    // surrounding whitespace.
    values->name = query.value(QStringLiteral("name")).toString().trimmed();
    values->price = query.value(QStringLiteral("price")).toString().trimmed();
    values->saldo = query.value(QStringLiteral("saldo")).toString().trimmed();
    return true;
}

ProductValues default_values(const Settings& settings)
{
    return {settings.name.defaultvalue, settings.price.defaultvalue, settings.remainder.defaultvalue};
}

QSqlDatabase open_retail_database(const QString& name, const QString& connectstring, int login_timeout)
{
    if (QSqlDatabase::contains(name))
        QSqlDatabase::removeDatabase(name);
    // Marked before the connection is even registered, so pooling is refused from here on, even
    // when this open fails.
    connection_opening();
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
    db.setDatabaseName(connectstring);
    // The timeout reaches the ODBC driver as a connect option in seconds.
    db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1").arg(login_timeout));
    // The result of open is not checked here; callers ask isOpen and lastError.
    db.open();
    return db;
}

Failure connection_failure(const QSqlDatabase& db)
{
    const QSqlError error = db.lastError();
    return {tr("Error connecting to database"),
            tr("%1.").arg(error.driverText() + QStringLiteral("  ") + error.databaseText())};
}

} // namespace lookup
