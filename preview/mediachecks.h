#pragma once

#include "checkinghandler.h"
#include "finding.h"
#include "settings.h"

#include <QString>

// Checks of what the picture and video panels would show: their content directories, the
// pictures (decoded as the panel loads them) and the videos (loaded by the media service).
// Relative directories are taken from the working directory, as the kiosk takes them.
namespace preview_checks {

// Directories that are missing or hold no file that the panel's filter selects.
Findings check_content_directories(const Settings& settings, const SettingsSource& source);

// Pictures of picture panels that cannot be decoded.
Findings check_pictures(const Settings& settings, const SettingsSource& source);

// Why the media service cannot play a video file; empty when it loads it within timeout_ms.
QString video_problem(const QString& file, int timeout_ms);

// Videos of video panels that the media service reports it cannot play.
Findings check_videos(const Settings& settings, const SettingsSource& source, int timeout_ms);

} // namespace preview_checks
