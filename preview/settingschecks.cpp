/*
 * Looks for mistakes in a read settings record that the kiosk accepts without complaint: panels
 * that take no room, a layout larger than the screen, fields on missing or shared panels or
 * reading the wrong result column, an odd timeout, the placeholder connect string, and an exit
 * barcode that cannot be scanned. check_settings runs the private checks in a fixed order, and
 * each appends to one list. Each finding takes its line from SettingsSource, where 0 stands for an
 * element the file does not have. The public helpers compute the figures the checks compare: a
 * panel's extent, the whole layout's extent, an expression's result column and the characters a
 * scan cannot deliver.
 */
#include "settingschecks.h"

#include "keymap.h"
#include "statements.h"

#include <QCoreApplication>
#include <QMap>
#include <QRegularExpression>

namespace preview_checks {

namespace {

using preview_text::tr;

// Sets the line, element and text; the severity is left at Finding's default.
Finding warning(int line, const QString& element, const QString& text)
{
    Finding finding;
    finding.line = line;
    finding.element = element;
    finding.text = text;
    return finding;
}

// An identifier, or a quoted or bracketed name (the capture takes off the quotes).
const QString name_pattern = QStringLiteral(
    "(?:\"([^\"]+)\"|\\[([^\\]]+)\\]|`([^`]+)`|'([^']+)'|([\\p{L}_][\\p{L}\\p{N}_$#@]*))");

// The name pattern has five alternatives, each with its own capture, and only the one that matched
// is non-empty. For example, "[Unit Price]" yields "Unit Price" and a bare word yields itself.
QString captured_name(const QRegularExpressionMatch& match)
{
    for (int i = 1; i <= match.lastCapturedIndex(); ++i) {
        if (!match.captured(i).isEmpty())
            return match.captured(i);
    }
    return QString();
}

// Words that can end an expression without being an alias, such as the END of a CASE. The
// comparison ignores case, so "end" counts too.
bool is_keyword(const QString& word)
{
    static const QStringList keywords = {
        QStringLiteral("END"),  QStringLiteral("NULL"), QStringLiteral("TRUE"),  QStringLiteral("FALSE"),
        QStringLiteral("AND"),  QStringLiteral("OR"),   QStringLiteral("NOT"),   QStringLiteral("IS"),
        QStringLiteral("ELSE"), QStringLiteral("THEN"), QStringLiteral("WHEN"),  QStringLiteral("CASE"),
        QStringLiteral("AS"),   QStringLiteral("IN"),   QStringLiteral("LIKE"),  QStringLiteral("BETWEEN"),
        QStringLiteral("FROM"), QStringLiteral("WHERE"), QStringLiteral("ASC"),  QStringLiteral("DESC")};
    return keywords.contains(word, Qt::CaseInsensitive);
}

QString size_text(const QSize& size)
{
    return QStringLiteral("%1 x %2").arg(QString::number(size.width()), QString::number(size.height()));
}

QString character_name(QChar c)
{
    // A tab gives "U+0009", and 'é' gives "'é' (U+00E9)", since printable characters other than
    // spaces are shown together with their code.
    const QString code = QStringLiteral("U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
    if (c.isPrint() && !c.isSpace())
        return QStringLiteral("'%1' (%2)").arg(QString(c), code);
    return code;
}

struct FieldRef
{
    const FieldSettings* field;
    QString word;    // name, price, remainder
    QString column;  // the column the kiosk reads
    int line;
};

void check_panels(const Settings& settings, const SettingsSource& source, Findings* findings)
{
    if (settings.panels.isEmpty()) {
        findings->append(warning(source.root_line, QStringLiteral("<zorvane>"),
                                 tr("no panels: the screen is empty and no product value is shown")));
        return;
    }
    for (int i = 0; i < settings.panels.size(); ++i) {
        const PanelSettings& panel = settings.panels.at(i);
        // value() yields a default PanelSource when the list is shorter, so the lines are then 0.
        const PanelSource where = source.panels.value(i);
        const QString label = tr("panel %1").arg(i);
        const QSize extent = panel_extent(panel);
        // Only panels with no area are reported. A <size> of 300x0 gives an extent of 300 x 0,
        // which is empty, and leads to the last branch.
        if (!extent.isEmpty())
            continue;
        if (where.size_line == 0) {
            findings->append(warning(where.line, label, tr("no <size>: the panel takes no room on the screen")));
        } else if (panel.size.width() < 0 || panel.size.height() < 0) {
            findings->append(warning(where.size_line, label + QStringLiteral(" <size>"),
                                     panel.size.width() < 0 && panel.size.height() < 0
                                         ? tr("neither width nor height: the panel takes no room on the screen")
                                     : panel.size.width() < 0
                                         ? tr("no width: the panel takes no room on the screen")
                                         : tr("no height: the panel takes no room on the screen")));
        } else {
            findings->append(warning(where.size_line, label + QStringLiteral(" <size>"),
                                     tr("%1: the panel takes no room on the screen").arg(size_text(panel.size))));
        }
    }
}

void check_layout(const Settings& settings, const SettingsSource& source, const QSize& screen, Findings* findings)
{
    const QSize extent = layout_extent(settings);
    // For example, a layout extent of 1920 x 1200 on a 1920 x 1080 screen is only taller, so it
    // gives one "taller than" warning.
    const bool wider = extent.width() > screen.width();
    const bool taller = extent.height() > screen.height();
    if (!wider && !taller)
        return;
    const QString how = wider && taller ? tr("wider and taller than") : wider ? tr("wider than") : tr("taller than");
    findings->append(warning(source.layout_line, QStringLiteral("<layout>"),
                             tr("the panels take %1, %2 the %3 screen: the kiosk cuts off what lies beyond")
                                 .arg(size_text(extent), how, size_text(screen))));
}

void check_fields(const Settings& settings, const SettingsSource& source, Findings* findings)
{
    const FieldRef fields[] = {
        {&settings.name, QStringLiteral("name"), QStringLiteral("name"), source.name_line},
        {&settings.price, QStringLiteral("price"), QStringLiteral("price"), source.price_line},
        {&settings.remainder, QStringLiteral("remainder"), QStringLiteral("saldo"), source.remainder_line},
    };
    // The map holds the field that was placed on each panel last. If name, price and remainder all
    // use panel 1, price is reported against name and remainder against price.
    QMap<int, QString> taken; // panel -> the field shown there so far
    for (const FieldRef& ref : fields) {
        const QString tag = QLatin1Char('<') + ref.word + QLatin1Char('>');
        const int panel = ref.field->panel;
        // Panel -1 is accepted without a warning; any other number outside 0 to size-1 is
        // reported.
        if (panel != -1 && !settings.has_panel(panel)) {
            // A line of 0 means the file has no element for this field, so the panel number is the
            // built-in one.
            const QString which = ref.line == 0 ? tr("the built-in panel %1").arg(panel) : tr("panel %1").arg(panel);
            const QString range = settings.panels.isEmpty()      ? tr("there are no panels")
                                  : settings.panels.size() == 1 ? tr("the only panel is panel 0")
                                                                : tr("the panels are numbered 0 to %1")
                                                                      .arg(settings.panels.size() - 1);
            findings->append(warning(ref.line, tag,
                                     tr("%1 names no panel (%2): the %3 is not shown").arg(which, range, ref.word)));
        } else if (settings.has_panel(panel)) {
            if (taken.contains(panel)) {
                const QString other = taken.value(panel);
                findings->append(warning(ref.line, tag,
                                         tr("on panel %1 together with <%2>: the %3 is laid over the %2, so only "
                                            "the %3 is seen")
                                             .arg(panel)
                                             .arg(other, ref.word)));
            }
            taken.insert(panel, ref.word);
        }

        // The comparison ignores case, so "... AS Price" satisfies the price field; the remainder
        // must yield the column "saldo".
        const QString column = result_column(ref.field->expression);
        if (column.isEmpty()) {
            findings->append(warning(ref.line, tag,
                                     tr("the expression does not tell its result column; the kiosk reads the "
                                        "column '%1' (end the expression with AS %1)")
                                         .arg(ref.column)));
        } else if (column.compare(ref.column, Qt::CaseInsensitive) != 0) {
            findings->append(warning(ref.line, tag,
                                     tr("the expression yields the column '%1', but the kiosk reads '%2': the %3 "
                                        "stays empty")
                                         .arg(column, ref.column, ref.word)));
        }
    }
    // The same marker that the lookup replaces with the quantity.
    if (!lookup::has_place_marker(settings.price.expression)) {
        findings->append(warning(source.price_line, QStringLiteral("<price>"),
                                 tr("the expression has no place marker %1: the price of a weighted code is not "
                                    "multiplied by its quantity")));
    }
}

void check_timeout(const Settings& settings, const SettingsSource& source, Findings* findings)
{
    // A timeout of 0 and a negative timeout get different warnings; a line of 0 means the value is
    // the built-in one.
    if (settings.timeout == 0) {
        findings->append(warning(source.timeout_line, QStringLiteral("<timeout>"),
                                 source.timeout_line == 0
                                     ? tr("none: the built-in 0 seconds clears a product as soon as it is shown")
                                     : tr("0 seconds: a product is cleared as soon as it is shown")));
    } else if (settings.timeout < 0) {
        findings->append(warning(source.timeout_line, QStringLiteral("<timeout>"),
                                 tr("%1 seconds: a negative time never clears a product").arg(settings.timeout)));
    }
}

void check_connection(const Settings& settings, const SettingsSource& source, Findings* findings)
{
    if (settings.connectstring == builtin::connect_string()) {
        findings->append(warning(source.connectstring_line, QStringLiteral("<connectstring>"),
                                 tr("none: the built-in placeholder connects to no retail database")));
    }
}

void check_exit_barcode(const Settings& settings, const SettingsSource& source, Findings* findings)
{
    const QString& code = settings.exitbarcode;
    // An empty exit barcode is not checked at all.
    if (code.isEmpty())
        return;
    const QString bad = unscannable_characters(code);
    if (!bad.isEmpty()) {
        QStringList names;
        for (const QChar c : bad)
            names.append(character_name(c));
        findings->append(warning(source.exitbarcode_line, QStringLiteral("<exitbarcode>"),
                                 tr("'%1' holds %2, which no scan can produce (a scan delivers only the characters "
                                    "'!' to '~'): this code never ends the kiosk")
                                     .arg(code, names.join(QStringLiteral(", ")))));
    }
    // This runs independently of the character check, so a short code with bad characters gets two
    // warnings.
    if (code.size() < 3) {
        findings->append(warning(source.exitbarcode_line, QStringLiteral("<exitbarcode>"),
                                 tr("'%1' has fewer than three characters, and so short a burst is no scan: this "
                                    "code never ends the kiosk")
                                     .arg(code)));
    }
}

} // namespace

QSize panel_extent(const PanelSettings& panel)
{
    // A negative side counts as zero, so a panel without a width or height has no area.
    return QSize(qMax(panel.size.width(), 0), qMax(panel.size.height(), 0));
}

QSize layout_extent(const Settings& settings)
{
    const int n = settings.panels.size();
    // The bottom row takes the last two panels unless the layout is vertical.
    const int first_in_row = settings.vertical ? n : qMax(n - 2, 0);
    int width = 0;
    int height = 0;
    for (int i = 0; i < first_in_row; ++i) {
        const QSize extent = panel_extent(settings.panels.at(i));
        width = qMax(width, extent.width());
        height += extent.height();
    }
    int row_width = 0;
    int row_height = 0;
    for (int i = first_in_row; i < n; ++i) {
        const QSize extent = panel_extent(settings.panels.at(i));
        row_width += extent.width();
        row_height = qMax(row_height, extent.height());
    }
    // For example, panels 1920x200, 1920x600, 960x280 and 960x280 stack to 1920 x 800, and the row
    // measures 1920 x 280, so the total is 1920 x 1080.
    return QSize(qMax(width, row_width), height + row_height);
}

QString result_column(const QString& expression)
{
    const QString item = expression.trimmed();
    // An explicit alias at the very end wins: "a.price * 1.2 AS price" yields "price".
    static const QRegularExpression alias(QStringLiteral("\\bAS\\s+") + name_pattern + QStringLiteral("\\s*$"),
                                          QRegularExpression::CaseInsensitiveOption);
    QRegularExpressionMatch match = alias.match(item);
    if (match.hasMatch())
        return captured_name(match);

    // A plain column reference, optionally qualified by unquoted names: "p.name" yields "name",
    // and "dbo.[Sale Price]" yields "Sale Price".
    static const QRegularExpression column_reference(
        QStringLiteral("^(?:[\\p{L}_][\\p{L}\\p{N}_$#@]*\\s*\\.\\s*)*") + name_pattern + QStringLiteral("$"));
    match = column_reference.match(item);
    if (match.hasMatch())
        return captured_name(match);

    // An alias without AS follows a name, a number, a closing bracket or a quote.
    static const QRegularExpression bare_alias(QStringLiteral("[\\p{L}\\p{N}_$#@)\\]\"'`]\\s+") + name_pattern
                                               + QStringLiteral("\\s*$"));
    match = bare_alias.match(item);
    if (match.hasMatch()) {
        // A bare word there may be the end of the calculation itself (CASE ... END).
        if (match.captured(5).isEmpty() || !is_keyword(match.captured(5)))
            return captured_name(match);
    }
    return QString();
}

QString unscannable_characters(const QString& code)
{
    QString bad;
    // A character is collected, once only, when keymap::code_char given it and 0 returns a
    // different character.
    for (const QChar c : code) {
        // A character survives a scan only when the reader keeps it as it was typed.
        if (keymap::code_char(c, 0) != c && !bad.contains(c))
            bad.append(c);
    }
    return bad;
}

// The order of the calls is the order of the findings in the list; the report sorts them by line
// later.
Findings check_settings(const Settings& settings, const SettingsSource& source, const QSize& screen)
{
    Findings findings;
    check_panels(settings, source, &findings);
    check_layout(settings, source, screen, &findings);
    check_fields(settings, source, &findings);
    check_timeout(settings, source, &findings);
    check_connection(settings, source, &findings);
    check_exit_barcode(settings, source, &findings);
    return findings;
}

} // namespace preview_checks
