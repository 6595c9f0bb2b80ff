#pragma once

// Helpers of the preview tests: running the tool, reading its pictures, and drawing the label a
// panel shows with the kiosk's own font and colours, for comparison with the tool's pictures.

#include "pixels.h"

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace previewtest {

inline bool write_text(const QString& path, const QString& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(text.toUtf8()) >= 0;
}

inline QString read_text(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// An expected report line in which "{*}" stands for any text (a driver's or decoder's message).
inline bool line_matches(const QString& line, const QString& expected)
{
    const QStringList pieces = expected.split(QStringLiteral("{*}"));
    QStringList escaped;
    for (const QString& piece : pieces)
        escaped.append(QRegularExpression::escape(piece));
    const QRegularExpression pattern(QStringLiteral("^") + escaped.join(QStringLiteral(".*")) + QStringLiteral("$"),
                                     QRegularExpression::DotMatchesEverythingOption);
    return pattern.match(line).hasMatch();
}

// True when the lines are the expected ones, in order; *why says what differs.
inline bool lines_match(const QStringList& lines, const QStringList& expected, QString* why)
{
    bool same = lines.size() == expected.size();
    for (int i = 0; same && i < lines.size(); ++i)
        same = line_matches(lines.at(i), expected.at(i));
    if (!same)
        *why = QStringLiteral("got:\n  ") + lines.join(QStringLiteral("\n  ")) + QStringLiteral("\nexpected:\n  ")
               + expected.join(QStringLiteral("\n  "));
    return same;
}

struct ToolRun
{
    bool finished = false;
    int exit_code = -1;
    QStringList report; // standard output, a line each
    QString errors;     // standard error
    qint64 elapsed_ms = 0;
};

// Runs zorvane-preview (named by ZRVN_PREVIEW) in `workdir` and waits for its end.
inline ToolRun run_preview_tool(const QStringList& args, const QString& workdir,
                                const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                                int timeout_ms = 60000)
{
    ToolRun run;
    QProcess tool;
    tool.setWorkingDirectory(workdir);
    tool.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    tool.start(qEnvironmentVariable("ZRVN_PREVIEW"), args);
    run.finished = tool.waitForStarted(10000) && tool.waitForFinished(timeout_ms)
                   && tool.exitStatus() == QProcess::NormalExit;
    run.elapsed_ms = clock.elapsed();
    if (!run.finished) {
        tool.kill();
        tool.waitForFinished(5000);
    }
    run.exit_code = tool.exitCode();
    run.report = QString::fromUtf8(tool.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    run.errors = QString::fromLocal8Bit(tool.readAllStandardError());
    return run;
}

// The smallest rectangle holding every pixel of the colour; empty when there is none.
inline QRect bounds_of(const QImage& image, const QColor& colour)
{
    const QRgb wanted = colour.rgb();
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) == wanted)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

// How many pixels of the rectangle are not of the colour.
inline int pixels_other_than(const QImage& image, const QRect& rect, const QColor& colour)
{
    int other = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            if (image.pixel(x, y) != colour.rgb())
                ++other;
        }
    }
    return other;
}

// How a text label looks, as a test's settings file sets it; the kiosk's defaults are white text
// on black in the system font.
struct LabelLook
{
    QColor background = Qt::black;
    QColor foreground = Qt::white;
    int fontsize = 0; // points; 0: the system font's size
    bool bold = false;
};

// A kiosk label showing `text` at `size` in `look`: centred, word-wrapped plain text in the
// colours and font the test names, drawn by Qt in this process without the kiosk's code, for
// comparison with the tool's pictures.
inline QImage label_image(const LabelLook& look, const QString& text, const QSize& size)
{
    QLabel label;
    label.setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    label.setFrameShape(QFrame::NoFrame);
    label.setAutoFillBackground(true);
    QFont font;
    if (look.fontsize > 0)
        font.setPointSize(look.fontsize);
    if (look.bold)
        font.setWeight(QFont::Bold);
    label.setFont(font);
    label.setTextFormat(Qt::PlainText);
    label.setWordWrap(true);
    label.setStyleSheet(QStringLiteral("color: %1; background-color: %2").arg(look.foreground.name(), look.background.name()));
    label.setText(text);
    label.setFixedSize(size);
    return label.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace previewtest
