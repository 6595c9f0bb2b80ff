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

void warn(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::warning(parent, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

// "SQL Error" with the driver's and the database's texts, for the resolution statements.
void report_failure(const QSqlQuery& query, QWidget* parent)
{
    const QSqlError error = query.lastError();
    // One pass over the markers: a database text that holds "%1" itself is shown as it is.
    warn(parent, tr("SQL Error"), tr("%1\n%2.").arg(error.driverText(), error.databaseText()));
}

bool report_if_failed(QSqlQuery& query, const QString& statement, QWidget* parent)
{
    if (query.exec(statement))
        return false;
    report_failure(query, parent);
    return true;
}

QString first_code(QSqlQuery& query)
{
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

QString resolve_barcode(const QString& bc, int* quantity, QSqlDatabase db, QWidget* parent, bool* lost)
{
    QSqlQuery query = forward_query(db);
    if (lost)
        *lost = false;
    if (!query.exec(template_query(bc))) {
        if (lost && connection_dead(db)) {
            *lost = true;
            return QString();
        }
        report_failure(query, parent);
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

    if (!product_code_statement.isEmpty()) {
        if (report_if_failed(query, product_code_statement, parent))
            return QString();
        const QString code = first_code(query);
        if (!code.isEmpty())
            return code;
    }

    if (report_if_failed(query, plain_barcode_query(bc), parent))
        return QString();
    return first_code(query);
}

bool query_product(const QString& product_code, int quantity, const Settings& settings, QSqlDatabase db,
                   QWidget* parent, ProductValues* values)
{
    QSqlQuery query = forward_query(db);
    const QString statement =
        product_query(settings.name.expression, settings.remainder.expression,
                      price_item(settings.price.expression, quantity_text(quantity)), product_code);
    if (!query.exec(statement)) {
        const QSqlError error = query.lastError();
        warn(parent, tr("SQL Error"),
             tr("%1\n%2\n%3.").arg(error.driverText(), error.databaseText(), query.lastQuery()));
        return false;
    }
    if (!query.first()) {
        *values = ProductValues();
        return true;
    }
    values->name = query.value(QStringLiteral("name")).toString().trimmed();
    values->price = query.value(QStringLiteral("price")).toString().trimmed();
    values->saldo = query.value(QStringLiteral("saldo")).toString().trimmed();
    return true;
}

ProductValues default_values(const Settings& settings)
{
    return {settings.name.defaultvalue, settings.price.defaultvalue, settings.remainder.defaultvalue};
}

QSqlDatabase open_retail_database(const QString& name, const QString& connectstring)
{
    if (QSqlDatabase::contains(name))
        QSqlDatabase::removeDatabase(name);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
    db.setDatabaseName(connectstring);
    db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1").arg(login_timeout_seconds));
    db.open();
    return db;
}

void show_connection_error(QWidget* parent, const QSqlDatabase& db)
{
    const QSqlError error = db.lastError();
    warn(parent, tr("Error connecting to database"),
         tr("%1.").arg(error.driverText() + QStringLiteral("  ") + error.databaseText()));
}

} // namespace lookup
