// The Wayland platform of the end-to-end tests: a headless sway (or cage) run as the
// unprivileged test user, keys typed by the tests' own virtual keyboard (zrvn-vkbd),
// screenshots by grim, windows read from sway's tree.

#include "e2ekit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace e2e {

// --- the compositor --------------------------------------------------------------------------

namespace {

    bool running_as_root() { return ::geteuid() == 0; }

    // A fresh directory of the test's own under /tmp, kept until `remove_dir` is called.
    QString make_temp_dir(const QString& prefix)
    {
        QTemporaryDir dir(QDir::temp().filePath(prefix + QStringLiteral("-XXXXXX")));
        if (!dir.isValid())
            return QString();
        dir.setAutoRemove(false);
        return dir.path();
    }

    void remove_dir(QString& path)
    {
        if (!path.isEmpty())
            QDir(path).removeRecursively();
        path.clear();
    }

    // The keysym name of a character of a code, for the virtual keyboard.
    QString keysym_name(QChar c)
    {
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')))
            return QString(c);
        return QStringLiteral("U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }

} // namespace

Compositor::Compositor() = default;

Compositor::~Compositor() { stop(); }

QString Compositor::test_user()
{
    if (!running_as_root())
        return QString();
    const QString user = qEnvironmentVariable("ZRVN_E2E_USER");
    return user.isEmpty() ? QStringLiteral("zrvn-e2e") : user;
}

bool Compositor::hand_to_test_user(const QString& path)
{
    const QString user = test_user();
    if (user.isEmpty())
        return true;
    const passwd* pw = ::getpwnam(user.toLocal8Bit().constData());
    return pw && ::chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid) == 0;
}

bool Compositor::start(const QStringList& args, const QProcessEnvironment& extra, const QString& working_dir,
    bool wait_for_ipc, QString* error)
{
    const QString user = test_user();
    if (!user.isEmpty() && !::getpwnam(user.toLocal8Bit().constData())) {
        *error = QStringLiteral("the test user '%1' does not exist (run scripts/setup)").arg(user);
        return false;
    }
    runtime_dir = make_temp_dir(QStringLiteral("zrvn-wayland"));
    client_runtime_dir = make_temp_dir(QStringLiteral("zrvn-wayland-client"));
    if (runtime_dir.isEmpty() || client_runtime_dir.isEmpty() || !hand_to_test_user(runtime_dir)
        || ::chmod(QFile::encodeName(runtime_dir).constData(), 0700) != 0) {
        *error = QStringLiteral("cannot make the compositor's runtime directory");
        return false;
    }

    // A clean environment: nothing of the test's display or session leaks into the compositor.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH", QStringLiteral("/usr/bin:/bin")));
    env.insert(QStringLiteral("HOME"), runtime_dir);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_dir);
    env.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    env.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    env.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    for (const QString& key : extra.keys())
        env.insert(key, extra.value(key));

    QString program = args.first();
    QStringList arguments = args.mid(1);
    if (!user.isEmpty()) {
        // Compositors refuse root: run as the test user, with its own groups only.
        arguments = QStringList { QStringLiteral("--reuid=") + user, QStringLiteral("--regid=") + user,
                        QStringLiteral("--clear-groups"), QStringLiteral("--"), program }
            + arguments;
        program = QStringLiteral("setpriv");
    }
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(working_dir.isEmpty() ? runtime_dir : working_dir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(QDir(client_runtime_dir).filePath(QStringLiteral("compositor.log")));
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        *error = QStringLiteral("%1 does not start: %2 (run scripts/setup)").arg(args.first(), process.errorString());
        return false;
    }

    // The compositor is ready when its sockets are there (and, for sway, its IPC answers).
    const bool ready = wait_until(
        [&] {
            if (!running())
                return true;
            const QDir dir(runtime_dir);
            for (const QFileInfo& f : dir.entryInfoList(QDir::System | QDir::Files)) {
                if (f.fileName().startsWith(QLatin1String("wayland-")) && !f.fileName().endsWith(QLatin1String(".lock")))
                    wayland_socket = f.absoluteFilePath();
                if (f.fileName().startsWith(QLatin1String("sway-ipc.")))
                    sway_socket = f.absoluteFilePath();
            }
            if (wayland_socket.isEmpty() || (wait_for_ipc && sway_socket.isEmpty()))
                return false;
            return !wait_for_ipc
                || run_tool(QStringLiteral("swaymsg"), { QStringLiteral("-t"), QStringLiteral("get_outputs") },
                    client_environment(), 5000)
                       .ok();
        },
        20000, 50);
    if (!ready || !running()) {
        *error = QStringLiteral("%1 did not come up:\n%2").arg(args.first(), log());
        stop();
        return false;
    }
    return true;
}

bool Compositor::start_sway(const QSize& size, QString* error)
{
    // One output of the test's size, no borders, no X server, the pointer hidden.
    const QString config_dir = make_temp_dir(QStringLiteral("zrvn-sway-config"));
    const QString config = QDir(config_dir).filePath(QStringLiteral("config"));
    const QByteArray text = QStringLiteral("output HEADLESS-1 mode %1x%2\n"
                                           "default_border none\n"
                                           "default_floating_border none\n"
                                           "xwayland disable\n"
                                           "seat * hide_cursor 100\n")
                                .arg(size.width())
                                .arg(size.height())
                                .toUtf8();
    if (config_dir.isEmpty() || !write_file(config, text)
        || ::chmod(QFile::encodeName(config_dir).constData(), 0755) != 0) {
        *error = QStringLiteral("cannot write the sway configuration");
        return false;
    }
    const bool ok = start({ QStringLiteral("sway"), QStringLiteral("-c"), config }, QProcessEnvironment(),
        QString(), true, error);
    // sway has read its configuration once it answers.
    QString dir = config_dir;
    remove_dir(dir);
    return ok;
}

bool Compositor::start_kiosk_compositor(
    const QStringList& command, const QString& working_dir, const QProcessEnvironment& env, QString* error)
{
    return start(command, env, working_dir, false, error);
}

void Compositor::stop()
{
    process.stop(3000);
    remove_dir(runtime_dir);
    remove_dir(client_runtime_dir);
    wayland_socket.clear();
    sway_socket.clear();
}

bool Compositor::running() const { return process.state() != QProcess::NotRunning; }

QProcessEnvironment Compositor::client_environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("XAUTHORITY"));
    // An absolute socket path reaches the compositor from the test's own runtime directory.
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), wayland_socket);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), client_runtime_dir);
    if (!sway_socket.isEmpty())
        env.insert(QStringLiteral("SWAYSOCK"), sway_socket);
    return env;
}

QString Compositor::log() const
{
    const QByteArray all = read_file(QDir(client_runtime_dir).filePath(QStringLiteral("compositor.log")));
    return QString::fromLocal8Bit(all.size() > 4000 ? "...\n" + all.right(4000) : all);
}

QImage Compositor::screenshot() const
{
    const ToolResult r = run_tool(QStringLiteral("grim"), { QStringLiteral("-t"), QStringLiteral("ppm"), QStringLiteral("-") },
        client_environment());
    if (!r.ok())
        return QImage();
    QImage image = QImage::fromData(r.out, "PPM");
    return image.isNull() ? image : image.convertToFormat(QImage::Format_RGB32);
}

// --- the session on sway ------------------------------------------------------------------------

namespace {

    // The views (windows) of sway's tree, depth first.
    void collect_views(const QJsonObject& node, QVector<QJsonObject>* views)
    {
        if (node.contains(QLatin1String("pid")))
            views->append(node);
        for (const QJsonValue& child : node.value(QLatin1String("nodes")).toArray())
            collect_views(child.toObject(), views);
        for (const QJsonValue& child : node.value(QLatin1String("floating_nodes")).toArray())
            collect_views(child.toObject(), views);
    }

} // namespace

class WaylandSession : public Session
{
public:
    bool start(const QSize& size, QString* error) override
    {
        if (!compositor.start_sway(size, error))
            return false;
        // The scanner stays plugged in, as on a kiosk: the seat has a keyboard from the start, and
        // the focused window keeps the keyboard focus between the tests' key presses.
        return start_keyboard(&scanner, QStringLiteral("us"), error);
    }

    void stop() override
    {
        if (scanner.state() != QProcess::NotRunning) {
            scanner.write("quit\n");
            scanner.waitForFinished(2000);
        }
        scanner.stop(1000);
        compositor.stop();
    }
    QString name() const override { return compositor.socket(); }
    QProcessEnvironment environment() const override { return compositor.client_environment(); }
    QString qt_platform() const override { return QStringLiteral("wayland"); }
    QImage screenshot() const override { return compositor.screenshot(); }

    QStringList windows_named(const QString& title) const override
    {
        QStringList ids;
        for (const QJsonObject& view : visible_views()) {
            if (view.value(QLatin1String("name")).toString() == title)
                ids << QString::number(view.value(QLatin1String("id")).toVariant().toLongLong());
        }
        return ids;
    }

    QStringList visible_window_names() const override
    {
        QStringList names;
        for (const QJsonObject& view : visible_views()) {
            const QString name = view.value(QLatin1String("name")).toString();
            if (!name.isEmpty())
                names << name;
        }
        return names;
    }

    bool focus_window(const QString& id) const override
    {
        // The compositor gives the focus; a window that does not get it could not be answered
        // from the keyboard on a real kiosk either.
        return wait_until(
            [&] {
                for (const QJsonObject& view : visible_views()) {
                    if (QString::number(view.value(QLatin1String("id")).toVariant().toLongLong()) == id)
                        return view.value(QLatin1String("focused")).toBool();
                }
                return false;
            },
            5000, 50);
    }

    bool scan(const QString& code, int delay_ms, double* input_gap_ms) const override
    {
        // The scanner is the tests' own virtual keyboard with the US layout. It stamps a scan's
        // keys with its own clock, as a keyboard's driver does: the times the harness judges a
        // split burst by are then the times the reader sees. (Stamped 0, the reader could only
        // time a burst by its arrival, which the compositor may delay unseen by the harness.)
        QStringList names;
        for (const QChar c : code)
            names << keysym_name(c);
        names << QStringLiteral("Return");
        QString error;
        const bool typed = type_on(scanner, QStringLiteral("real"), names, delay_ms, input_gap_ms, &error);
        if (!typed)
            qWarning("the scanner could not type %s: %s", qPrintable(code), qPrintable(error));
        return typed;
    }

    bool keys(const QStringList& names, int delay_ms) const override
    {
        // On the scanner's keyboard too. wtype makes a new keyboard with a keymap of its own at
        // every run; besides the first press after the switch to it, an Escape typed 150 ms
        // after a Shift was lost now and then on a loaded machine, and a lost key would let the
        // tests that expect nothing to happen pass without proving anything.
        // Single keys are stamped 0 (unknown time, as wtype stamps): the reader times them on
        // its own clock.
        double gap = -1;
        QString error;
        const bool typed = type_on(scanner, QStringLiteral("zero"), names, delay_ms, &gap, &error);
        if (!typed)
            qWarning("the keyboard could not type %s: %s", qPrintable(names.join(' ')), qPrintable(error));
        return typed;
    }

    bool keys_in_layout(const QString& layout, const QStringList& names, int delay_ms, double* input_gap_ms,
        QString* error) const override
    {
        return virtual_keyboard(layout, QStringLiteral("real"), names, delay_ms, input_gap_ms, error);
    }

private:
    QVector<QJsonObject> visible_views() const
    {
        const ToolResult r = run_tool(QStringLiteral("swaymsg"),
            { QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_tree") }, environment());
        QVector<QJsonObject> views;
        if (!r.ok())
            return views;
        collect_views(QJsonDocument::fromJson(r.out).object(), &views);
        QVector<QJsonObject> visible;
        for (const QJsonObject& v : views) {
            if (v.value(QLatin1String("visible")).toBool())
                visible << v;
        }
        return visible;
    }

    // Starts a virtual keyboard with the keymap of `layout`; true once it is ready.
    bool start_keyboard(ChildProcess* vkbd, const QString& layout, QString* error) const
    {
        const QString program = qEnvironmentVariable("ZRVN_VKBD");
        if (program.isEmpty() || !QFileInfo(program).isExecutable()) {
            *error = QStringLiteral("the virtual keyboard is not built (ZRVN_VKBD='%1')").arg(program);
            return false;
        }
        vkbd->setProcessEnvironment(environment());
        vkbd->start(program, { layout });
        QByteArray out;
        const bool ready = vkbd->waitForStarted(10000) && wait_until([&] {
            vkbd->waitForReadyRead(50);
            out += vkbd->readAllStandardOutput();
            return out.contains("ready\n") || vkbd->state() == QProcess::NotRunning;
        }, 15000, 10) && out.contains("ready\n");
        if (!ready)
            *error = QStringLiteral("the virtual keyboard does not start: %1 %2")
                         .arg(QString::fromUtf8(out), QString::fromUtf8(vkbd->readAllStandardError()));
        return ready;
    }

    bool virtual_keyboard(const QString& layout, const QString& stamps, const QStringList& names, int delay_ms,
        double* input_gap_ms, QString* error) const
    {
        *input_gap_ms = -1;
        ChildProcess vkbd;
        if (!start_keyboard(&vkbd, layout, error))
            return false;
        const bool typed = type_on(vkbd, stamps, names, delay_ms, input_gap_ms, error);
        vkbd.write("quit\n");
        vkbd.waitForFinished(5000);
        return typed;
    }

    // Types `names` on the running virtual keyboard `vkbd` and reads its report.
    bool type_on(ChildProcess& vkbd, const QString& stamps, const QStringList& names, int delay_ms,
        double* input_gap_ms, QString* error) const
    {
        *input_gap_ms = -1;
        if (vkbd.state() == QProcess::NotRunning) {
            *error = QStringLiteral("the virtual keyboard has ended");
            return false;
        }
        const QString command = QStringLiteral("type %1 %2 %3\n").arg(stamps).arg(delay_ms).arg(names.join(QLatin1Char(' ')));
        vkbd.write(command.toUtf8());
        QByteArray reply;
        const bool answered = wait_until([&] {
            vkbd.waitForReadyRead(50);
            reply += vkbd.readAllStandardOutput();
            return reply.contains("done ") || reply.contains("error ") || vkbd.state() == QProcess::NotRunning;
        }, 20000, 5);
        // The answer's last line may still be on its way.
        if (answered && !reply.endsWith('\n')) {
            vkbd.waitForReadyRead(1000);
            reply += vkbd.readAllStandardOutput();
        }
        const QString out = QString::fromUtf8(reply);
        const QString err = QString::fromUtf8(vkbd.readAllStandardError());
        presses.clear();
        for (const QString& line : out.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("press "))) {
                // "press MS NAME": when the press left the keyboard, on its own clock.
                const QStringList words = line.split(QLatin1Char(' '));
                KeyStamp stamp;
                stamp.received_ms = words.value(1).toDouble();
                stamp.server_ms = quint32(qint64(stamp.received_ms));
                stamp.is_return = words.value(2) == QLatin1String("Return");
                presses << stamp;
            }
            if (line.startsWith(QLatin1String("done "))) {
                *input_gap_ms = line.mid(5).toDouble();
                return true;
            }
        }
        *error = QStringLiteral("the virtual keyboard failed: %1 %2").arg(out, err);
        return false;
    }

    QVector<KeyStamp> last_presses() const override { return presses; }

    Compositor compositor;
    mutable ChildProcess scanner; // the virtual keyboard with the US layout, plugged in throughout
    mutable QVector<KeyStamp> presses; // of the last burst of a virtual keyboard
};

std::unique_ptr<Session> make_wayland_session() { return std::unique_ptr<Session>(new WaylandSession); }

} // namespace e2e
