#pragma once

// Tools of the end-to-end tests: a virtual display of the test's own (X11 or Wayland), the real
// kiosk process on it, the scanner played by the platform's key tools, screenshots read back as
// images, the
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

#include "keyclock.h"

#include <functional>
#include <memory>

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

// This machine's monotonic clock (CLOCK_MONOTONIC) in milliseconds: the clock of the virtual
// keyboard's reports.
double monotonic_ms();

// Polls `condition` (processing events in between) until it holds or `timeout_ms` pass.
bool wait_until(const std::function<bool()>& condition, int timeout_ms, int step_ms = 100);

// The window system the end-to-end tests run the kiosk on.
enum class Platform {
    X11, // an Xvfb server; keys by xdotool, screenshots by ImageMagick's import
    Wayland, // a headless sway; keys by the tests' own virtual keyboard, screenshots by grim
};

// The platform chosen by ZRVN_E2E_PLATFORM ("x11", the default, or "wayland").
Platform platform_under_test();
QString platform_name(Platform platform);

// One platform's display with everything the tests do on it. The platforms differ in how a
// display is started, typed into and read back; the tests see only this interface.
class Session
{
public:
    virtual ~Session() = default;

    virtual bool start(const QSize& size, QString* error) = 0;
    virtual void stop() = 0;
    // What names the display to its clients: ":N" on X11, the socket's path on Wayland.
    virtual QString name() const = 0;
    // The test's environment for a client of this display (tools and the kiosk alike).
    virtual QProcessEnvironment environment() const = 0;
    // The Qt platform plugin that the kiosk uses here.
    virtual QString qt_platform() const = 0;

    virtual QImage screenshot() const = 0;
    // Ids of the visible top-level windows titled exactly `title`.
    virtual QStringList windows_named(const QString& title) const = 0;
    // Titles of the visible top-level windows that have one.
    virtual QStringList visible_window_names() const = 0;
    // Makes sure that window `id` has the keyboard focus for the next key presses: given by the
    // test where no window manager gives it (X11), waited for where the compositor must have
    // given it by itself (Wayland). False when the window does not have it.
    virtual bool focus_window(const QString& id) const = 0;

    // A scanner's burst: the characters typed `delay_ms` apart, then Return. `input_gap_ms`
    // gets the longest time between two of the presses as measured outside the kiosk, or -1
    // when the platform's tools cannot tell.
    virtual bool scan(const QString& code, int delay_ms, double* input_gap_ms) const = 0;
    // Key presses by keysym names ("5", "Return", "Escape", "shift+w"), `delay_ms` apart.
    virtual bool keys(const QStringList& names, int delay_ms) const = 0;
    // The same keys typed while the keyboard has the layout `layout` ("us", "ru"): each name
    // is pressed on the physical key that gives it under that layout. Also a burst.
    virtual bool keys_in_layout(const QString& layout, const QStringList& names, int delay_ms,
        double* input_gap_ms, QString* error) const = 0;
    // The presses of the last scan or keys_in_layout as the typing tool sent them, on its own
    // clock, where it reports them (Wayland's virtual keyboard); empty elsewhere.
    virtual QVector<KeyStamp> last_presses() const { return {}; }
};

// The display of a test on the platform under test (or one named), with an 800 x 600 screen
// (or another size) at 100 dpi: the resolution of the offscreen platform on which the tests
// draw their reference labels, so that fonts come out the same size. Stopped when destroyed.
class VirtualDisplay
{
public:
    static constexpr int width = 800;
    static constexpr int height = 600;

    explicit VirtualDisplay(const QSize& size = QSize(width, height), Platform platform = platform_under_test());
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    ~VirtualDisplay();

    Platform platform() const { return kind; }
    bool start(QString* error);
    void stop();
    QString name() const;

    // The test's environment with this display set for its clients.
    QProcessEnvironment environment() const;
    // The same with the Qt platform plugin of this display, for the kiosk.
    QProcessEnvironment kiosk_environment() const;

    // X11 only: the X tools on this display (fail on another platform).
    ToolResult xdotool(const QStringList& args, int timeout_ms = 20000) const;
    ToolResult setxkbmap(const QStringList& args) const;

    // The whole screen; a null image on failure.
    QImage screenshot() const;

    // Ids of the visible windows whose name (title) is exactly `title`.
    QStringList windows_named(const QString& title) const;
    // Names of all visible windows that have a non-empty name.
    QStringList visible_window_names() const;
    // Waits until a visible window is named exactly `title`; returns its id or an empty text.
    QString wait_for_window(const QString& title, int timeout_ms) const;
    // See Session::focus_window.
    bool focus_window(const QString& id) const;

    // A scanner's burst: the characters typed with `delay_ms` between key presses, then
    // Return, as a keyboard-wedge scanner sends a code.
    bool scan(const QString& code, int delay_ms = 5) const;
    // Key presses by keysym names, `delay_ms` apart.
    bool keys(const QStringList& names, int delay_ms = 5) const;
    // Key presses under the keyboard layout `layout`; see Session::keys_in_layout.
    bool keys_in_layout(const QString& layout, const QStringList& names, int delay_ms = 5,
        QString* error = nullptr) const;
    // The longest time between two presses of the last scan or keys_in_layout, measured
    // outside the kiosk (by the tool that typed them); -1 when it could not be measured.
    double last_input_gap() const { return input_gap; }
    // Whether the keys of the last burst may have left the typing tool further apart than
    // `interval_ms`: true when its measured gap says so or when nothing was measured.
    bool input_may_have_paused(int interval_ms) const { return input_gap < 0 || input_gap > interval_ms; }
    // How many scans and keys_in_layout bursts were typed, and the presses of the last one as
    // the typing tool sent them (see Session::last_presses).
    int bursts_typed() const { return typed; }
    QVector<KeyStamp> last_presses() const { return session->last_presses(); }
    // When the Return of the last burst left the typing tool, in monotonic_ms(); -1 when the
    // tool does not tell.
    double last_return_sent_ms() const;

private:
    QSize size;
    Platform kind;
    std::unique_ptr<Session> session;
    mutable double input_gap = -1;
    mutable int typed = 0;
};

// Answers a message box as the person at the kiosk does: waits up to `timeout_ms` for a window
// titled `title`, gives it the focus, presses Return and waits until it has gone. False when
// no such box came or it stays. `on_screen`, when given, gets the names of the windows shown
// beside the box when it came.
bool answer_box(const VirtualDisplay& display, const QString& title, int timeout_ms, QStringList* on_screen = nullptr);


// The key presses of the bursts a test types, as measured outside the kiosk: on X11 the X
// server's own record of them (KeyClock), on Wayland the clock of the virtual keyboard that
// sent them. The tests judge a burst that came apart by them (judge_burst).
class KeyRecord
{
public:
    // False when the record cannot be kept (X11: no RECORD extension).
    bool start(const VirtualDisplay& display);
    // A mark before typing a burst.
    int count() const;
    // The same mark, which also starts a new window for the machine's stalls.
    int mark();
    // Whether a burst that came apart may be typed again, for a cause measured outside the kiosk:
    // its keys paused longer than the reader's interval at their source; or, on Wayland, where no
    // bystander client can watch the compositor deliver them, the machine stalled for longer than
    // the slack between the burst's longest pause and the interval since the mark. `cause` gets
    // what was measured either way.
    bool may_type_again(const QVector<KeyStamp>& burst, int interval_ms, QString* cause) const;
    // The presses since the mark `first`, up to the Return that ends a scan.
    QVector<KeyStamp> burst(int first, int timeout_ms = 5000) const;
    // Where the times come from, for messages.
    QString source() const;

private:
    const VirtualDisplay* display = nullptr;
    KeyClock clock;
    MachineStalls stalls;
};

// The headless Wayland compositor of a test, run as the unprivileged test user (compositors
// refuse root): sway with its virtual keyboard and screen capture, or cage with one program.
class Compositor
{
public:
    Compositor();
    ~Compositor();
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    // The unprivileged user the compositor runs as when the tests run as root
    // (ZRVN_E2E_USER, made by scripts/setup); empty when they do not run as root.
    static QString test_user();

    // Starts sway with an output of `size`.
    bool start_sway(const QSize& size, QString* error);
    // Starts the kiosk compositor's command line `command` (cage, its options and its program)
    // in `working_dir` as the test user; `env` is added to the environment. The program in it
    // ends with the compositor, whose socket goes.
    bool start_kiosk_compositor(const QStringList& command, const QString& working_dir,
        const QProcessEnvironment& env, QString* error);
    void stop();
    bool running() const;

    // The compositor's Wayland socket (absolute path) and, for sway, its IPC socket.
    QString socket() const { return wayland_socket; }
    QString ipc_socket() const { return sway_socket; }
    // The environment of a client of this compositor run by the test itself.
    QProcessEnvironment client_environment() const;
    // The compositor's own output, for failure reports.
    QString log() const;
    // Gives the test user `path` (chown), when the tests run as root.
    static bool hand_to_test_user(const QString& path);

    // The whole output as grim reads it back; a null image on failure.
    QImage screenshot() const;

private:
    bool start(const QStringList& args, const QProcessEnvironment& extra, const QString& working_dir,
        bool wait_for_ipc, QString* error);

    QString runtime_dir; // the compositor's XDG_RUNTIME_DIR, owned by the test user
    QString client_runtime_dir; // XDG_RUNTIME_DIR of the test's own clients
    QString wayland_socket;
    QString sway_socket;
    ChildProcess process;
};

// The real kiosk executable, started in a working directory on a virtual display with that
// display's Qt platform plugin. Killed when destroyed if it still runs; its output goes to a file of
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
// `dpi` is the resolution the kiosk draws its fonts at (0: this process's own, the 100 dpi of
// the test displays).
QImage render_label(const QString& text, const Look& look, const QSize& size, int dpi = 0);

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
