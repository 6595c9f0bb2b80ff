/*
 * Checks the picture and video panels of parsed Settings against the files on disk; each check
 * returns warnings placed on the panel's content line from the SettingsSource. The directory check
 * covers every picture and video panel. The picture and video checks list files through
 * content_files and test each one, and the video check blocks in a nested event loop for up to the
 * timeout for each file.
 */
#include "mediachecks.h"

#include "contentfiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>

namespace preview_checks {

namespace {

using preview_text::tr;

bool has_files(const PanelSettings& panel)
{
    // Only picture and video panels draw files from a directory.
    return panel.type == ContentType::Picture || panel.type == ContentType::Video;
}

// The panel's content element: where its directory and filter were written.
Finding content_warning(int index, const SettingsSource& source, const QString& text)
{
    const PanelSource where = source.panels.value(index);
    Finding finding;
    finding.line = where.content_line > 0 ? where.content_line : where.line;
    finding.element = tr("panel %1 <content>").arg(index);
    finding.text = text;
    return finding;
}

// A file as the integrator wrote its directory: "slides/a.jpg" rather than the absolute path.
QString shown_name(const PanelSettings& panel, const QString& file)
{
    const QString name = QFileInfo(file).fileName();
    // Path 'slides' and file '/data/slides/a.jpg' give 'slides/a.jpg'; an empty path gives
    // 'a.jpg'.
    return panel.path.isEmpty() ? name : QDir(panel.path).filePath(name);
}

} // namespace

Findings check_content_directories(const Settings& settings, const SettingsSource& source)
{
    Findings findings;
    for (int i = 0; i < settings.panels.size(); ++i) {
        const PanelSettings& panel = settings.panels.at(i);
        if (!has_files(panel))
            continue;
        // An empty path means the working directory and is shown as '.', while content_files still
        // gets the empty path.
        const QString directory = panel.path.isEmpty() ? QStringLiteral(".") : panel.path;
        const QFileInfo info(directory);
        // A missing path and a non-directory get different messages; both name the working
        // directory, since relative paths depend on it.
        if (!info.isDir()) {
            findings.append(content_warning(
                i, source,
                (info.exists() ? tr("'%1' is not a directory (the working directory is %2): the panel shows nothing")
                               : tr("directory '%1' does not exist (the working directory is %2): the panel shows "
                                    "nothing"))
                    .arg(directory, QDir::currentPath())));
        } else if (content_files(panel.path, panel.text).isEmpty()) {
            findings.append(content_warning(
                i, source,
                panel.text.isEmpty()
                    ? tr("directory '%1' holds no file: the panel shows nothing").arg(directory)
                    : tr("no file in '%1' matches '%2': the panel shows nothing").arg(directory, panel.text)));
        }
    }
    return findings;
}

// Calls check(panel index, panel, file) for every file of every panel of the given type, in the
// order of the panels and of their file lists.
template <typename Check>
void for_each_content_file(const Settings& settings, ContentType type, Check check)
{
    for (int i = 0; i < settings.panels.size(); ++i) {
        const PanelSettings& panel = settings.panels.at(i);
        if (panel.type != type)
            continue;
        const QStringList files = content_files(panel.path, panel.text);
        for (const QString& file : files)
            check(i, panel, file);
    }
}

Findings check_pictures(const Settings& settings, const SettingsSource& source)
{
    Findings findings;
    for_each_content_file(settings, ContentType::Picture, [&](int i, const PanelSettings& panel, const QString& file) {
        // Decodes the first image of the file at full size; the reader's error string gives the
        // reason for a null result.
        QImageReader reader(file);
        if (reader.read().isNull())
            findings.append(content_warning(i, source,
                                            tr("picture '%1' cannot be decoded (%2): its slide stays empty")
                                                .arg(shown_name(panel, file), reader.errorString())));
    });
    return findings;
}

QString video_problem(const QString& file, int timeout_ms)
{
    // Muted, and awaited in a local event loop that quits on the time limit, on an error, or on
    // any status past loading.
    QMediaPlayer player;
    player.setMuted(true);
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&player, &QMediaPlayer::mediaStatusChanged, &loop, [&loop](QMediaPlayer::MediaStatus status) {
        if (status != QMediaPlayer::LoadingMedia && status != QMediaPlayer::UnknownMediaStatus)
            loop.quit();
    });
    QObject::connect(&player, QOverload<QMediaPlayer::Error>::of(&QMediaPlayer::error), &loop, &QEventLoop::quit);

    player.setMedia(QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()));
    // NoMedia counts as unsettled even though the loop quits on it, so that status ends as 'no
    // answer'.
    const auto settled = [&player]() {
        return player.error() != QMediaPlayer::NoError
               || (player.mediaStatus() != QMediaPlayer::LoadingMedia
                   && player.mediaStatus() != QMediaPlayer::UnknownMediaStatus
                   && player.mediaStatus() != QMediaPlayer::NoMedia);
    };
    // Checked before exec because the player may already have settled during setMedia, and a
    // signal sent then could not quit a loop that had not started.
    if (!settled()) {
        limit.start(timeout_ms);
        loop.exec();
    }

    QString problem;
    if (player.error() != QMediaPlayer::NoError) {
        // Without an error string, the error's enum value is given as a number.
        problem = player.errorString().isEmpty() ? tr("error %1").arg(static_cast<int>(player.error()))
                                                 : player.errorString();
    } else if (player.mediaStatus() == QMediaPlayer::InvalidMedia) {
        problem = tr("invalid media");
    } else if (!settled()) {
        // A limit of 2500 ms reads 'no answer within 2.5 s'.
        problem = tr("no answer within %1 s").arg(timeout_ms / 1000.0);
    }
    player.setMedia(QMediaContent());
    return problem;
}

Findings check_videos(const Settings& settings, const SettingsSource& source, int timeout_ms)
{
    Findings findings;
    // Files are checked one after another, so each unanswered video adds up to timeout_ms to the
    // run.
    for_each_content_file(settings, ContentType::Video, [&](int i, const PanelSettings& panel, const QString& file) {
        const QString problem = video_problem(file, timeout_ms);
        if (!problem.isEmpty())
            findings.append(content_warning(i, source,
                                            tr("the media service cannot play video '%1': %2")
                                                .arg(shown_name(panel, file), problem)));
    });
    return findings;
}

} // namespace preview_checks
