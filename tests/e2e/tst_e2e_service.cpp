// The kiosk as its service starts it: the command line of the unit's ExecStart= (the kiosk
// compositor cage with the kiosk in it), with the unit's Environment= settings, run headless as
// the unprivileged test user in place of the service's user. Only the paths of the line change:
// the kiosk is the build's, its wrapper the source tree's and the settings file the test's. A screenshot proves that
// the panels appear and fill the output. cage offers no virtual keyboard, so nothing is typed.

#include "e2ekit.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace e2e;

namespace {

const QString installed_kiosk = QStringLiteral("/usr/bin/zorvane");
const QString installed_settings = QStringLiteral("/etc/zorvane/zrvn.xml");
const QString installed_wrapper = QStringLiteral("/usr/lib/zorvane/zorvane-kiosk");

// Splits a unit file's command line or assignment list into words: blanks separate them, double
// or single quotes keep blanks inside a word and are removed.
QStringList unit_words(const QString& line)
{
    QStringList words;
    QString word;
    bool in_word = false;
    QChar quote;
    for (const QChar c : line) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else
                word += c;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
            in_word = true;
        } else if (c.isSpace()) {
            if (in_word)
                words << word;
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word)
        words << word;
    return words;
}

// The values of every `key=` line of the [Service] section, in order.
QStringList service_values(const QByteArray& unit, const QString& key)
{
    QStringList values;
    bool in_service = false;
    for (const QByteArray& raw : unit.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('[')))
            in_service = line == QLatin1String("[Service]");
        else if (in_service && line.startsWith(key + QLatin1Char('=')))
            values << line.mid(key.size() + 1);
    }
    return values;
}

} // namespace

class tst_E2EService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void commandLine_data();
    void commandLine();
    void serviceShowsPanels();

private:
    QByteArray unit;
};

void tst_E2EService::initTestCase()
{
    QVERIFY2(!Kiosk::executable().isEmpty(), "ZRVN_KIOSK is not set; run through ctest");
    const QString path = QDir(source_dir()).filePath(QStringLiteral("packaging/zorvane.service"));
    unit = read_file(path);
    QVERIFY2(!unit.isEmpty(), qPrintable(path + " is missing or empty"));
}

void tst_E2EService::commandLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("words");

    QTest::newRow("plain words") << "/usr/bin/cage -s -- /usr/bin/zorvane /i/etc/zorvane/zrvn.xml"
                                 << QStringList { "/usr/bin/cage", "-s", "--", "/usr/bin/zorvane",
                                        "/i/etc/zorvane/zrvn.xml" };
    QTest::newRow("blanks around and between") << "  a   b\tc  " << QStringList { "a", "b", "c" };
    QTest::newRow("double quotes keep a blank") << "a \"/i/my settings.xml\" b"
                                                << QStringList { "a", "/i/my settings.xml", "b" };
    QTest::newRow("an assignment in quotes") << "\"QT_QPA_PLATFORM=wayland;xcb\" X=1"
                                             << QStringList { "QT_QPA_PLATFORM=wayland;xcb", "X=1" };
    QTest::newRow("single quotes") << "'a b' c" << QStringList { "a b", "c" };
    QTest::newRow("empty quotes are a word") << "a \"\" b" << QStringList { "a", "", "b" };
}

void tst_E2EService::commandLine()
{
    QFETCH(QString, line);
    QFETCH(QStringList, words);
    QCOMPARE(unit_words(line), words);
}

void tst_E2EService::serviceShowsPanels()
{
    // The service's command line, with only the kiosk and the settings file replaced.
    const QStringList exec = service_values(unit, QStringLiteral("ExecStart"));
    QCOMPARE(exec.size(), 1);
    QStringList command = unit_words(exec.first());
    QVERIFY2(!command.isEmpty() && QFileInfo(command.first()).fileName() == QLatin1String("cage"),
        qPrintable("the service does not start cage: " + exec.first()));
    const int kiosk_at = command.indexOf(installed_kiosk);
    const int settings_at = command.indexOf(QStringLiteral("/i") + installed_settings);
    QVERIFY2(kiosk_at > 0 && settings_at > kiosk_at,
        qPrintable("the kiosk and its settings file are not on the line: " + exec.first()));

    // The working directory and the settings file belong to the user the kiosk runs as.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    QVERIFY(::chmod(QFile::encodeName(work.path()).constData(), 0755) == 0);
    QVERIFY(Compositor::hand_to_test_user(work.path()));

    // cage's headless output is 1280 x 720: a wide panel over two side by side. They leave a
    // strip at the bottom: headless cage reads back a black output whenever a window's opaque
    // buffer covers it exactly from the first frame on, for any Qt window (apparently the buffer
    // goes to the output directly, which a headless output cannot show), and the kiosk's window
    // is first drawn at the panels' size.
    const QSize screen(1280, 720);
    const QRect top(0, 0, 1280, 400), left(0, 400, 640, 300), right(640, 400, 640, 300);
    SettingsFile s;
    PanelEntry prompt;
    prompt.text = QStringLiteral("Scan the bar code");
    prompt.look.background = QStringLiteral("#24506e");
    prompt.look.foreground = QStringLiteral("#ffffff");
    prompt.look.fontsize = 24;
    prompt.size = top.size();
    PanelEntry price;
    price.look.background = QStringLiteral("#6e2450");
    price.size = left.size();
    PanelEntry remainder;
    remainder.look.background = QStringLiteral("#506e24");
    remainder.size = right.size();
    s.panels << prompt << price << remainder;
    s.timeout = 2;
    s.connectstring = QStringLiteral("DSN=zrvn_e2e_no_such_source;");
    const QString settings = work.filePath(QStringLiteral("zrvn.xml"));
    QVERIFY(write_file(settings, s.xml()));
    QVERIFY(Compositor::hand_to_test_user(settings));

    // The kiosk runs as cage's user, who may not reach the build tree (a checkout under /root):
    // it runs from a copy in the working directory.
    const QString kiosk = work.filePath(QStringLiteral("zorvane"));
    QVERIFY(QFile::copy(Kiosk::executable(), kiosk));
    QVERIFY(QFile::setPermissions(kiosk, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
            | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    command[kiosk_at] = kiosk;
    command[settings_at] = QStringLiteral("/i") + settings;
    // The wrapper that runs the kiosk under cage, from the source tree, also as a copy.
    const int wrapper_at = command.indexOf(installed_wrapper);
    if (wrapper_at > 0) {
        const QString wrapper = work.filePath(QStringLiteral("zorvane-kiosk"));
        QVERIFY(QFile::copy(QDir(source_dir()).filePath(QStringLiteral("packaging/zorvane-kiosk")), wrapper));
        QVERIFY(QFile::setPermissions(wrapper, QFile::permissions(kiosk)));
        command[wrapper_at] = wrapper;
    }

    // The unit's own environment for the kiosk.
    QProcessEnvironment env;
    for (const QString& assignments : service_values(unit, QStringLiteral("Environment"))) {
        for (const QString& assignment : unit_words(assignments)) {
            const int eq = assignment.indexOf(QLatin1Char('='));
            // XDG_RUNTIME_DIR names the directory systemd makes for the unit (RuntimeDirectory=);
            // the test's compositor runs in a runtime directory of its own.
            if (eq > 0 && assignment.left(eq) != QLatin1String("XDG_RUNTIME_DIR"))
                env.insert(assignment.left(eq), assignment.mid(eq + 1));
        }
    }

    Compositor cage;
    QString error;
    QVERIFY2(cage.start_kiosk_compositor(command, work.path(), env, &error), qPrintable(error));

    QImage shot;
    const bool shown = wait_until(
        [&] {
            shot = cage.screenshot();
            return shot.size() == screen && colour_share(shot, top, QColor(prompt.look.background)) > 0.9
                && colour_share(shot, left, QColor(price.look.background)) > 0.99
                && colour_share(shot, right, QColor(remainder.look.background)) > 0.99;
        },
        30000, 250);
    if (!shown) {
        work.setAutoRemove(false);
        QFAIL(qPrintable(QStringLiteral("the panels do not show; screenshot %1\ncommand: %2\ncage:\n%3")
                             .arg(keep_screenshot(shot, work.path(), QStringLiteral("failure")),
                                 command.join(QLatin1Char(' ')), cage.log())));
    }
    // The kiosk's prompt is drawn as Qt draws that label: the text is there, not just the colour.
    // Qt on Wayland draws at 96 dpi (the output tells no physical size).
    const QImage label = render_label(prompt.text, prompt.look, top.size(), 96);
    if (differing_pixels(shot, top, label) > stray_pixels) {
        work.setAutoRemove(false);
        keep_screenshot(label, work.path(), QStringLiteral("prompt-label"));
        QFAIL(qPrintable("the prompt differs from its label; screenshot "
            + keep_screenshot(shot, work.path(), QStringLiteral("prompt"))));
    }
    QVERIFY(cage.running());
    // The kiosk wrote its image format report into the working directory as the test user.
    QVERIFY(read_file(work.filePath(QStringLiteral("iformats.txt"))).startsWith("supported format= "));
    cage.stop();
}

QTEST_MAIN(tst_E2EService)
#include "tst_e2e_service.moc"
