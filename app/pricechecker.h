#pragma once

#include "productlookup.h"
#include "settings.h"

#include <QMainWindow>
#include <QSqlDatabase>
#include <QVector>

class QApplication;
class QTimer;
class CPanelWidget;

// The kiosk's only window: loads the settings, builds the screen of panels, receives the barcode
// reader's signals and shows a scanned product's values until the display timer fires.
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

public slots:
    void barcode_read(QString bc);
    void setapp(QApplication* app);
    bool initialized();
    void refresh();
    void activetimerevent();
    void escape_pressed();

private:
    bool load_settings(const QString& file);
    // Opens the scan's connection; shows the connection error box and returns false when it fails.
    bool open_connection(QSqlDatabase* db);
    void build_panels();
    void show_field(FieldSettings* field);
    void clear_field(const FieldSettings& field);

    QApplication* app;
    Settings settings;
    bool init_flag = false;
    QTimer* active_timer = nullptr;
    QVector<CPanelWidget*> panel_widgets;
};
