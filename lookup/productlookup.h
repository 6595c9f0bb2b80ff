#pragma once

#include <QString>
#include <QSqlDatabase>

class QWidget;
struct Settings;

// Database side of a scan. A failure is handed back as the warning box it calls for, which the
// caller shows (a lookup runs off the GUI thread, where no box can open); the texts belong to
// the main window's translation context.
namespace lookup {

// The warning box of a failed step: its title and text. An empty title: nothing failed.
struct Failure
{
    QString title;
    QString text;
    bool failed() const { return !title.isEmpty(); }
};

// Shows a failure's box (QMessageBox::warning, Ok only) with the given parent; nothing when
// nothing failed.
void show_failure(QWidget* parent, const Failure& failure);

// Resolves a scan to the retail database's product code through the barcode templates, then the
// plain barcode tables. Writes the quantity (thousandths) of every matched template to *quantity.
// Returns an empty text when the code is not resolved or a statement failed; a failed statement
// is described in *failure.
// With `lost` given, a first statement that fails on a connection the driver reports dead (a
// pooled connection that the server closed) is not reported: *lost is set and the caller may
// open a fresh connection and resolve again.
QString resolve_barcode(const QString& bc, int* quantity, QSqlDatabase db, Failure* failure, bool* lost = nullptr);
// The same, showing a failed statement's box at once.
QString resolve_barcode(const QString& bc, int* quantity, QSqlDatabase db, QWidget* parent, bool* lost = nullptr);

struct ProductValues
{
    QString name;
    QString price;
    QString saldo;
};

// Runs the product query for a resolved code. Returns false, with its box in *failure, when it
// fails.
bool query_product(const QString& product_code, int quantity, const Settings& settings, QSqlDatabase db,
                   Failure* failure, ProductValues* values);
// The same, showing the failed statement's box at once.
bool query_product(const QString& product_code, int quantity, const Settings& settings, QSqlDatabase db,
                   QWidget* parent, ProductValues* values);

// The default values shown for a code that resolves to no product.
ProductValues default_values(const Settings& settings);

// How long opening the retail database may take where no scan's deadline sets it (the preview,
// the benchmarks): a server that accepts the connection but never answers must not hold up.
constexpr int login_timeout_seconds = 5;

// Registers a "QODBC" connection named `name` for the connect string, replacing one of that name,
// and opens it, giving up after `login_timeout` seconds. The caller asks isOpen() and
// lastError().
QSqlDatabase open_retail_database(const QString& name, const QString& connectstring,
                                  int login_timeout = login_timeout_seconds);

// The "Error connecting to database" box of a connection that did not open.
Failure connection_failure(const QSqlDatabase& db);

} // namespace lookup
