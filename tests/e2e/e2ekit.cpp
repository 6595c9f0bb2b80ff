/*
 * Implements the end-to-end test kit: child processes tied to the test process, tool runs, one
 * display session per platform, the kiosk process, screen comparisons, the statement log reader
 * and the settings file writer. VirtualDisplay owns one Session, either an X11Session built here
 * or a Wayland one from make_wayland_session, and forwards every display call to it while keeping
 * its own burst counter and last measured input gap. KeyRecord reads bursts from the X server's
 * clock on X11 and from the display's last_presses on Wayland, so start() must be given a display
 * before count, mark or burst are used. Kiosk takes its environment from the display, so the
 * display has to be started first. StatementLog only looks at text appended to the log after
 * mark().
 */
#include "e2ekit.h"

#include "pixels.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QTest>
#include <QXmlStreamWriter>

#include <csignal>
#include <ctime>
#include <sys/prctl.h>
#include <unistd.h>

namespace e2e {

// --- processes -----------------------------------------------------------------------------

ChildProcess::~ChildProcess() { stop(1000); }

// Returns at once when nothing runs, so an explicit stop followed by the destructor's stop is
// harmless. Otherwise the child gets `grace_ms` to end on SIGTERM. After that it is killed and
// waited for up to 5 s more.
void ChildProcess::stop(int grace_ms)
{
    if (state() == QProcess::NotRunning)
        return;
    terminate();
    if (!waitForFinished(grace_ms)) {
        QProcess::kill();
        waitForFinished(5000);
    }
}

void ChildProcess::setupChildProcess()
{
    // Runs in the child between fork and exec: die with the test process.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal is set before this check. If the test process died between fork and prctl,
    // the child has already been reparented (getppid() is 1) and no signal will come, so it exits
    // with 127 rather than running on.
    if (::getppid() == 1)
        ::_exit(127);
}

// Always returns a result. `finished` stays false when the program does not start within 10 s (err
// then holds Qt's error text) or when it outlives `timeout_ms`. In the timeout case it is stopped
// with 500 ms of grace, and its output is kept with "(timed out)" appended to err. A crash also
// leaves `finished` false, although an exit code is still read.
ToolResult run_tool(
    const QString& program, const QStringList& args, const QProcessEnvironment& env, int timeout_ms)
{
    ToolResult result;
    ChildProcess process;
    process.setProcessEnvironment(env);
    process.start(program, args);
    if (!process.waitForStarted(10000)) {
        result.err = process.errorString().toLocal8Bit();
        return result;
    }
    // The tool sees end of input at once, so a tool that reads stdin does not wait for input that
    // never comes.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeout_ms)) {
        process.stop(500);
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError() + "\n(timed out)";
        return result;
    }
    result.finished = process.exitStatus() == QProcess::NormalExit;
    result.exit_code = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// Seconds and nanoseconds are joined into one double in milliseconds, keeping the sub-millisecond
// part: 12 s and 500000 ns give 12000.5.
double monotonic_ms()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
}

// The condition is checked before the first wait, so one that already holds returns immediately;
// the timeout is tested only after a failed check. With timeout 100 and step 30 the condition is
// tried at about 0, 30, 60, 90 and 120 ms. qWait processes events, so process output and signals
// keep arriving while polling.
bool wait_until(const std::function<bool()>& condition, int timeout_ms, int step_ms)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (condition())
            return true;
        if (clock.elapsed() > timeout_ms)
            return false;
        QTest::qWait(step_ms);
    }
}

// --- the platforms --------------------------------------------------------------------------

Platform platform_under_test()
{
    // Any other value, in any case and including an unset variable, selects X11.
    return qEnvironmentVariable("ZRVN_E2E_PLATFORM").compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0
        ? Platform::Wayland
        : Platform::X11;
}

QString platform_name(Platform platform)
{
    return platform == Platform::Wayland ? QStringLiteral("wayland") : QStringLiteral("x11");
}

// An Xvfb server on a free display number that Xvfb picks itself (-displayfd), without a
// window manager: the test gives a window the focus itself.
class X11Session : public Session
{
public:
    // Stops Xvfb, so the display never outlives the session.
    ~X11Session() override { stop(); }

    bool start(const QSize& size, QString* error) override;
    void stop() override;
    // Gives ":-1" until start() has set a display number, and again after stop().
    QString name() const override { return QStringLiteral(":%1").arg(number); }
    QProcessEnvironment environment() const override;
    QString qt_platform() const override { return QStringLiteral("xcb"); }
    QImage screenshot() const override;
    QStringList windows_named(const QString& title) const override;
    QStringList visible_window_names() const override;
    bool focus_window(const QString& id) const override;
    bool scan(const QString& code, int delay_ms, double* input_gap_ms) const override;
    bool keys(const QStringList& names, int delay_ms) const override;
    bool keys_in_layout(const QString& layout, const QStringList& names, int delay_ms, double* input_gap_ms,
        QString* error) const override;

    ToolResult xdotool(const QStringList& args, int timeout_ms = 20000) const;
    ToolResult setxkbmap(const QStringList& args) const;

private:
    ChildProcess xvfb;
    // -1 while no Xvfb runs; set from the number Xvfb reports through -displayfd.
    int number = -1;
};

bool X11Session::start(const QSize& size, QString* error)
{
    // Xvfb chooses a free display number itself and writes it to fd 1 once it accepts
    // connections, so parallel tests never collide and no polling for the socket is needed.
    xvfb.setProcessChannelMode(QProcess::SeparateChannels);
    // Stderr is discarded, so stdout carries nothing but the display number that is read below.
    xvfb.setStandardErrorFile(QProcess::nullDevice());
    // The 24-bit screen and 100 dpi match the reference labels. -nolisten tcp keeps the server on
    // local sockets, and -noreset keeps it up when its last client disconnects.
    xvfb.start(QStringLiteral("Xvfb"),
        { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
            QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()), QStringLiteral("-dpi"),
            QStringLiteral("100"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
            QStringLiteral("-noreset") });
    if (!xvfb.waitForStarted(10000)) {
        *error = QStringLiteral("Xvfb does not start: %1 (run scripts/setup)").arg(xvfb.errorString());
        return false;
    }
    QByteArray out;
    // Ends on the first complete line or when Xvfb exits. A line such as "99\n" trims to 99; an
    // exit before any number leaves `out` without one, so toInt fails below.
    const bool got = wait_until(
        [&] {
            xvfb.waitForReadyRead(50);
            out += xvfb.readAllStandardOutput();
            return out.contains('\n') || xvfb.state() == QProcess::NotRunning;
        },
        15000, 10);
    bool ok = false;
    const int n = out.trimmed().toInt(&ok);
    // A timeout and a non-numeric report both count as failure. The process is stopped so that a
    // half-started Xvfb does not stay around.
    if (!got || !ok) {
        *error
            = QStringLiteral("Xvfb reported no display number (got '%1')").arg(QString::fromLocal8Bit(out));
        stop();
        return false;
    }
    number = n;
    return true;
}

void X11Session::stop()
{
    xvfb.stop(3000);
    number = -1;
}

QProcessEnvironment X11Session::environment() const
{
    // Starts from the test's own environment, so PATH and the like carry over. DISPLAY points at
    // this server, and dropping XAUTHORITY and WAYLAND_DISPLAY keeps clients from reaching the
    // host's X or Wayland session instead.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), name());
    env.remove(QStringLiteral("XAUTHORITY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

ToolResult X11Session::xdotool(const QStringList& args, int timeout_ms) const
{
    return run_tool(QStringLiteral("xdotool"), args, environment(), timeout_ms);
}

ToolResult X11Session::setxkbmap(const QStringList& args) const
{
    return run_tool(QStringLiteral("setxkbmap"), QStringList { QStringLiteral("-display"), name() } + args,
        environment());
}

QImage X11Session::screenshot() const
{
    // import grabs the root window and writes PNG to stdout (png:-), which is read from r.out. A
    // failure of the tool or of decoding gives a null image. A good image is converted to RGB32,
    // so colour_share can read scan lines as QRgb.
    const ToolResult r = run_tool(QStringLiteral("import"),
        { QStringLiteral("-display"), name(), QStringLiteral("-window"), QStringLiteral("root"),
            QStringLiteral("png:-") },
        environment());
    if (!r.ok())
        return QImage();
    QImage image = QImage::fromData(r.out, "PNG");
    return image.isNull() ? image : image.convertToFormat(QImage::Format_RGB32);
}

QStringList X11Session::windows_named(const QString& title) const
{
    // xdotool matches names as case-insensitive regular expressions; the exact, case-sensitive
    // comparison is made here on each candidate's name.
    const ToolResult r = xdotool(
        { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QString() });
    QStringList ids;
    // The empty --name pattern matches every visible window. Each id is then asked for its name
    // with one xdotool run per window.
    for (const QByteArray& line : r.out.split('\n')) {
        const QString id = QString::fromLatin1(line.trimmed());
        if (id.isEmpty())
            continue;
        const ToolResult n = xdotool({ QStringLiteral("getwindowname"), id });
        // Only the single trailing newline is cut, not other whitespace, so a title with leading
        // or trailing spaces of its own must match exactly.
        if (n.ok() && QString::fromUtf8(n.out).chopped(n.out.endsWith('\n') ? 1 : 0) == title)
            ids << id;
    }
    return ids;
}

QStringList X11Session::visible_window_names() const
{
    const ToolResult r = xdotool(
        { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), QString() });
    QStringList names;
    for (const QByteArray& line : r.out.split('\n')) {
        const QString id = QString::fromLatin1(line.trimmed());
        if (id.isEmpty())
            continue;
        const ToolResult n = xdotool({ QStringLiteral("getwindowname"), id });
        // Unlike windows_named, the name is trimmed. Windows with an empty name, or whose name
        // query fails, are left out.
        const QString name = QString::fromUtf8(n.out).trimmed();
        if (n.ok() && !name.isEmpty())
            names << name;
    }
    return names;
}

// The gap is set to -1 because xdotool does not report when each key left it;
// VirtualDisplay::input_may_have_paused then answers true.
bool X11Session::scan(const QString& code, int delay_ms, double* input_gap_ms) const
{
    *input_gap_ms = -1;
    // One xdotool call for the whole burst, Return typed as the line end: starting a second
    // process for the Return could leave a gap longer than the reader's burst interval.
    // "--" keeps a code that begins with a dash from being read as an option.
    return xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QString::number(delay_ms),
                       QStringLiteral("--"), code + QLatin1Char('\n') })
        .ok();
}

// The names follow "key --delay N" directly and are read as keysyms. True only when xdotool exits
// with 0.
bool X11Session::keys(const QStringList& names, int delay_ms) const
{
    return xdotool(
        QStringList { QStringLiteral("key"), QStringLiteral("--delay"), QString::number(delay_ms) } + names)
        .ok();
}

bool X11Session::focus_window(const QString& id) const
{
    // --sync makes xdotool wait until the focus has actually moved, so the next keys reach this
    // window.
    return xdotool({ QStringLiteral("windowfocus"), QStringLiteral("--sync"), id }).ok();
}

// Sets the layout, confirms it with -query, waits for clients to reload the keymap, types, and
// then sets "us" again once the keys have been tried, whether they worked or not.
bool X11Session::keys_in_layout(
    const QString& layout, const QStringList& names, int delay_ms, double* input_gap_ms, QString* error) const
{
    *input_gap_ms = -1;
    if (!setxkbmap({ QStringLiteral("-layout"), layout }).ok()) {
        *error = QStringLiteral("setxkbmap cannot set the layout '%1'").arg(layout);
        return false;
    }
    const ToolResult query = setxkbmap({ QStringLiteral("-query") });
    // The query must show "layout:" followed by the requested name as a whole word: for "ru",
    // "layout:     ru" matches while "layout: rus" does not.
    if (!QString::fromLatin1(query.out).contains(QRegularExpression(QStringLiteral("layout:\\s+") + layout + QStringLiteral("\\b")))) {
        *error = QStringLiteral("the layout is not in force: ") + QString::fromLatin1(query.out);
        return false;
    }
    // Qt reloads its keymap when the server announces the new one.
    QTest::qWait(300);
    const bool typed = keys(names, delay_ms);
    setxkbmap({ QStringLiteral("-layout"), QStringLiteral("us") });
    if (!typed)
        *error = QStringLiteral("xdotool could not type the keys");
    return typed;
}

// --- the display of a test ------------------------------------------------------------------

std::unique_ptr<Session> make_wayland_session(); // e2ekit_wayland.cpp

// The session is chosen once here from `platform`. xdotool and setxkbmap rely on `kind` agreeing
// with this choice when they cast down to X11Session.
VirtualDisplay::VirtualDisplay(const QSize& size, Platform platform)
    : size(size)
    , kind(platform)
    , session(platform == Platform::Wayland ? make_wayland_session() : std::unique_ptr<Session>(new X11Session))
{
}

VirtualDisplay::~VirtualDisplay() { stop(); }

// The size is fixed at construction. start must succeed before name, the environments or any
// typing give anything usable.
bool VirtualDisplay::start(QString* error) { return session->start(size, error); }

void VirtualDisplay::stop() { session->stop(); }

QString VirtualDisplay::name() const { return session->name(); }

QProcessEnvironment VirtualDisplay::environment() const { return session->environment(); }

QProcessEnvironment VirtualDisplay::kiosk_environment() const
{
    QProcessEnvironment env = session->environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), session->qt_platform());
    // Fonts at 100 dpi as in the test process: Xvfb is started with that resolution; a Wayland
    // output tells Qt no physical size, so the resolution is set as Qt reads it there.
    if (kind == Platform::Wayland)
        env.insert(QStringLiteral("QT_FONT_DPI"), QStringLiteral("100"));
    return env;
}

// Other platforms get a result with `finished` false and a message in err, so ok() is false and no
// process is started. The static_cast holds because the constructor makes an X11Session exactly
// when `kind` is X11.
ToolResult VirtualDisplay::xdotool(const QStringList& args, int timeout_ms) const
{
    if (kind != Platform::X11) {
        ToolResult none;
        none.err = "xdotool needs an X display";
        return none;
    }
    return static_cast<const X11Session*>(session.get())->xdotool(args, timeout_ms);
}

ToolResult VirtualDisplay::setxkbmap(const QStringList& args) const
{
    if (kind != Platform::X11) {
        ToolResult none;
        none.err = "setxkbmap needs an X display";
        return none;
    }
    return static_cast<const X11Session*>(session.get())->setxkbmap(args);
}

QImage VirtualDisplay::screenshot() const { return session->screenshot(); }

QStringList VirtualDisplay::windows_named(const QString& title) const { return session->windows_named(title); }

QStringList VirtualDisplay::visible_window_names() const { return session->visible_window_names(); }

bool VirtualDisplay::focus_window(const QString& id) const { return session->focus_window(id); }

// Every burst is counted before it is typed, successful or not. On Wayland, KeyRecord::burst waits
// for this count to pass its mark.
bool VirtualDisplay::scan(const QString& code, int delay_ms) const
{
    ++typed;
    return session->scan(code, delay_ms, &input_gap);
}

// Plain keys are not a burst, so the counter stays as it is. input_gap is reset to -1 so that a
// gap left by an earlier scan is not read as belonging to these keys.
bool VirtualDisplay::keys(const QStringList& names, int delay_ms) const
{
    input_gap = -1;
    return session->keys(names, delay_ms);
}

// A caller that passes no error string still gets somewhere to write, since the session writes
// *error on failure without checking it.
bool VirtualDisplay::keys_in_layout(const QString& layout, const QStringList& names, int delay_ms, QString* error) const
{
    QString ignored;
    ++typed;
    return session->keys_in_layout(layout, names, delay_ms, &input_gap, error ? error : &ignored);
}

// Polls every 150 ms. When several windows share the title, the first id listed is taken; on
// timeout the result is empty.
QString VirtualDisplay::wait_for_window(const QString& title, int timeout_ms) const
{
    QString id;
    wait_until(
        [&] {
            const QStringList ids = windows_named(title);
            if (!ids.isEmpty())
                id = ids.first();
            return !id.isEmpty();
        },
        timeout_ms, 150);
    return id;
}

// Searches from the end, so the last Return wins when the presses hold more than one. With no
// stamped presses, as on X11, it gives -1.
double VirtualDisplay::last_return_sent_ms() const
{
    const QVector<KeyStamp> presses = session->last_presses();
    for (int i = presses.size() - 1; i >= 0; --i) {
        if (presses[i].is_return)
            return presses[i].received_ms;
    }
    return -1;
}

// --- key record ---------------------------------------------------------------------------

bool KeyRecord::start(const VirtualDisplay& on)
{
    // The display is kept by pointer and must outlive the record. On Wayland nothing needs
    // recording and start succeeds; on X11 it depends on clock.start with the display's ":N" name.
    display = &on;
    return on.platform() != Platform::X11 || clock.start(on.name().toLatin1());
}

// On X11 the mark is the X11 clock's own count; on Wayland it is the number of bursts typed.
// Before start() it is 0.
int KeyRecord::count() const
{
    if (display && display->platform() == Platform::X11)
        return clock.count();
    return display ? display->bursts_typed() : 0;
}

int KeyRecord::mark()
{
    // The stall window is restarted before the count is taken, so it covers the whole burst that
    // follows.
    stalls.mark();
    return count();
}

// On any platform, a pause judged at the source allows a retry. Otherwise only a whole burst on
// Wayland can still qualify. Slack is the interval minus the longest pause among all presses
// except the last, and a retry is allowed when the longest stall since mark() exceeds it. Example:
// with a 50 ms interval and a 32 ms longest pause the slack is 18 ms, so a 25 ms stall allows a
// retry and a 12 ms stall does not.
bool KeyRecord::may_type_again(const QVector<KeyStamp>& burst, int interval_ms, QString* cause) const
{
    const BurstInput input = judge_burst(burst, interval_ms);
    *cause = describe(input);
    if (input == BurstInput::InputPaused)
        return true;
    if (input != BurstInput::Whole || !display || display->platform() != Platform::Wayland)
        return false;
    const double slack = interval_ms - double(longest_pauses(burst.mid(0, burst.size() - 1)).server_ms);
    const double stall = stalls.longest_ms();
    *cause += QStringLiteral("; the machine stalled the tests' idle probe for %1 ms (slack %2 ms)")
                  .arg(stall, 0, 'f', 1)
                  .arg(slack, 0, 'f', 1);
    return stall > slack;
}

// On Wayland the burst is whole or absent: last_presses is returned only once a burst has been
// typed after the mark `first`, and `timeout_ms` is not used there.
QVector<KeyStamp> KeyRecord::burst(int first, int timeout_ms) const
{
    if (display && display->platform() == Platform::X11)
        return clock.burst(first, timeout_ms);
    // The virtual keyboard reports a burst once it has typed it.
    return display && display->bursts_typed() > first ? display->last_presses() : QVector<KeyStamp>();
}

QString KeyRecord::source() const
{
    return display && display->platform() == Platform::Wayland ? QStringLiteral("the virtual keyboard")
                                                              : QStringLiteral("the X server");
}

// The window list is taken before Return is pressed, while the box is still shown. Success needs
// that same id to leave the visible windows within 10 s, so a new box with the same title but
// another id does not hold the wait.
bool answer_box(const VirtualDisplay& display, const QString& title, int timeout_ms, QStringList* on_screen)
{
    const QString id = display.wait_for_window(title, timeout_ms);
    if (id.isEmpty())
        return false;
    if (on_screen)
        *on_screen = display.visible_window_names();
    if (!display.focus_window(id)
        || !display.keys({ QStringLiteral("Return") }))
        return false;
    return wait_until([&] { return !display.windows_named(title).contains(id); }, 10000);
}

// --- kiosk -----------------------------------------------------------------------------------

Kiosk::Kiosk(const VirtualDisplay& display, const QString& working_dir)
    : display(display)
    , dir(working_dir)
{
}

Kiosk::~Kiosk() { kill(); }

QString Kiosk::executable() { return qEnvironmentVariable("ZRVN_KIOSK"); }

bool Kiosk::start(const QStringList& args, QString* error)
{
    const QString program = executable();
    if (program.isEmpty() || !QFileInfo(program).isExecutable()) {
        *error = QStringLiteral("kiosk executable not found (ZRVN_KIOSK='%1')").arg(program);
        return false;
    }
    // The test itself runs offscreen; the kiosk talks to the virtual display.
    QProcessEnvironment env = display.kiosk_environment();
    // Scale settings inherited from the test's environment are removed and automatic scaling is
    // turned off, so the kiosk draws at the display's exact pixel size, which the reference labels
    // assume.
    env.remove(QStringLiteral("QT_SCALE_FACTOR"));
    env.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
    env.insert(QStringLiteral("QT_AUTO_SCREEN_SCALE_FACTOR"), QStringLiteral("0"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Stdout and stderr are merged and appended rather than truncated. Output of an earlier start
    // in the same directory stays in the file, and output() shows the latest end.
    process.setStandardOutputFile(QDir(dir).filePath(QStringLiteral("kiosk-output.txt")), QIODevice::Append);
    process.start(program, args);
    if (!process.waitForStarted(10000)) {
        *error = QStringLiteral("kiosk does not start: %1").arg(process.errorString());
        return false;
    }
    return true;
}

bool Kiosk::running() const { return process.state() != QProcess::NotRunning; }

bool Kiosk::wait_finished(int timeout_ms)
{
    // True at once for a process that has already ended or never started.
    if (!running())
        return true;
    return wait_until([this] { return !running(); }, timeout_ms, 50);
}

int Kiosk::exit_status() const
{
    // A crash, a kill and a process still running all give -1, so a normal exit with code 0 can be
    // told apart from any abnormal end.
    if (running() || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

QString Kiosk::output() const
{
    // The end is what matters; media back ends can be talkative.
    const QByteArray all = read_file(QDir(dir).filePath(QStringLiteral("kiosk-output.txt")));
    // Only the last 6000 bytes are kept, with "..." in front to show the cut. A missing file gives
    // an empty string.
    return QString::fromLocal8Bit(all.size() > 6000 ? "...\n" + all.right(6000) : all);
}

void Kiosk::kill() { process.stop(2000); }

// --- screen checks ---------------------------------------------------------------------------

double colour_share(const QImage& image, const QRect& rect, const QColor& colour, int tolerance)
{
    // The rect is clipped to the image first, so every read stays inside the scan lines; a rect
    // wholly outside gives 0. A pixel counts when channel_distance to the wanted colour is at most
    // `tolerance`. Example: 30 matching pixels in a clipped 10 x 5 rect give 0.6.
    const QRect r = rect.intersected(image.rect());
    if (r.isEmpty())
        return 0.0;
    const QRgb want = colour.rgb();
    qint64 hits = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = r.left(); x <= r.right(); ++x)
            hits += channel_distance(line[x], want) <= tolerance ? 1 : 0;
    }
    return double(hits) / (qint64(r.width()) * r.height());
}

qint64 differing_pixels(const QImage& image, const QRect& rect, const QImage& reference, int threshold)
{
    // A null image, a reference of another size, or a rect reaching outside the image counts as
    // every pixel differing (10000 for a 100 x 100 rect). A bad capture therefore fails a
    // comparison instead of passing it.
    if (image.isNull() || reference.size() != rect.size() || !image.rect().contains(rect))
        return qint64(rect.width()) * rect.height();
    return ::differing_pixels(image.copy(rect), reference, threshold);
}

qint64 differing_pixels_between(const QImage& a, const QImage& b, const QRect& rect, int threshold)
{
    // Only b is checked here; a null or too small a is caught by differing_pixels, which then
    // reports the whole rect as differing.
    if (b.isNull() || !b.rect().contains(rect))
        return qint64(rect.width()) * rect.height();
    return differing_pixels(a, rect, b.copy(rect), threshold);
}

QImage render_label(const QString& text, const Look& look, const QSize& size, int dpi)
{
    // The kiosk's text labels: centred, word-wrapped, no frame, colours from a style sheet.
    QLabel label;
    label.setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    label.setFrameShape(QFrame::NoFrame);
    label.setBackgroundRole(QPalette::Base);
    QFont font;
    if (!look.fontname.isEmpty())
        font.setFamily(look.fontname);
    // Example: fontsize 12 with dpi 120, in a process at 100 dpi, gives 14.4 points; with dpi 0 it
    // stays at 12.
    if (look.fontsize > 0) {
        // The same size in pixels as the kiosk's points at its resolution.
        font.setPointSizeF(dpi > 0 ? look.fontsize * double(dpi) / label.logicalDpiY() : look.fontsize);
    }
    if (look.bold)
        font.setWeight(QFont::Bold);
    label.setFont(font);
    label.setAutoFillBackground(true);
    label.setFixedSize(size);
    label.setTextFormat(Qt::PlainText);
    label.setText(text);
    label.setWordWrap(true);
    // The colours pass through QColor, so the style sheet receives them in #rrggbb form.
    label.setStyleSheet(QStringLiteral("color: %1; background-color: %2")
                            .arg(QColor(look.foreground).name(), QColor(look.background).name()));
    label.ensurePolished();
    // ensurePolished applies the style sheet before the grab. The result is converted to RGB32 so
    // it can be compared pixel for pixel with screenshots.
    return label.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QString keep_screenshot(const QImage& image, const QString& dir, const QString& name)
{
    // The path is returned even when saving fails, so a failure message can still name it.
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    image.save(path);
    return path;
}

// --- statement log ---------------------------------------------------------------------------

StatementLog::StatementLog(const QString& path)
    : log_path(path)
{
}

bool StatementLog::exists() const { return QFileInfo::exists(log_path); }

// The current file size becomes the offset. A missing file gives size 0, so everything written to
// it later counts.
void StatementLog::mark() { offset = QFileInfo(log_path).size(); }

QStringList StatementLog::statements_since_mark() const
{
    QFile file(log_path);
    QStringList statements;
    // A log that cannot be opened gives an empty list.
    if (!file.open(QIODevice::ReadOnly))
        return statements;
    file.seek(offset);
    const QByteArray tail = file.readAll();
    // "<time> [pid] user@db LOG:  statement: <text>" (or "execute <name>: <text>" should the
    // driver use the extended protocol); continuation lines of a statement begin with a tab.
    for (const QByteArray& raw : tail.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        int at = line.indexOf(QLatin1String("LOG:  statement: "));
        if (at >= 0) {
            // 17 is the length of "LOG:  statement: ", so mid starts at the statement's text.
            statements << line.mid(at + 17);
            continue;
        }
        at = line.indexOf(QLatin1String("LOG:  execute "));
        if (at >= 0) {
            // 14 is the length of "LOG:  execute ". The text follows the first ": " after the
            // statement's name: "execute S_1: SELECT 1" gives "SELECT 1".
            const int colon = line.indexOf(QLatin1String(": "), at + 14);
            if (colon > 0)
                statements << line.mid(colon + 2);
            continue;
        }
        // A tab-indented line that comes before any statement is dropped.
        if (line.startsWith(QLatin1Char('\t')) && !statements.isEmpty())
            statements.last() += QLatin1Char('\n') + line.mid(1);
    }
    return statements;
}

// The match is a case-sensitive substring test, and the log is read again on every call.
QStringList StatementLog::matching(const QString& needle) const
{
    QStringList found;
    for (const QString& s : statements_since_mark()) {
        if (s.contains(needle))
            found << s;
    }
    return found;
}

// --- settings files --------------------------------------------------------------------------

namespace {

    // Empty colours, an empty font name and a non-positive size are left out; fontbold is always
    // written, as 1 or 0. Since Look names a font by default, fontname is written unless a test
    // clears it.
    void write_look(QXmlStreamWriter& w, const Look& look)
    {
        if (!look.background.isEmpty())
            w.writeAttribute(QStringLiteral("background"), look.background);
        if (!look.foreground.isEmpty())
            w.writeAttribute(QStringLiteral("foreground"), look.foreground);
        if (!look.fontname.isEmpty())
            w.writeAttribute(QStringLiteral("fontname"), look.fontname);
        if (look.fontsize > 0)
            w.writeAttribute(QStringLiteral("fontsize"), QString::number(look.fontsize));
        w.writeAttribute(QStringLiteral("fontbold"), look.bold ? QStringLiteral("1") : QStringLiteral("0"));
    }

    void write_field(QXmlStreamWriter& w, const QString& element, const FieldEntry& field)
    {
        w.writeEmptyElement(element);
        // The panel index is always written, including -1 when none was set.
        w.writeAttribute(QStringLiteral("panel"), QString::number(field.panel));
        if (!field.expression.isEmpty())
            w.writeAttribute(QStringLiteral("expression"), field.expression);
        if (!field.defaultvalue.isEmpty())
            w.writeAttribute(QStringLiteral("defaultvalue"), field.defaultvalue);
        write_look(w, field.look);
    }

} // namespace

// Elements come in a fixed order: the layout flag; one panel per entry with its content, interior
// and size; then the three fields and the timeout; and finally connectstring and exitbarcode when
// they are non-empty. Each writeAttribute call belongs to the empty element written just before
// it, which is why every attribute follows its element.
QByteArray SettingsFile::xml() const
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("zorvane"));
    w.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    w.writeEmptyElement(QStringLiteral("layout"));
    w.writeAttribute(QStringLiteral("vertical"), vertical ? QStringLiteral("1") : QStringLiteral("0"));
    for (const PanelEntry& p : panels) {
        w.writeStartElement(QStringLiteral("panel"));
        w.writeEmptyElement(QStringLiteral("content"));
        if (!p.type.isEmpty())
            w.writeAttribute(QStringLiteral("type"), p.type);
        if (!p.text.isEmpty())
            w.writeAttribute(QStringLiteral("text"), p.text);
        if (!p.path.isEmpty())
            w.writeAttribute(QStringLiteral("path"), p.path);
        if (!p.filename.isEmpty())
            w.writeAttribute(QStringLiteral("filename"), p.filename);
        // The picture interval goes out under the attribute name "timeout".
        if (p.slide_ms > 0)
            w.writeAttribute(QStringLiteral("timeout"), QString::number(p.slide_ms));
        w.writeEmptyElement(QStringLiteral("interior"));
        write_look(w, p.look);
        w.writeEmptyElement(QStringLiteral("size"));
        w.writeAttribute(QStringLiteral("width"), QString::number(p.size.width()));
        w.writeAttribute(QStringLiteral("height"), QString::number(p.size.height()));
        w.writeEndElement();
    }
    write_field(w, QStringLiteral("name"), name);
    write_field(w, QStringLiteral("price"), price);
    write_field(w, QStringLiteral("remainder"), remainder);
    // The timeout is always written, 0 included.
    w.writeTextElement(QStringLiteral("timeout"), QString::number(timeout));
    if (!connectstring.isEmpty())
        w.writeTextElement(QStringLiteral("connectstring"), connectstring);
    if (!exitbarcode.isEmpty())
        w.writeTextElement(QStringLiteral("exitbarcode"), exitbarcode);
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}

bool write_file(const QString& path, const QByteArray& content)
{
    // Parent directories are created first. The write succeeds only when every byte has been
    // written.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(content) == content.size();
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    // A file that cannot be read gives an empty array, the same as an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool write_banded_picture(const QString& path, const QSize& size, const QVector<QColor>& bands)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    const int n = bands.size();
    for (int i = 0; i < n; ++i) {
        // Integer edges cover the width exactly with no gaps: width 800 and 3 bands give edges at
        // 0, 266, 533 and 800.
        const int x0 = size.width() * i / n;
        const int x1 = size.width() * (i + 1) / n;
        painter.fillRect(QRect(x0, 0, x1 - x0, size.height()), bands[i]);
    }
    painter.end();
    QDir().mkpath(QFileInfo(path).absolutePath());
    return image.save(path, "PNG");
}

QString source_dir() { return qEnvironmentVariable("ZRVN_SOURCE_DIR"); }

QStringList postgres_expressions()
{
    QStringList lines;
    const QByteArray content
        = read_file(QDir(source_dir()).filePath(QStringLiteral("retaildb/expressions.txt")));
    for (const QByteArray& raw : content.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        // Blank lines and lines starting with "#" or "--" are skipped, and the rest are trimmed.
        // With ZRVN_SOURCE_DIR unset, the path is taken relative to the current directory.
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')) && !line.startsWith(QLatin1String("--")))
            lines << line;
    }
    return lines;
}

} // namespace e2e
