/*
 * Exercises the content directory listing and the information log with no widget involved. The
 * listing tests fill temporary directories through create_entries and compare content_files with
 * absolute paths in an order that ignores letter case. The log tests check each line builder's
 * text at one fixed time, the CR LF byte form of a line, and append_info_lines against a log in a
 * working directory that ScopedWorkDir swaps in for each test, so no test sees a log left by
 * another.
 */
#include <QtTest>

#include "contentfiles.h"
#include "infolog.h"
#include "paneltestutil.h"

// The content directory listing and the information log, without any widget.
class tst_PanelFiles : public QObject
{
    Q_OBJECT

private slots:
    void listing_data();
    void listing();
    void listing_of_missing_directory();
    // An empty directory argument is tested to mean the working directory.
    void listing_of_working_directory();

    void line_texts_data();
    void line_texts();
    void line_bytes_end_in_cr_lf();
    void append_keeps_what_was_there();
    void append_creates_missing_log();
    // A directory under the log's name makes both append_info_lines and open_info_log report
    // failure.
    void append_to_unopenable_log_fails();
};

namespace {

// Creates the entries of `names` in `dir`; a name ending in "/" is a directory.
bool create_entries(const QString& dir, const QStringList& names)
{
    // The loop stops at the first entry it cannot make, so a false return can leave the directory
    // partly filled.
    for (const QString& name : names) {
        if (name.endsWith(QLatin1Char('/'))) {
            // The name keeps its trailing slash and is taken relative to dir, so "sub/" becomes
            // dir/sub.
            if (!QDir(dir).mkpath(name))
                return false;
            continue;
        }
        QFile file(QDir(dir).absoluteFilePath(name));
        // Each file gets one byte so it is a non-empty plain file; a short write counts as
        // failure.
        if (!file.open(QIODevice::WriteOnly) || file.write("x") != 1)
            return false;
    }
    return true;
}

// Fixed rather than current, so each expected line in line_texts_data can be written out in full.
const QDateTime fixed_time(QDate(2024, 3, 5), QTime(9, 7, 3));

} // namespace

void tst_PanelFiles::listing_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected");

    // Names in lower, upper and mixed case, plus a subdirectory and a dot file; the rows show that
    // neither of the last two is listed.
    const QStringList mixed = {"b.png", "A.jpg", "C.PNG", "d.gif", "sub/", ".hidden.png"};
    // A.jpg, b.png, C.PNG, d.gif is alphabetical with case ignored; a case-sensitive sort would
    // put A and C before b.
    QTest::newRow("empty filter lists every plain file")
        << mixed << "" << QStringList{"A.jpg", "b.png", "C.PNG", "d.gif"};
    // C.PNG matches "*.png", so matching ignores letter case, yet .hidden.png still stays out.
    QTest::newRow("wildcard matches either letter case")
        << mixed << "*.png" << QStringList{"b.png", "C.PNG"};
    QTest::newRow("patterns separated by blanks")
        << mixed << "*.jpg *.png" << QStringList{"A.jpg", "b.png", "C.PNG"};
    QTest::newRow("patterns separated by semicolons")
        << mixed << "*.gif;*.jpg" << QStringList{"A.jpg", "d.gif"};
    QTest::newRow("a single file name")
        << mixed << "b.png" << QStringList{"b.png"};
    QTest::newRow("nothing matches") << mixed << "*.avi" << QStringList{};
    // Worked: compared in lower case, a.png < a0.png < b1.png < b2.png < c.png, which is the
    // expected list.
    QTest::newRow("order ignores letter case")
        << QStringList{"b2.png", "B1.png", "a.png", "C.png", "A0.png"} << "*.png"
        << QStringList{"a.png", "A0.png", "B1.png", "b2.png", "C.png"};
    QTest::newRow("directories are not listed even when they match")
        << QStringList{"clips.mp4/", "intro.mp4"} << "*.mp4" << QStringList{"intro.mp4"};
    // No entries and an empty filter give an empty list, not a failure.
    QTest::newRow("empty directory") << QStringList{} << "" << QStringList{};
}

void tst_PanelFiles::listing()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(create_entries(dir.path(), entries));

    QStringList expected_paths;
    for (const QString& name : expected)
        expected_paths.append(QDir(dir.path()).absoluteFilePath(name));

    // content_files returns absolute paths, so the expected names were first joined onto the
    // temporary directory.
    QCOMPARE(content_files(dir.path(), filter), expected_paths);
}

void tst_PanelFiles::listing_of_missing_directory()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A directory that does not exist gives an empty list both with and without a filter.
    QCOMPARE(content_files(dir.filePath(QStringLiteral("no-such-dir")), QString()), QStringList());
    QCOMPARE(content_files(dir.filePath(QStringLiteral("no-such-dir")), QStringLiteral("*.png")),
             QStringList());
}

void tst_PanelFiles::listing_of_working_directory()
{
    ScopedWorkDir work;
    QVERIFY(work.is_valid());
    QVERIFY(create_entries(work.path(), {"b.png", "a.png", "c.txt"}));

    const QStringList expected = {QDir(work.path()).absoluteFilePath(QStringLiteral("a.png")),
                                  QDir(work.path()).absoluteFilePath(QStringLiteral("b.png"))};
    // The filter leaves c.txt out, and b.png, though created first, still comes after a.png.
    QCOMPARE(content_files(QString(), QStringLiteral("*.png")), expected);
}

void tst_PanelFiles::line_texts_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");

    // Qt's text date, the same in every locale.
    QTest::newRow("timestamp") << info_log_timestamp(fixed_time) << "Tue Mar 5 09:07:03 2024";
    // The path follows ": picture file: " unchanged, its blank included.
    QTest::newRow("picture file")
        << picture_file_line(fixed_time, QStringLiteral("/srv/slides/a b.png"))
        << "Tue Mar 5 09:07:03 2024: picture file: /srv/slides/a b.png";
    QTest::newRow("video file")
        << video_file_line(fixed_time, QStringLiteral("/srv/clips/intro.mp4"))
        << "Tue Mar 5 09:07:03 2024: video file: /srv/clips/intro.mp4";
    QTest::newRow("video file that cannot be opened")
        << video_open_failed_line(fixed_time, QStringLiteral("/srv/clips/locked.mkv"))
        << "Tue Mar 5 09:07:03 2024: can't open video file: /srv/clips/locked.mkv";
    QTest::newRow("mp4 supported")
        << video_support_mp4_line(fixed_time, true) << "Tue Mar 5 09:07:03 2024: video suppot mp4: yes";
    QTest::newRow("mp4 not supported")
        << video_support_mp4_line(fixed_time, false) << "Tue Mar 5 09:07:03 2024: video suppot mp4: no";
    QTest::newRow("mkv supported")
        << video_support_mkv_line(fixed_time, true) << "Tue Mar 5 09:07:03 2024: video suppot mkv: yes";
    QTest::newRow("mkv not supported")
        << video_support_mkv_line(fixed_time, false) << "Tue Mar 5 09:07:03 2024: video suppot mkv: no";
    // media_error_line takes no time; its line is the code in decimal, whatever its number of
    // digits.
    QTest::newRow("media error has no timestamp") << media_error_line(3) << "mediaplayer error: 3";
    QTest::newRow("no error") << media_error_line(0) << "mediaplayer error: 0";
    QTest::newRow("two-digit error code") << media_error_line(12) << "mediaplayer error: 12";
}

void tst_PanelFiles::line_texts()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    QCOMPARE(line, expected);
}

void tst_PanelFiles::line_bytes_end_in_cr_lf()
{
    // CR LF is appended to any text, so an empty text becomes a bare line end.
    QCOMPARE(info_log_bytes(QStringLiteral("mediaplayer error: 1")),
             QByteArray("mediaplayer error: 1\r\n"));
    QCOMPARE(info_log_bytes(QString()), QByteArray("\r\n"));
    // Paths outside ASCII are stored in the local 8-bit code page.
    const QString path = QStringLiteral("/srv/слайды/ö.png");
    // The expected bytes come from toLocal8Bit, so the test holds whatever the machine's code page
    // is.
    QCOMPARE(info_log_bytes(path), path.toLocal8Bit() + "\r\n");
}

void tst_PanelFiles::append_keeps_what_was_there()
{
    ScopedWorkDir work;
    QVERIFY(work.is_valid());

    // A longer earlier content shows that the log is neither truncated nor overwritten
    // from its start.
    const QByteArray earlier("an earlier line that is longer than the new ones\r\n");
    {
        QFile log(info_log_file_name());
        QVERIFY(log.open(QIODevice::WriteOnly));
        // A short write would leave the earlier content incomplete and the final comparison
        // meaningless.
        QCOMPARE(log.write(earlier), qint64(earlier.size()));
    }

    // Two calls, the first with two lines, cover several lines in one append and appends across
    // separate opens of the log.
    QVERIFY(append_info_lines({QStringLiteral("first"), QStringLiteral("second")}));
    QVERIFY(append_info_lines({media_error_line(2)}));

    // Lines come out in the order given, each ending in CR LF, after the earlier bytes.
    QCOMPARE(info_log_contents(), earlier + "first\r\nsecond\r\nmediaplayer error: 2\r\n");
}

void tst_PanelFiles::append_creates_missing_log()
{
    ScopedWorkDir work;
    QVERIFY(work.is_valid());
    // The fresh working directory guarantees the append is the one that creates the log.
    QVERIFY(!QFile::exists(info_log_file_name()));

    QVERIFY(append_info_lines({picture_file_line(fixed_time, QStringLiteral("/a.png"))}));

    QCOMPARE(info_log_contents(), QByteArray("Tue Mar 5 09:07:03 2024: picture file: /a.png\r\n"));
    // The literal name checks where info_log_file_name puts the log, instead of trusting that
    // function.
    QVERIFY(QFile::exists(QDir(work.path()).absoluteFilePath(QStringLiteral("zrvn_info.txt"))));
}

void tst_PanelFiles::append_to_unopenable_log_fails()
{
    ScopedWorkDir work;
    QVERIFY(work.is_valid());
    // A directory in the log's place cannot be opened as a file.
    QVERIFY(QDir(work.path()).mkdir(info_log_file_name()));

    // append_info_lines returns false when the log cannot be opened, and open_info_log returns
    // false for the same log.
    QVERIFY(!append_info_lines({QStringLiteral("dropped")}));
    QFile log;
    QVERIFY(!open_info_log(log));
}

// No widget is made here, so the tests run without a GUI application.
QTEST_GUILESS_MAIN(tst_PanelFiles)
#include "tst_panelfiles.moc"
