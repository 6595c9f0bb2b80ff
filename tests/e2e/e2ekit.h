#pragma once

// Tools of the end-to-end tests: a virtual X display of the test's own, the real kiosk
// process on it, the scanner played by xdotool, screenshots read back as images, the
// database stand-in's statement log, and settings files written from plain records.

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

// QVERIFY2 builds its message whether the check holds or not; the messages of these tests take
// a screenshot and keep the working directory, so they are built only when the check fails.
#define E2E_VERIFY(condition, message)                                                                       \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            QFAIL(qPrintable(QStringLiteral("'" #condition "' returned FALSE. ") + (message)));              \
    } while (false)

namespace e2e {

// A child process that is killed when the test process dies, whatever way it dies, so that
// no Xvfb or kiosk outlives a crashed or timed-out test.
class ChildProcess : public QProcess
{
public:
    using QProcess::QProcess;
    ~ChildProcess() override;

    // Ends the process if it still runs: SIGTERM, then SIGKILL after `grace_ms`.
    void stop(int grace_ms = 2000);

protected:
    void setupChildProcess() override;
};

struct ToolResult
{
    bool finished = false; // false: did not start, or timed out and was killed
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
    bool ok() const { return finished && exit_code == 0; }
};

// Runs a command line tool to its end (killed after `timeout_ms`).
ToolResult run_tool(
    const QString& program, const QStringList& args, const QProcessEnvironment& env, int timeout_ms = 20000);

// Polls `condition` (processing events in between) until it holds or `timeout_ms` pass.
bool wait_until(const std::function<bool()>& condition, int timeout_ms, int step_ms = 100);

// An Xvfb server on a free display number that Xvfb picks itself (-displayfd), with an
// 800 x 600 screen (or another size) at 100 dpi: the resolution of the offscreen platform on
// which the tests draw their reference labels, so that fonts come out the same size.
// Stopped when destroyed.
class VirtualDisplay
{
public:
    static constexpr int width = 800;
    static constexpr int height = 600;

    explicit VirtualDisplay(const QSize& size = QSize(width, height))
        : size(size)
    {
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    ~VirtualDisplay();

    bool start(QString* error);
    void stop();
    QString name() const { return QStringLiteral(":%1").arg(number); }

    // The test's environment with DISPLAY set to this display.
    QProcessEnvironment environment() const;

    ToolResult xdotool(const QStringList& args, int timeout_ms = 20000) const;
    ToolResult setxkbmap(const QStringList& args) const;

    // The whole screen as ImageMagick's import reads it back; a null image on failure.
    QImage screenshot() const;

    // Ids of the mapped windows whose name (title) is exactly `title`.
    QStringList windows_named(const QString& title) const;
    // Names of all mapped windows that have a non-empty name.
    QStringList visible_window_names() const;
    // Waits until a mapped window is named exactly `title`; returns its id or an empty text.
    QString wait_for_window(const QString& title, int timeout_ms) const;

    // A scanner's burst: the characters typed with `delay_ms` between key presses, then
    // Return, as a keyboard-wedge scanner sends a code.
    bool scan(const QString& code, int delay_ms = 5) const;
    // Key presses by xdotool key names, `delay_ms` apart, in one xdotool call.
    bool keys(const QStringList& names, int delay_ms = 5) const;

private:
    QSize size;
    ChildProcess xvfb;
    int number = -1;
};

// Answers a message box as the person at the kiosk does: waits up to `timeout_ms` for a window
// titled `title`, gives it the focus, presses Return and waits until it has gone. False when
// no such box came or it stays. `on_screen`, when given, gets the names of the windows shown
// beside the box when it came.
bool answer_box(const VirtualDisplay& display, const QString& title, int timeout_ms, QStringList* on_screen = nullptr);

// The real kiosk executable, started in a working directory on a virtual display with the
// xcb platform plugin. Killed when destroyed if it still runs; its output goes to a file of
// the working directory for the failure report.
class Kiosk
{
public:
    Kiosk(const VirtualDisplay& display, const QString& working_dir);
    Kiosk(const Kiosk&) = delete;
    Kiosk& operator=(const Kiosk&) = delete;
    ~Kiosk();

    // Path of the executable under test (ZRVN_KIOSK); empty when not set.
    static QString executable();

    bool start(const QStringList& args, QString* error);
    bool running() const;
    // Waits for the process to end; false when it still runs after `timeout_ms`.
    bool wait_finished(int timeout_ms);
    // The exit code as the shell sees it (0..255); -1 when it has not ended normally.
    int exit_status() const;
    // The end of the kiosk's own output (stdout and stderr), for failure messages.
    QString output() const;
    void kill();

private:
    const VirtualDisplay& display;
    QString dir;
    ChildProcess process;
};

// --- Screen checks ---------------------------------------------------------------------

// The share of the pixels of `rect` whose colour lies within `tolerance` (per channel) of
// `colour`.
double colour_share(const QImage& image, const QRect& rect, const QColor& colour, int tolerance = 6);

// The number of pixels of `rect` in `image` that differ from the same pixels of `reference`
// (whose size is the rect's size) by more than `threshold` in any channel; every pixel of
// the rect when the sizes do not fit.
qint64 differing_pixels(const QImage& image, const QRect& rect, const QImage& reference, int threshold = 64);

// The same over the same rect of two whole screenshots.
qint64 differing_pixels_between(const QImage& a, const QImage& b, const QRect& rect, int threshold = 64);

// Qt draws a label the same way in the kiosk on the virtual display and in the test process
// (same fonts, same resolution), pixel for pixel; one letter or digit of another text
// differs in a hundred pixels or more. This many stray pixels are tolerated.
constexpr qint64 stray_pixels = 20;

// The look of a text or value label: colours and font as the settings file gives them.
struct Look
{
    QString background;
    QString foreground;
    QString fontname = QStringLiteral("DejaVu Sans");
    int fontsize = 0;
    bool bold = false;
};

// How a label of the kiosk shows `text` with `look` at `size` (centred, word-wrapped, in the
// colours of `look`), drawn by Qt in this process; the reference that the screen is compared
// with to prove which text a panel shows.
QImage render_label(const QString& text, const Look& look, const QSize& size);

// Saves the screenshot next to the test's working files, for a failure report.
QString keep_screenshot(const QImage& image, const QString& dir, const QString& name);

// --- The database stand-in's statement log -----------------------------------------------

// Statements that reached the server after the last mark(), in order.
class StatementLog
{
public:
    explicit StatementLog(const QString& path = QString());
    void set_path(const QString& path) { log_path = path; }
    bool exists() const;
    void mark();
    QStringList statements_since_mark() const;
    // Statements since the mark that contain `needle`.
    QStringList matching(const QString& needle) const;

private:
    QString log_path;
    qint64 offset = 0;
};

// --- Settings files -----------------------------------------------------------------------

struct PanelEntry
{
    QString type; // "content" type attribute: "picture", "video" or empty for a text panel
    QString text; // text of a text panel
    QString path; // content directory
    QString filename; // name filter
    int slide_ms = 0; // picture interval
    Look look;
    QSize size;
};

struct FieldEntry
{
    int panel = -1;
    QString expression;
    QString defaultvalue;
    Look look;
};

struct SettingsFile
{
    bool vertical = false;
    QVector<PanelEntry> panels;
    FieldEntry name, price, remainder;
    int timeout = 0;
    QString connectstring;
    QString exitbarcode;

    QByteArray xml() const;
};

bool write_file(const QString& path, const QByteArray& content);
QByteArray read_file(const QString& path);

// A picture of `size` in vertical bands of the given colours, saved as PNG.
bool write_banded_picture(const QString& path, const QSize& size, const QVector<QColor>& bands);

// Where the project's sources are (ZRVN_SOURCE_DIR).
QString source_dir();

// The three PostgreSQL field expressions of the stand-in (name, price, remainder), from
// retaildb/expressions.txt; empty when the file is missing.
QStringList postgres_expressions();

} // namespace e2e
