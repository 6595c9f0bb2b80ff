#include "pricechecker.h"

#include "barcoder.h"
#include "odbcpool.h"
#include "panelwidget.h"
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
    reader = barcoder;
    connect(barcoder, SIGNAL(barcode_read(QString)), this, SLOT(barcode_read(QString)));
    connect(barcoder, SIGNAL(escape_pressed()), this, SLOT(escape_pressed()));

    active_timer = new QTimer(this);
    // One product display is cleared once; a new scan restarts the countdown.
    active_timer->setSingleShot(true);
    connect(active_timer, SIGNAL(timeout()), this, SLOT(activetimerevent()));

    // Lookups still waiting for the database and the newest scan's; a scan beyond them is refused
    // at once with a box until one of them returns.
    runner = new lookup::CLookupRunner(lookup::max_running_lookups, this);
    connect(runner, &lookup::CLookupRunner::finished, this, &CPriceChecker::lookup_finished);
    deadline_timer = new QTimer(this);
    deadline_timer->setSingleShot(true);
    // A coarse timer may fire 5 % early; the deadline is a promise to the database, too.
    deadline_timer->setTimerType(Qt::PreciseTimer);
    connect(deadline_timer, &QTimer::timeout, this, &CPriceChecker::deadline_passed);
    present_timer = new QTimer(this);
    present_timer->setSingleShot(true);
    present_timer->setInterval(10);
    connect(present_timer, &QTimer::timeout, this, &CPriceChecker::present_pending);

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

    // The newest scan wins: a lookup still running for an earlier scan is left to end on its own
    // thread, and its outcome is dropped when it comes.
    const quint64 id = ++lookup_serial;
    has_pending = false;
    if (!runner->start(id, bc, settings)) {
        current_lookup = 0;
        deadline_timer->stop();
        show_lookup_box({tr("SQL Error"), tr("The database has not answered the last %1 scans: this scan is not sent.")
                                              .arg(runner->max_running())});
        emit lookup_ended(bc);
        return;
    }
    current_lookup = id;
    current_code = bc;
    deadline_timer->start(lookup::deadline_ms(settings.querytimeout));
}

void CPriceChecker::lookup_finished(quint64 id, const lookup::ScanOutcome& outcome)
{
    // An answer after the deadline, or for a scan that a later one replaced, is never shown.
    if (id != current_lookup)
        return;
    current_lookup = 0;
    deadline_timer->stop();
    present(outcome);
}

void CPriceChecker::deadline_passed()
{
    if (current_lookup == 0)
        return;
    // The lookup goes on waiting on its own thread; whatever it brings is dropped from now on.
    current_lookup = 0;
    lookup::ScanOutcome overdue;
    overdue.failure = {tr("SQL Error"), tr("The database did not answer within %1 seconds.")
                                            .arg(lookup::deadline_ms(settings.querytimeout) / 1000)};
    present(overdue);
}

void CPriceChecker::present(const lookup::ScanOutcome& outcome)
{
    pending = outcome;
    has_pending = true;
    present_pending();
}

void CPriceChecker::present_pending()
{
    if (!has_pending)
        return;
    // A burst being typed is read whole first: a box now would take its remaining keys, and a
    // scan coming out of it replaces this one.
    if (reader && reader->holding()) {
        present_timer->start();
        return;
    }
    has_pending = false;
    const QString bc = current_code;
    show_lookup_box(pending.failure);
    if (pending.show) {
        show_product(pending.values);
        active_timer->setInterval(display_interval_ms(settings.timeout));
        active_timer->start();
    }
    emit lookup_ended(bc);
}

void CPriceChecker::show_lookup_box(const lookup::Failure& failure)
{
    if (!failure.failed())
        return;
    const bool capturing = reader && reader->capturing();
    if (reader)
        reader->set_capturing(false);
    lookup::show_failure(this, failure);
    if (reader)
        reader->set_capturing(capturing);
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
