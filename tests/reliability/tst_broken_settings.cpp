// Broken settings files: the main window reports each in its boxes and builds
// nothing, quickly and without crashing, whatever the file holds.
#include "modalcatcher.h"
#include "paneltext.h"
#include "panelwidget.h"
#include "pricechecker.h"
#include "xmltext.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

namespace {

// The title that the parse box must carry; brokenFile compares it exactly against the first of its
// two boxes.
const QString parse_title = QStringLiteral("Zorvane");
const QString loading_title = QStringLiteral("Loading parameters.");
const QString not_found_title = QStringLiteral("Parameters file not found.");
const QString depth_message = QString::fromUtf8("Слишком глубокая вложенность элементов в файле настроек.");

// A well-formed XML declaration and an opened root element, used as a valid start before a broken
// tail and, closed, as the content of the unreadable file.
const QByteArray good_head = "<?xml version='1.0' encoding='UTF-8'?>\n<zorvane version='1.0'>\n";

// Bytes that look like nothing in particular, the same at every run.
QByteArray garbage(int size, quint32 seed)
{
    // Seeding the generator makes the bytes repeat across runs, so a failing row can be
    // reproduced; bounded(256) yields each byte from 0 to 255.
    QRandomGenerator random(seed);
    QByteArray bytes(size, '\0');
    for (char& b : bytes)
        b = char(random.bounded(256));
    return bytes;
}

// The user id that an unreadable file keeps out: nobody, when the test runs as root.
uid_t unprivileged_uid()
{
    const passwd* pw = getpwnam("nobody");
    // uid_t(-1) marks that no such user exists; unreadableFile skips on it instead of switching
    // identity.
    return pw ? pw->pw_uid : uid_t(-1);
}

// A file the kiosk cannot open; for root, whom no file mode stops, the window is built under
// an unprivileged user's identity.
class UnreadableFile
{
public:
    explicit UnreadableFile(const QString& path)
    {
        QFile f(path);
        // ok stays false unless the file opened and at least one byte was written, so a silent
        // write failure is caught before permissions are touched.
        ok = f.open(QIODevice::WriteOnly) && f.write(good_head + "</zorvane>\n") > 0;
        f.close();
        // An empty permission set clears every mode bit, so only a process that ignores modes,
        // such as root, can still open the file.
        ok = ok && f.setPermissions(QFileDevice::Permissions());
    }
    bool ok = false;
};

} // namespace

// Each data function feeds the slot of the same name one row at a time; brokenFile and
// unreadableFile expect the window to refuse to build, while goodEncodingsStillLoad and textCheck
// check what must still be accepted.
class tst_BrokenSettings : public QObject
{
    Q_OBJECT

private slots:
    void brokenFile_data();
    void brokenFile();
    void unreadableFile();
    void goodEncodingsStillLoad_data();
    void goodEncodingsStillLoad();
    void textCheck_data();
    void textCheck();

private:
    // Builds a window on `path`; returns the boxes shown, in order.
    QVector<ModalCatcher::Box> load(const QString& path, bool* initialized, qint64* ms);
};

QVector<ModalCatcher::Box> tst_BrokenSettings::load(const QString& path, bool* initialized, qint64* ms)
{
    // The catcher and the clock start before the window exists, because the settings file is read
    // in the constructor and its boxes and time belong to the load.
    ModalCatcher catcher;
    QElapsedTimer clock;
    clock.start();
    {
        // The window lives only in this inner scope, so the elapsed time below covers both its
        // construction and its destruction.
        CPriceChecker window(path, nullptr, qApp);
        *initialized = window.initialized();
        if (*initialized) {
            window.show();
            QTest::qWait(50);
        } else if (!window.panels().isEmpty() || window.centralWidget()) {
            qWarning("a window that failed to load built a screen");
            *initialized = true;
        }
    }
    *ms = clock.elapsed();
    return catcher.boxes;
}

void tst_BrokenSettings::brokenFile_data()
{
    QTest::addColumn<QByteArray>("content");
    // For "device" the content column holds the path itself, and nothing is written.
    QTest::addColumn<QString>("kind");       // "file", "directory" or "device" (the path is taken as it is)
    QTest::addColumn<QString>("where");      // "line L, column C" of the parse box; empty: not pinned
    QTest::addColumn<QString>("message");    // the parse box's message; empty: the reader's own
    QTest::addColumn<QString>("errorText");  // what the loading box names after the file

    // Rows with an empty where, message or errorText leave that part of the box text unchecked.
    QTest::newRow("empty file") << QByteArray() << "file" << "1, символ 1" << QString() << QString();
    QTest::newRow("blanks only") << QByteArray(" \n\t\n") << "file" << QString() << QString() << QString();
    QTest::newRow("directory named as the file") << QByteArray() << "directory" << QString() << QString() << QString();

    // Wrong encodings.
    QTest::newRow("Latin-1 text in a UTF-8 file")
        << QByteArray(good_head + "<panel><content text='Caf\xe9'/></panel>\n</zorvane>\n") << "file"
        << "3, символ 26" << "invalid byte 0xe9 for encoding UTF-8" << QString();
    QTest::newRow("Windows-1251 text without a declaration")
        << QByteArray("<zorvane>\n<exitbarcode>\xc2\xfb\xf5\xee\xe4</exitbarcode>\n</zorvane>\n") << "file"
        << "2, символ 14" << "invalid byte 0xc2 for encoding UTF-8" << QString();
    QTest::newRow("UTF-8 cut inside a character")
        << QByteArray("<zorvane><exitbarcode>\xd0") << "file" << "1, символ 23" << "invalid byte 0xd0 for encoding UTF-8"
        << QString();
    QTest::newRow("encoding unknown")
        << QByteArray("<?xml version='1.0' encoding='x-shop-floor'?>\n<zorvane/>\n") << "file" << "1, символ 31"
        << "unsupported encoding x-shop-floor" << QString();
    QTest::newRow("UTF-16 named, 8-bit written")
        << QByteArray("<?xml version='1.0' encoding='UTF-16'?>\n<zorvane/>\n") << "file" << "1, символ 31"
        << "the declaration names encoding UTF-16, but the file is not written in it" << QString();
    // After the two-byte mark come nine bytes, an odd count, so the last line end is half of a
    // UTF-16 unit.
    QTest::newRow("UTF-16 with an odd byte at the end")
        << QByteArray(QByteArray("\xff\xfe", 2) + QByteArray("<\0z\0/\0>\0\n", 9)) << "file" << QString()
        << "invalid byte sequence for encoding UTF-16LE" << QString();

    // Deep nesting: the reader descends once per open element.
    QByteArray open_nest = "<zorvane>";
    // 10*1024*1024/7 is 1,497,965 copies of the seven-byte "<panel>", about 10 MB of elements that
    // are never closed; the depth box must appear long before the reader reaches the end.
    open_nest += QByteArray("<panel>").repeated(10 * 1024 * 1024 / 7);
    QTest::newRow("10 MB of nested elements, never closed")
        << open_nest << "file" << "1, символ 1801" << depth_message << depth_message;
    QByteArray closed_nest = "<zorvane>";
    // 1,747,626 openings of three bytes and as many closings of four give about 11.7 MB; the tree
    // is well formed, yet the depth limit must still refuse it.
    closed_nest += QByteArray("<a>").repeated(5 * 1024 * 1024 / 3) + QByteArray("</a>").repeated(5 * 1024 * 1024 / 3);
    closed_nest += "</zorvane>";
    QTest::newRow("10 MB of nested elements, closed")
        << closed_nest << "file" << "1, символ 777" << depth_message << depth_message;
    QTest::newRow("entities expanding without end")
        << QByteArray("<?xml version='1.0'?><!DOCTYPE zorvane [<!ENTITY a 'aaaaaaaaaa'>"
                      "<!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'><!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'>"
                      "<!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;'><!ENTITY e '&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;'>]>"
                      "<zorvane><exitbarcode>&e;&e;&e;&e;&e;&e;&e;&e;</exitbarcode></zorvane>")
        << "file" << QString() << QString() << QString();

    // Binary garbage.
    QTest::newRow("binary garbage") << garbage(65536, 9) << "file" << QString() << QString() << QString();
    QTest::newRow("garbage after a good start")
        << QByteArray(good_head + "<panel><content text='ok'/>" + garbage(4096, 11)) << "file" << QString()
        << QString() << QString();
    QTest::newRow("zero bytes after the panels, as after a power cut")
        << QByteArray(good_head + "<panel><content text='ok'/><size width='10' height='10'/></panel>\n"
                      + QByteArray(8192, '\0'))
        << "file" << "4, символ 1" << "character U+0000 is not allowed in XML" << QString();
    QTest::newRow("zero bytes inside the connect string")
        << QByteArray(good_head + "<connectstring>DSN=shop" + QByteArray(16, '\0') + "</connectstring>\n</zorvane>\n")
        << "file" << "3, символ 24" << "character U+0000 is not allowed in XML" << QString();
    QTest::newRow("control character in an attribute")
        << QByteArray(good_head + "<panel><content text='a\x01z'/></panel>\n</zorvane>\n") << "file" << "3, символ 24"
        << "character U+0001 is not allowed in XML" << QString();
    // Reading this path never reaches an end of file, so the 15-second limit in brokenFile shows
    // that the reader stops by itself.
    QTest::newRow("endless device") << QByteArray("/dev/zero") << "device" << QString() << QString() << QString();
}

void tst_BrokenSettings::brokenFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, kind);
    QFETCH(QString, where);
    QFETCH(QString, message);
    QFETCH(QString, errorText);

    // The temporary directory and everything in it are removed when the slot returns, even after a
    // failed check.
    QTemporaryDir dir;
    QString path = dir.filePath("zrvn.xml");
    if (kind == QLatin1String("directory")) {
        // A directory at the file's own path makes the open fail, which is reported as a file that
        // cannot be read rather than as a parse error.
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("device")) {
        path = QString::fromLatin1(content);
    } else {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Comparing the written count catches a short write that would otherwise test a different
        // file than the row describes.
        QCOMPARE(f.write(content), qint64(content.size()));
    }

    bool initialized = true;
    qint64 ms = 0;
    const QVector<ModalCatcher::Box> boxes = load(path, &initialized, &ms);
    QVERIFY(!initialized);
    // The limit covers building and destroying the window, so a reader that hangs on huge or
    // endless input fails here rather than stalling the suite.
    QVERIFY2(ms < 15000, qPrintable(QStringLiteral("loading took %1 ms").arg(ms)));

    if (kind == QLatin1String("directory")) {
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].title, not_found_title);
        // Only the frame of the text is pinned; the reason between "path:\n" and the final period
        // comes from the system.
        QVERIFY2(boxes[0].text.startsWith("Can't read file " + path + ":\n") && boxes[0].text.endsWith('.'),
                 qPrintable(boxes[0].text));
        return;
    }

    // The reader's box with line, column and message, then the window's own warning.
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes[0].title, parse_title);
    // The parse box must have no parent window.
    QCOMPARE(boxes[0].has_parent, false);
    QCOMPARE(boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    const QString prefix = QString::fromUtf8("Ошибка разбора файла настроек в строкеe ");
    QVERIFY2(boxes[0].text.startsWith(prefix), qPrintable(boxes[0].text));
    // With where "3, символ 26" the text must begin with the prefix, then that position, then a
    // colon and a line break.
    if (!where.isEmpty())
        QVERIFY2(boxes[0].text.startsWith(prefix + where + ":\n"), qPrintable(boxes[0].text));
    if (!message.isEmpty())
        QVERIFY2(boxes[0].text.endsWith(":\n" + message), qPrintable(boxes[0].text));
    QCOMPARE(boxes[1].title, loading_title);
    // errorText is empty for most rows, so the expected text then ends in ":\n.".
    QCOMPARE(boxes[1].text, QStringLiteral("Parameters file has some errors %1:\n%2.").arg(path, errorText));
}

void tst_BrokenSettings::unreadableFile()
{
    QTemporaryDir dir;
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7755)));
    const QString path = dir.filePath("zrvn.xml");
    UnreadableFile file(path);
    QVERIFY(file.ok);

    // Root reads any file whatever its mode: the window is then built as the user nobody.
    const bool as_root = geteuid() == 0;
    const uid_t nobody = unprivileged_uid();
    if (as_root && nobody == uid_t(-1))
        QSKIP("running as root and there is no user 'nobody' to read the file as");
    if (as_root)
        QCOMPARE(seteuid(nobody), 0);
    bool initialized = true;
    qint64 ms = 0;
    const QVector<ModalCatcher::Box> boxes = load(path, &initialized, &ms);
    if (as_root)
        QCOMPARE(seteuid(0), 0);

    QVERIFY(!initialized);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].title, not_found_title);
    // Unlike the directory case, the reason here is pinned exactly, and the box must use the
    // warning icon.
    QCOMPARE(boxes[0].text, QStringLiteral("Can't read file %1:\nPermission denied.").arg(path));
    QCOMPARE(boxes[0].icon, QMessageBox::Warning);
}

void tst_BrokenSettings::goodEncodingsStillLoad_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("shown"); // what the one text panel shows

    // The cart is outside the Basic Multilingual Plane, so the UTF-16 rows must carry a surrogate
    // pair through intact.
    const QString price = QString::fromUtf8("Цена ✓ 🛒");
    const QString xml = QStringLiteral("<zorvane><panel><content text='%1'/><size width='200' height='40'/></panel></zorvane>\n");
    QTest::newRow("UTF-8 without a declaration") << xml.arg(price).toUtf8() << price;
    QTest::newRow("UTF-8 with a byte order mark") << QByteArray("\xef\xbb\xbf" + xml.arg(price).toUtf8()) << price;
    // Qt's "UTF-16" codec writes a byte order mark ahead of the text, which is what this row
    // relies on.
    QTest::newRow("UTF-16 with a byte order mark")
        << QTextCodec::codecForName("UTF-16")->fromUnicode(xml.arg(price)) << price;
    QTest::newRow("UTF-16 big-endian without a byte order mark")
        << QTextCodec::codecForName("UTF-16BE")->fromUnicode(xml.arg(price)) << price;
    // KOI8-R and Windows-1251 have no check mark or cart, so these rows show the Cyrillic word
    // alone.
    QTest::newRow("KOI8-R as declared")
        << QTextCodec::codecForName("KOI8-R")->fromUnicode("<?xml version='1.0' encoding='KOI8-R'?>\n" + xml.arg("Цена"))
        << QStringLiteral("Цена");
    QTest::newRow("Windows-1251 as declared")
        << QTextCodec::codecForName("windows-1251")->fromUnicode("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n" + xml.arg("Цена"))
        << QStringLiteral("Цена");
    // CRLF, a lone CR and a tab inside the attribute must all be accepted; the panel is expected
    // to show the tab unchanged.
    QTest::newRow("tabs and line ends of every kind") << QByteArray("<zorvane>\r\n\t<panel><content text='a\tb'/>"
                                                                    "<size width='200' height='40'/></panel>\r</zorvane>")
                                                      << "a\tb";
    // Two hundred levels deep is no problem: only the pathological nesting is refused.
    QTest::newRow("deep but not too deep")
        << QByteArray("<zorvane>" + QByteArray("<a>").repeated(200)
                      + "<panel><content text='deep'/><size width='200' height='40'/></panel>"
                      + QByteArray("</a>").repeated(200) + "</zorvane>")
        << "deep";
}

void tst_BrokenSettings::goodEncodingsStillLoad()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, shown);

    QTemporaryDir dir;
    const QString path = dir.filePath("zrvn.xml");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
    f.close();

    ModalCatcher catcher;
    CPriceChecker window(path, nullptr, qApp);
    // value(0) yields an empty Box when the list is empty, so the failure message is safe to build
    // either way.
    QVERIFY2(catcher.boxes.isEmpty(), qPrintable(catcher.boxes.value(0).text));
    QVERIFY(window.initialized());
    QCOMPARE(window.panels().size(), 1);
    window.show();
    // QTRY_COMPARE polls because the panel may paint its text only after show has been processed
    // by the event loop.
    QTRY_COMPARE(visible_texts(window.panels()[0]), QStringList{shown});
}

// These rows call decode_xml_text directly; line and column are 1-based and count characters, and
// for rows that pass they are placeholders never compared.
void tst_BrokenSettings::textCheck_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");

    // The checks on their own, at the edges of what UTF-8 and XML allow.
    QTest::newRow("empty") << QByteArray() << true << 0 << 0;
    QTest::newRow("highest code point") << QByteArray("<a>\xf4\x8f\xbf\xbf</a>") << true << 0 << 0;
    QTest::newRow("above the highest code point") << QByteArray("<a>\xf4\x90\x80\x80</a>") << false << 1 << 4;
    QTest::newRow("overlong slash") << QByteArray("<a>\xc0\xaf</a>") << false << 1 << 4;
    QTest::newRow("encoded surrogate") << QByteArray("<a>\xed\xa0\x80</a>") << false << 1 << 4;
    QTest::newRow("stray continuation byte") << QByteArray("<a>\n\nx\x80</a>") << false << 3 << 2;
    QTest::newRow("U+FFFE") << QByteArray("<a>\xef\xbf\xbe</a>") << false << 1 << 4;
    QTest::newRow("U+FFFD is a character") << QByteArray("<a>\xef\xbf\xbd</a>") << true << 0 << 0;
    QTest::newRow("escape character") << QByteArray("<a>\x1b[0m</a>") << false << 1 << 4;
    // Delete is allowed while the escape character above is refused, so the check must not reject
    // every control byte.
    QTest::newRow("delete character") << QByteArray("<a>\x7f</a>") << true << 0 << 0;
}

void tst_BrokenSettings::textCheck()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QFETCH(int, line);
    QFETCH(int, column);

    QString text;
    XmlTextFault fault;
    QCOMPARE(decode_xml_text(bytes, &text, &fault), ok);
    if (ok) {
        // On success the decoded text must equal a plain UTF-8 decode of the same bytes, which for
        // the empty row is an empty string.
        QCOMPARE(text, QString::fromUtf8(bytes));
    } else {
        QCOMPARE(fault.line, line);
        QCOMPARE(fault.column, column);
        QVERIFY(!fault.message.isEmpty());
    }
}

// QTEST_MAIN creates the application object that qApp names, which load and goodEncodingsStillLoad
// pass as the window's parent.
QTEST_MAIN(tst_BrokenSettings)
#include "tst_broken_settings.moc"
