/*
 * Checks a kiosk settings file, then draws the kiosk's own window off screen into PNG pictures and
 * reports what it found. run_preview switches to the offscreen platform, builds the application
 * and parses the command line. CPreview::run reads and checks the file, creates the output
 * directory and builds the kiosk window while a CBoxCloser is alive. draw saves the idle screen
 * and then one picture per scanned code, using scan, which opens the database at most once per
 * run. Every step appends to the shared findings list, and finish turns it into the printed
 * report, report.txt and the exit code.
 */
#include "preview.h"

#include "mediachecks.h"
#include "panelwidget.h"
#include "pricechecker.h"
#include "settingschecks.h"
#include "startup.h"
#include "statements.h"
#include "xmlhandler.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QSqlError>
#include <QTextStream>

namespace {

using preview_text::tr;

// How long the media service may take to load one video before the check gives up on it.
constexpr int video_timeout_ms = 10000;
// The largest side parse_screen_size accepts; the --size error message quotes the same number.
constexpr int largest_side = 16384;

// The name of the one database connection: open_database creates it, scan looks it up by name, and
// the destructor removes it.
const QString connection = QStringLiteral("zorvane-preview");

// Lets the window lay itself out and paint: posted events, for a short while.
void settle(int ms)
{
    // The do-while makes at least one pass even for 0 ms, and each pass may block for up to 20 ms,
    // so the wait can run past ms by about one pass.
    QElapsedTimer waited;
    waited.start();
    do {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    } while (waited.elapsed() < ms);
}

// For example, counted(1, "error", "errors") gives "1 error", and counted(0, ...) or counted(3,
// ...) take the plural: "0 errors", "3 errors".
QString counted(int n, const QString& one, const QString& many)
{
    return QString::number(n) + QLatin1Char(' ') + (n == 1 ? one : many);
}

// Only the severity, element and text are set; callers that point at a file add place themselves.
Finding error_finding(const QString& element, const QString& text)
{
    Finding finding;
    finding.severity = Finding::Error;
    finding.element = element;
    finding.text = text;
    return finding;
}

} // namespace

QSize parse_screen_size(const QString& text)
{
    // Each side is one to five digits, joined by x or X with nothing around them, so "1920x1080"
    // matches and "1920 x 1080" does not.
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,5})[xX]([0-9]{1,5})$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return QSize();
    const int width = match.captured(1).toInt();
    const int height = match.captured(2).toInt();
    // The pattern lets "20000x100" through, but its width of 20000 exceeds 16384, so the result is
    // an invalid QSize; "0x10" fails the lower bound the same way.
    if (width < 1 || height < 1 || width > largest_side || height > largest_side)
        return QSize();
    return QSize(width, height);
}

QString preview_usage()
{
    return tr("Usage: zorvane-preview SETTINGS.xml --out DIR [--size WIDTHxHEIGHT] [--scan CODE]...\n"
              "Checks a kiosk settings file and draws the kiosk's screen into DIR: idle.png, and\n"
              "scan-1.png, scan-2.png, ... for the codes scanned (looked up in the configured database,\n"
              "or shown with the default values when it cannot be reached). The screen is 1920x1080\n"
              "unless --size says otherwise. Relative content directories are taken from the working\n"
              "directory, as the kiosk takes them.\n"
              "Exit code: 0 nothing found, 1 warnings, 2 errors (the settings file cannot be read or\n"
              "parsed, a wrong command line, a picture that cannot be written).\n");
}

// Arguments may come in any order; the file and --out are only required once the loop ends.
bool parse_preview_arguments(const QStringList& arguments, PreviewOptions* options, QString* error)
{
    *options = PreviewOptions();
    for (int i = 0; i < arguments.size(); ++i) {
        const QString argument = arguments.at(i);
        // Help stops parsing at once: later arguments are not read, and the missing file or --out
        // checks are skipped.
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            options->help = true;
            return true;
        }
        QString option;
        QString value;
        bool has_value = false;
        // Both "--out DIR" and "--out=DIR" forms are accepted. The spaced form takes the next
        // argument whatever it is, so "--scan --x" scans the code "--x".
        for (const QString& name : {QStringLiteral("--out"), QStringLiteral("--size"), QStringLiteral("--scan")}) {
            if (argument == name) {
                option = name;
                if (i + 1 >= arguments.size()) {
                    *error = tr("%1 needs a value").arg(name);
                    return false;
                }
                value = arguments.at(++i);
                has_value = true;
            } else if (argument.startsWith(name + QLatin1Char('='))) {
                option = name;
                value = argument.mid(name.size() + 1);
                has_value = true;
            }
        }
        // An empty value can only come from "--out=" or from an empty next argument.
        if (has_value && option == QLatin1String("--out")) {
            if (value.isEmpty()) {
                *error = tr("--out needs a directory");
                return false;
            }
            options->out_dir = value;
        } else if (has_value && option == QLatin1String("--size")) {
            options->screen = parse_screen_size(value);
            if (!options->screen.isValid()) {
                *error = tr("--size '%1' is not WIDTHxHEIGHT (1 to %2 pixels a side)").arg(value, QString::number(largest_side));
                return false;
            }
        } else if (has_value && option == QLatin1String("--scan")) {
            if (value.isEmpty()) {
                *error = tr("--scan needs a code");
                return false;
            }
            // Repeated --scan options accumulate in order; later, each one's position numbers its
            // picture.
            options->scans.append(value);
        } else if (argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            *error = tr("unknown option '%1'").arg(argument);
            return false;
        } else if (!options->settings_file.isEmpty()) {
            *error = tr("one settings file only: '%1' and '%2'").arg(options->settings_file, argument);
            return false;
        } else {
            // A lone "-" does not count as an option and ends up here as the settings file name.
            options->settings_file = argument;
        }
    }
    if (options->settings_file.isEmpty()) {
        *error = tr("no settings file named");
        return false;
    }
    if (options->out_dir.isEmpty()) {
        *error = tr("--out DIR is missing");
        return false;
    }
    return true;
}

bool read_checked_settings(const QString& file, Settings* settings, SettingsSource* source, Findings* findings)
{
    QFile settings_file(file);
    // Text mode, as the kiosk opens it.
    if (!settings_file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        findings->append(
            error_finding(QString(), tr("the settings file cannot be read: %1").arg(settings_file.errorString())));
        return false;
    }
    // The handler fills *settings as it reads, and it records source lines and findings on the
    // side.
    CCheckingHandler handler(settings);
    QString error;
    // *source is copied from the handler whether or not the read succeeds, so a refusal can still
    // point at a line.
    const bool ok = read_settings(&settings_file, &handler, &error);
    *source = handler.source();
    if (ok) {
        *findings += handler.findings();
        return true;
    }
    // On failure the handler's other findings are dropped and exactly one refusal is added. It is
    // the handler's own parse error when it has one, otherwise the reader's error text.
    Finding refusal = handler.parse_error();
    if (!handler.has_parse_error())
        refusal = error_finding(QString(), tr("the kiosk refuses the settings file: %1").arg(error));
    findings->append(refusal);
    return false;
}

Findings all_checks(const Settings& settings, const SettingsSource& source, const QSize& screen)
{
    // The video check may wait up to video_timeout_ms for each video, so it is the slowest of the
    // four.
    Findings findings = preview_checks::check_settings(settings, source, screen);
    findings += preview_checks::check_content_directories(settings, source);
    findings += preview_checks::check_pictures(settings, source);
    findings += preview_checks::check_videos(settings, source, video_timeout_ms);
    return findings;
}

QString scan_report_line(const QString& code, const ScanOutcome& outcome, const Settings& settings,
                         const QString& picture)
{
    // What each kind of outcome says, in the order of ScanOutcome::Source.
    static const char* const sources[] = {
        QT_TRANSLATE_NOOP("CPreview", "from the database, product code %1"),
        QT_TRANSLATE_NOOP("CPreview", "not recognized: the default values"),
        QT_TRANSLATE_NOOP("CPreview", "the database cannot be reached: the default values"),
        QT_TRANSLATE_NOOP("CPreview", "the product query failed: the kiosk keeps its previous display"),
        QT_TRANSLATE_NOOP("CPreview", "the exit barcode: the kiosk would end here"),
    };
    // The table is indexed by outcome.source, so a new Source value without its text here stops
    // the build.
    static_assert(sizeof(sources) / sizeof(sources[0]) == ScanOutcome::ExitBarcode + 1, "a text per outcome");
    // QT_TRANSLATE_NOOP only marks the texts for translation; tr translates them here, when the
    // line is built.
    QString source = tr(sources[outcome.source]);
    if (outcome.source == ScanOutcome::Database) {
        source = source.arg(outcome.product_code);
        // A quantity of 0 means the code carried none; any other value is appended as formatted by
        // lookup::quantity_text.
        if (outcome.quantity != 0)
            source += tr(", quantity %1").arg(lookup::quantity_text(outcome.quantity));
    }

    QString line = tr("scan %1: %2").arg(code, source);
    // A kept display or an exit barcode shows no new values, so for these the line ends after the
    // source text.
    if (outcome.source != ScanOutcome::KeptDisplay && outcome.source != ScanOutcome::ExitBarcode) {
        const struct
        {
            QString word;
            const FieldSettings* field;
            QString value;
        } fields[] = {
            {QStringLiteral("name"), &settings.name, outcome.values.name},
            {QStringLiteral("price"), &settings.price, outcome.values.price},
            {QStringLiteral("remainder"), &settings.remainder, outcome.values.saldo},
        };
        QStringList shown;
        for (const auto& f : fields) {
            // A field whose panel number is not one of the settings' panels is reported as "not
            // shown" rather than by its number.
            const QString where = settings.has_panel(f.field->panel) ? tr("panel %1").arg(f.field->panel)
                                                                      : tr("not shown");
            shown.append(QStringLiteral("%1 \"%2\" (%3)").arg(f.word, f.value, where));
        }
        line += QStringLiteral(": ") + shown.join(QStringLiteral(", "));
    }
    if (!picture.isEmpty())
        line += QStringLiteral(" -> ") + picture;
    return line;
}

QImage screen_picture(QWidget* window, const QSize& screen)
{
    // The image is always the screen's size and starts black, so parts the window does not cover
    // stay black and anything past the screen edge is clipped.
    QImage image(screen, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.drawPixmap(0, 0, window->grab());
    painter.end();
    return image;
}

CPreview::CPreview(const PreviewOptions& options, QApplication* app)
    : options(options)
    , app(app)
{
}

CPreview::~CPreview()
{
    // A run that ended before any scan never creates the connection. The temporary handle from
    // database() is gone before removeDatabase runs, because Qt expects no live copies of a
    // connection it removes.
    if (QSqlDatabase::contains(connection)) {
        QSqlDatabase::database(connection, false).close();
        QSqlDatabase::removeDatabase(connection);
    }
}

int CPreview::run()
{
    // When the file cannot be read or parsed, no window is built and no picture is drawn; the
    // report holds only that finding.
    if (!read_checked_settings(options.settings_file, &settings, &source, &findings))
        return finish();

    findings += all_checks(settings, source, options.screen);

    // mkpath also succeeds when the directory already exists.
    if (!QDir().mkpath(options.out_dir)) {
        Finding failed = error_finding(QString(), tr("the output directory cannot be made"));
        failed.place = options.out_dir;
        findings.append(failed);
        return finish();
    }

    // No box of the kiosk's may wait for a click here.
    CBoxCloser closer;
    // The window reads the settings file itself rather than using the record checked above. The
    // closer is declared first, so it already exists while the window is being built and is
    // destroyed after it.
    CPriceChecker window(options.settings_file, nullptr, app);
    if (!window.initialized()) {
        // The file changed since it was checked.
        for (const CBoxCloser::Box& box : closer.boxes())
            findings.append(error_finding(QString(), tr("the kiosk refuses the settings file: %1").arg(box.text)));
        return finish();
    }
    draw(&window, &closer);
    return finish();
}

void CPreview::draw(CPriceChecker* window, CBoxCloser* closer)
{
    // The kiosk asks to be maximised: its window takes the whole screen.
    window->resize(options.screen);
    // The window is shown and refreshed, and then events run for 150 ms so the first grab sees a
    // laid-out, painted screen.
    window->show();
    window->refresh();
    settle(150);

    QString path;
    // A picture that cannot be saved ends all drawing; save has already added its finding, and the
    // remaining scans are not drawn.
    if (!save(screen_picture(window, options.screen), QStringLiteral("idle.png"), &path))
        return;
    pictures.append(tr("idle screen: %1").arg(path));

    // Pictures are numbered by the scan's position. For scans A, EXIT, B, where EXIT is the exit
    // barcode, the files are scan-1.png and scan-3.png.
    for (int i = 0; i < options.scans.size(); ++i) {
        const QString& code = options.scans.at(i);
        const ScanOutcome outcome = scan(code, window, closer);
        if (outcome.source == ScanOutcome::ExitBarcode) {
            pictures.append(scan_report_line(code, outcome, window->current_settings(), QString()));
            continue;
        }

        // For a kept display the picture is taken without show_product, so it shows whatever was
        // already on screen.
        const bool shown = outcome.source != ScanOutcome::KeptDisplay;
        if (shown)
            window->show_product(outcome.values);
        settle(100);
        if (!save(screen_picture(window, options.screen), QStringLiteral("scan-%1.png").arg(i + 1), &path))
            return;
        pictures.append(scan_report_line(code, outcome, window->current_settings(), path));
        if (shown) {
            // The display time is over: the panels show their own content again.
            window->activetimerevent();
            settle(50);
        }
    }
}

ScanOutcome CPreview::scan(const QString& code, CPriceChecker* window, CBoxCloser* closer)
{
    const Settings& current = window->current_settings();
    ScanOutcome outcome;
    // The exit barcode is compared exactly and case-sensitively, before any database work.
    if (code == current.exitbarcode) {
        outcome.source = ScanOutcome::ExitBarcode;
        return outcome;
    }
    // A failed open is remembered, so every later scan gets the default values without trying
    // again.
    if (!open_database()) {
        outcome.source = ScanOutcome::NoDatabase;
        outcome.values = lookup::default_values(current);
        return outcome;
    }

    // The kiosk's own steps; a failing statement opens its box, which the closer records.
    const int first_box = closer->boxes().size();
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    // An empty product code means the barcode resolved to nothing; quantity is filled through the
    // pointer.
    outcome.product_code = lookup::resolve_barcode(code, &outcome.quantity, db, window);
    if (outcome.product_code.isEmpty()) {
        outcome.source = ScanOutcome::NotRecognized;
        outcome.values = lookup::default_values(current);
    } else if (lookup::query_product(outcome.product_code, outcome.quantity, current, db, window, &outcome.values)) {
        outcome.source = ScanOutcome::Database;
    } else {
        outcome.source = ScanOutcome::KeptDisplay;
    }
    // Boxes are reported for every outcome, including a successful query.
    add_box_findings(code, closer, first_box);
    return outcome;
}

void CPreview::add_box_findings(const QString& code, CBoxCloser* closer, int first_box)
{
    const QVector<CBoxCloser::Box>& boxes = closer->boxes();
    for (int i = first_box; i < boxes.size(); ++i) {
        Finding finding;
        finding.element = tr("scan %1").arg(code);
        // simplified() folds a box's multi-line text into one report line.
        finding.text = tr("the kiosk shows the box \"%1\": %2")
                           .arg(boxes.at(i).title, boxes.at(i).text.simplified());
        findings.append(finding);
    }
}

bool CPreview::open_database()
{
    // The outcome of the first attempt is kept for the rest of the run, whether it succeeded or
    // not.
    if (database_tried)
        return database_open;
    database_tried = true;

    // Opened as the kiosk opens it, with its login timeout.
    const QSqlDatabase db = lookup::open_retail_database(connection, settings.connectstring);
    database_open = db.isOpen();
    if (!database_open) {
        const QSqlError error = db.lastError();
        QString reason = error.driverText();
        // The reason reads "driver text: database text", or just the driver text when the database
        // adds nothing.
        if (!error.databaseText().isEmpty())
            reason += QStringLiteral(": ") + error.databaseText();
        Finding finding;
        finding.line = source.connectstring_line;
        finding.element = QStringLiteral("<connectstring>");
        finding.text = tr("the database cannot be reached (%1): the scans show the fields' default values")
                           .arg(reason.simplified());
        findings.append(finding);
    }
    return database_open;
}

bool CPreview::save(const QImage& image, const QString& name, QString* path)
{
    *path = QDir(options.out_dir).filePath(name);
    if (image.save(*path, "PNG"))
        return true;
    Finding failed = error_finding(QString(), tr("the picture cannot be written"));
    failed.place = *path;
    findings.append(failed);
    return false;
}

int CPreview::finish()
{
    // Cleared first, so report() holds only the output of the latest finish.
    lines.clear();
    // Findings are listed by line, then the picture lines in drawing order, then the summary.
    const Findings sorted = sorted_by_line(findings);
    for (const Finding& finding : sorted)
        lines.append(format_finding(options.settings_file, finding));
    lines += pictures;
    lines.append(tr("summary: %1, %2")
                     .arg(counted(count_of(findings, Finding::Error), tr("error"), tr("errors")),
                          counted(count_of(findings, Finding::Warning), tr("warning"), tr("warnings"))));

    QTextStream out(stdout);
    out.setCodec("UTF-8");
    for (const QString& line : qAsConst(lines))
        out << line << '\n';
    out.flush();

    // report.txt is written only when the directory exists, which is not the case after a read
    // failure unless it already existed.
    if (QFileInfo(options.out_dir).isDir()) {
        QFile report(QDir(options.out_dir).filePath(QStringLiteral("report.txt")));
        if (report.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
            report.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    }
    return exit_code_for(findings);
}

int run_preview(int argc, char** argv)
{
    // Drawn off screen unless the caller chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);

    // Qt has taken out its own options from argv by now; names are read as the kiosk reads them.
    PreviewOptions options;
    QString error;
    if (!parse_preview_arguments(program_arguments(argc, argv), &options, &error)) {
        QTextStream err(stderr);
        // A command line mistake prints the reason and the usage text to standard error and exits
        // with 2.
        err << "zorvane-preview: " << error << '\n' << preview_usage();
        return 2;
    }
    if (options.help) {
        QTextStream(stdout) << preview_usage();
        return 0;
    }
    CPreview preview(options, &application);
    return preview.run();
}
