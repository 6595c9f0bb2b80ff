#pragma once

#include <QByteArray>
#include <QString>

// Checks of the parts that take input from outside the kiosk: the settings file reader, the
// statement texts built from a scan, and the barcode reader's burst processing. Each check feeds
// arbitrary bytes through the real code and tests what must hold for any input; it returns an
// empty text when everything held, else what went wrong. The libFuzzer targets abort on a
// non-empty result; tst_fuzz_replay runs the saved inputs through the same checks.
namespace fuzzcheck {

// Creates the one QApplication of a fuzz process (offscreen unless QT_QPA_PLATFORM says
// otherwise). The checks need an application object; a Qt Test has its own.
void start_application();

// The bytes as a settings file, read through read_settings with a handler that records its
// message box instead of showing it.
QString settings_input(const QByteArray& data);

// The bytes as a barcode template, a scan, a product code and a literal limit: template
// matching, sql_literal and every statement built from them.
QString statements_input(const QByteArray& data);

// The bytes as key presses in bursts, delivered to a barcode reader on the application object.
QString burst_input(const QByteArray& data);

using Check = QString (*)(const QByteArray&);

// The check of a target by its name ("settings", "statements", "burst"); null for another name.
Check check_for(const QString& target);

} // namespace fuzzcheck
