#pragma once

#include "checkinghandler.h"
#include "finding.h"
#include "settings.h"

#include <QSize>
#include <QString>

// Checks of a read Settings record that need nothing but the record, the lines it came from and
// the screen size: panels, layout, fields, expressions, timeout, connect string, exit barcode.
namespace preview_checks {

// The room a panel takes on the screen: its size with an unset or negative side as 0, the way
// the panel widget fixes its size.
QSize panel_extent(const PanelSettings& panel);

// The room the whole screen of panels takes: one column of panels whose last two share the
// bottom row side by side (or a single column when vertical); no spacing, no margins.
QSize layout_extent(const Settings& settings);

// The column that an SQL select-list item yields, as far as its text tells: the alias after AS
// (or after the expression without AS), or the name of a plain column reference. Empty when the
// text does not tell (a calculation without an alias). Quotes and brackets are taken off.
QString result_column(const QString& expression);

// The characters of a code that a barcode scan can never deliver: the reader keeps only the
// characters from '!' to DEL; any other key is read as the key's Latin letter or digit.
QString unscannable_characters(const QString& code);

// Every check of this namespace on one record.
Findings check_settings(const Settings& settings, const SettingsSource& source, const QSize& screen);

} // namespace preview_checks
