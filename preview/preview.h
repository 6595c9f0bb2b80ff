#pragma once

#include "boxcloser.h"
#include "checkinghandler.h"
#include "finding.h"
#include "productlookup.h"
#include "settings.h"

#include <QImage>
#include <QSize>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

class QApplication;
class QWidget;
class CPriceChecker;

// The command line of zorvane-preview.
struct PreviewOptions
{
    QString settings_file;
    QString out_dir;
    QSize screen = QSize(1920, 1080);
    QStringList scans;
    bool help = false;
};

// Reads the arguments that follow the program name. False, with the reason, on a mistake.
bool parse_preview_arguments(const QStringList& arguments, PreviewOptions* options, QString* error);

// "WIDTHxHEIGHT" with sides from 1 to 16384; an invalid size for anything else.
QSize parse_screen_size(const QString& text);

QString preview_usage();

// Reads a settings file as the kiosk does (text mode, the kiosk's handler), watched by the checking
// handler. False when the kiosk would refuse the file; *findings then ends with the error.
bool read_checked_settings(const QString& file, Settings* settings, SettingsSource* source, Findings* findings);

// Every check of a read settings file for a screen of the given size: those of the record, of the
// content directories, of the pictures and of the videos.
Findings all_checks(const Settings& settings, const SettingsSource& source, const QSize& screen);

// What a scan puts on the screen.
struct ScanOutcome
{
    enum Source {
        Database,      // the product's values from the database
        NotRecognized, // the code resolves to no product: the default values
        NoDatabase,    // the database cannot be reached: the default values
        KeptDisplay,   // the product query failed: the kiosk keeps its previous display
        ExitBarcode,   // the kiosk would end
    };
    Source source = NotRecognized;
    lookup::ProductValues values;
    QString product_code;
    int quantity = 0;
};

// The report line of a scan; `picture` is the file it was drawn to (empty for none).
QString scan_report_line(const QString& code, const ScanOutcome& outcome, const Settings& settings,
                         const QString& picture);

// What a screen of the given size shows of a window at its top left corner: the window's
// picture, cut to the screen, black where the window does not reach.
QImage screen_picture(QWidget* window, const QSize& screen);

// One run of the tool: checks the settings file, draws the idle screen and each scan, and writes
// the report to standard output (and report.txt in the output directory).
class CPreview
{
public:
    CPreview(const PreviewOptions& options, QApplication* app);
    ~CPreview();

    // Returns the exit code: 0 nothing found, 1 warnings only, 2 errors.
    int run();

    const QStringList& report() const { return lines; }

private:
    void draw(CPriceChecker* window, CBoxCloser* closer);
    ScanOutcome scan(const QString& code, CPriceChecker* window, CBoxCloser* closer);
    bool open_database();
    void add_box_findings(const QString& code, CBoxCloser* closer, int first_box);
    bool save(const QImage& image, const QString& name, QString* path);
    int finish();

    PreviewOptions options;
    QApplication* app;
    Settings settings;
    SettingsSource source;
    Findings findings;
    QStringList pictures; // report lines of the files drawn
    QStringList lines;
    bool database_tried = false;
    bool database_open = false;
    QString connection_name;
};

// The tool's entry: the application object, the command line and one run.
int run_preview(int argc, char** argv);
