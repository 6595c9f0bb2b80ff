#include "pricechecker.h"

#include "barcoder.h"
#include "odbcpool.h"
#include "panelwidget.h"
#include "productlookup.h"
#include "xmlhandler.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFile>
#include <QMessageBox>
#include <QSqlDatabase>
#include <QTimer>

#include <limits>

namespace {
// The display timer's interval for a display time in seconds. A time longer than the timer can
// hold (about 24.8 days) gets the longest interval it holds instead of a wrapped-around one.
int display_interval_ms(qint32 seconds)
{
    const qint64 ms = qint64(seconds) * 1000;
    return int(qBound<qint64>(std::numeric_limits<int>::min(), ms, std::numeric_limits<int>::max()));
}
}

CPriceChecker::CPriceChecker(const QString& file, QWidget* parent, QApplication* app)
    : QMainWindow(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    // Nobody works the kiosk with a pointer: none is shown over its window.
    setCursor(Qt::BlankCursor);
    // From here on every spontaneous key press of the application passes through the reader.
    auto* barcoder = new CBarcoder(this, app, 50, 0, 0);
    connect(barcoder, SIGNAL(barcode_read(QString)), this, SLOT(barcode_read(QString)));
    connect(barcoder, SIGNAL(escape_pressed()), this, SLOT(escape_pressed()));

    active_timer = new QTimer(this);
    // One product display is cleared once; a new scan restarts the countdown.
    active_timer->setSingleShot(true);
    connect(active_timer, SIGNAL(timeout()), this, SLOT(activetimerevent()));

    this->app = app;
    init_flag = false;

    if (!load_settings(file))
        return;
    barcoder->set_suffix_rule(settings.suffix);
    // Before the first connection: the driver manager pools only connections opened after it.
    QString why;
    if (settings.pooling && !lookup::request_connection_pooling(&why))
        qWarning("zorvane: %s", qPrintable(why));
    build_panels();
    init_flag = true;
}

CPriceChecker::~CPriceChecker() = default;

bool CPriceChecker::load_settings(const QString& file)
{
    QFile settings_file(file);
    if (!settings_file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QMessageBox::warning(this, tr("Parameters file not found."),
                             tr("Can't read file %1:\n%2.").arg(file, settings_file.errorString()),
                             QMessageBox::Ok, QMessageBox::NoButton);
        return false;
    }
    QString error;
    if (!read_settings(&settings_file, &settings, &error)) {
        QMessageBox::warning(this, tr("Loading parameters."),
                             tr("Parameters file has some errors %1:\n%2.").arg(file, error),
                             QMessageBox::Ok, QMessageBox::NoButton);
        return false;
    }
    return true;
}

void CPriceChecker::build_panels()
{
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    QHBoxLayout* bottom_row = nullptr;
    if (!settings.vertical) {
        bottom_row = new QHBoxLayout;
        bottom_row->setSpacing(0);
    }

    // A column of panels whose last two share the bottom row, or one column when vertical.
    const int n = settings.panels.size();
    for (int i = 0; i < n; ++i) {
        auto* panel = new CPanelWidget(&settings.panels[i], this);
        panel_widgets.append(panel);
        if (bottom_row && i >= n - 2)
            bottom_row->addWidget(panel, 0);
        else
            column->addWidget(panel, 0);
    }
    if (bottom_row) {
        column->addLayout(bottom_row, 0);
        bottom_row->setContentsMargins(0, 0, 0, 0);
    }
    column->setContentsMargins(0, 0, 0, 0);
    central->setLayout(column);
    setCentralWidget(central);
}

QString CPriceChecker::resolve_barcode(QString bc, int* quantity, QSqlDatabase db)
{
    return lookup::resolve_barcode(bc, quantity, db, this);
}

void CPriceChecker::barcode_read(QString bc)
{
    if (bc == settings.exitbarcode) {
        QApplication::closeAllWindows();
        QCoreApplication::exit(0);
        return;
    }

    QSqlDatabase db;
    if (!open_connection(&db))
        return;

    int quantity = 0;
    bool lost = false;
    QString product_code = lookup::resolve_barcode(bc, &quantity, db, this, &lost);
    if (lost) {
        // The connection was dead at the first statement: the driver manager's pool handed back
        // one that the server had closed (a restart, an idle timeout). Nothing was read from it;
        // the scan starts again on a fresh connection, and a fault from here on is reported.
        db.close();
        if (!open_connection(&db))
            return;
        quantity = 0;
        product_code = resolve_barcode(bc, &quantity, db);
    }
    lookup::ProductValues values = lookup::default_values(settings);
    if (!product_code.isEmpty()
        && !lookup::query_product(product_code, quantity, settings, db, this, &values)) {
        db.close();
        return;
    }
    db.close();

    show_product(values);
    active_timer->setInterval(display_interval_ms(settings.timeout));
    active_timer->start();
}

bool CPriceChecker::open_connection(QSqlDatabase* db)
{
    // A fresh default connection per scan; the previous one is let go and replaced.
    *db = QSqlDatabase();
    *db = lookup::open_retail_database(QLatin1String(QSqlDatabase::defaultConnection), settings.connectstring);
    if (!db->isOpen()) {
        lookup::show_connection_error(this, *db);
        return false;
    }
    return true;
}

void CPriceChecker::show_product(const lookup::ProductValues& values)
{
    settings.name.text = values.name;
    settings.price.text = values.price;
    settings.remainder.text = values.saldo;
    show_field(&settings.name);
    show_field(&settings.price);
    show_field(&settings.remainder);
}

void CPriceChecker::show_field(FieldSettings* field)
{
    if (field->panel >= 0 && field->panel < panel_widgets.size())
        panel_widgets[field->panel]->show_value(field);
}

void CPriceChecker::clear_field(const FieldSettings& field)
{
    if (field.panel >= 0 && field.panel < panel_widgets.size())
        panel_widgets[field.panel]->clear_value();
}

void CPriceChecker::setapp(QApplication* app)
{
    this->app = app;
}

bool CPriceChecker::initialized()
{
    return init_flag;
}

void CPriceChecker::refresh()
{
    const int n = panel_widgets.size();
    for (int i = 0; i < n; ++i)
        panel_widgets[i]->refresh_content();
}

void CPriceChecker::activetimerevent()
{
    clear_field(settings.name);
    clear_field(settings.price);
    clear_field(settings.remainder);
}

void CPriceChecker::escape_pressed()
{
    QApplication::closeAllWindows();
    QCoreApplication::exit(0);
}
