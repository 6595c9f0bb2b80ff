#pragma once

#include "scanlookup.h"
#include "settings.h"

#include <QMainWindow>
#include <QPointer>
#include <QSqlDatabase>
#include <QVector>

class QApplication;
class QTimer;
class CBarcoder;
class CPanelWidget;

// The kiosk's only window: loads the settings, builds the screen of panels, receives the barcode
// reader's signals and shows a scanned product's values until the display timer fires. A scan's
// database work runs on a thread of its own (lookup::CLookupRunner) under a deadline, so the
// screen goes on while the database is slow or gone.
class CPriceChecker : public QMainWindow
{
    Q_OBJECT

public:
    CPriceChecker(const QString& file, QWidget* parent, QApplication* app);
    ~CPriceChecker() override;

    // Resolves a scan to a product code and quantity on an open connection.
    QString resolve_barcode(QString bc, int* quantity, QSqlDatabase db);

    // Stores a product's values as the three fields' texts and shows each on its panel, in the
    // order name, price, remainder: a later field on the same panel covers an earlier one.
    void show_product(const lookup::ProductValues& values);

    // Read access for the start-up and for tests.
    const Settings& current_settings() const { return settings; }
    const QVector<CPanelWidget*>& panels() const { return panel_widgets; }
    QTimer* display_timer() const { return active_timer; }
    bool lookup_running() const { return current_lookup != 0; }
    const lookup::CLookupRunner* lookups() const { return runner; }

signals:
    // A scan's lookup has ended on the screen: its values are shown, or its box (a failure, the
    // deadline) has been closed. A scan replaced by a later one before its end never ends.
    void lookup_ended(const QString& bc);

public slots:
    void barcode_read(QString bc);
    void setapp(QApplication* app);
    bool initialized();
    void refresh();
    void activetimerevent();
    void escape_pressed();

private slots:
    void lookup_finished(quint64 id, const lookup::ScanOutcome& outcome);
    void deadline_passed();
    void present_pending();

private:
    bool load_settings(const QString& file);
    void build_panels();
    // Shows a scan's outcome (an answer, or the deadline's box) once no burst is being typed.
    void present(const lookup::ScanOutcome& outcome);
    // Shows a box of the lookup; the barcode reader captures nothing while it shows.
    void show_lookup_box(const lookup::Failure& failure);
    void show_field(FieldSettings* field);
    void clear_field(const FieldSettings& field);

    QApplication* app;
    Settings settings;
    bool init_flag = false;
    QTimer* active_timer = nullptr;
    QVector<CPanelWidget*> panel_widgets;

    QPointer<CBarcoder> reader;
    lookup::CLookupRunner* runner = nullptr;
    QTimer* deadline_timer = nullptr;
    quint64 lookup_serial = 0;
    quint64 current_lookup = 0;  // the lookup whose outcome is wanted; 0: none
    QString current_code;
    lookup::ScanOutcome pending; // the outcome of current_code, waiting for a burst to end
    bool has_pending = false;
    QTimer* present_timer = nullptr;
};
