#pragma once

#include <QString>
#include <QSqlDatabase>

class QWidget;
struct Settings;

// Database side of a scan. Statement failures are shown in warning boxes with the given parent;
// the texts belong to the main window's translation context.
namespace lookup {

// Resolves a scan to the retail database's product code through the barcode templates, then the
// plain barcode tables. Writes the quantity (thousandths) of every matched template to *quantity.
// Returns an empty text when the code is not resolved or a statement failed.
// With `lost` given, a first statement that fails on a connection the driver reports dead (a
// pooled connection that the server closed) is not reported: *lost is set and the caller may
// open a fresh connection and resolve again.
QString resolve_barcode(const QString& bc, int* quantity, QSqlDatabase db, QWidget* parent, bool* lost = nullptr);

struct ProductValues
{
    QString name;
    QString price;
    QString saldo;
};

// Runs the product query for a resolved code. Returns false (after its box) when it fails.
bool query_product(const QString& product_code, int quantity, const Settings& settings, QSqlDatabase db,
                   QWidget* parent, ProductValues* values);

// The default values shown for a code that resolves to no product.
ProductValues default_values(const Settings& settings);

// How long opening the retail database may take: a server that accepts the connection but never
// answers must not freeze the kiosk.
constexpr int login_timeout_seconds = 5;

// Registers a "QODBC" connection named `name` for the connect string, replacing one of that name,
// and opens it, giving up after login_timeout_seconds. The caller asks isOpen() and lastError().
QSqlDatabase open_retail_database(const QString& name, const QString& connectstring);

// The "Error connecting to database" box.
void show_connection_error(QWidget* parent, const QSqlDatabase& db);

} // namespace lookup
