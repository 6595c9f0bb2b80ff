/*
 * Runs the kiosk's settings parsing through CXmlHandler and watches it: every SAX callback reaches
 * the base, and startElement calls it before its own checks, so a tag the base refuses ends the
 * parse here too. The line of each accepted element goes into a SettingsSource, and doubtful
 * values become warnings, with lines taken from the locator the parser hands over first. Two
 * pieces of state span callbacks: in_panel, from a panel's start tag to its end tag, and text, the
 * character data since the last start tag, which is checked when timeout closes.
 */
#include "checkinghandler.h"

#include <QColor>
#include <QCoreApplication>

// The QXml SAX classes are deprecated in Qt; their warnings are silenced until the matching pop at
// the end of the file.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED

namespace {

using preview_text::tr;

// Attributes an interior element may carry, which product fields accept too; those in
// interior_numbers must be whole numbers, while background and foreground are checked as colours.
const QStringList interior_attributes = {
    QStringLiteral("background"), QStringLiteral("foreground"), QStringLiteral("fontname"),
    QStringLiteral("fontsize"), QStringLiteral("fontbold"), QStringLiteral("fontitalic"),
    QStringLiteral("fontunderline")};
const QStringList interior_numbers = {QStringLiteral("fontsize"), QStringLiteral("fontbold"),
                                      QStringLiteral("fontitalic"), QStringLiteral("fontunderline")};

bool is_field(const QString& name)
{
    return name == QLatin1String("name") || name == QLatin1String("price") || name == QLatin1String("remainder");
}

bool is_panel_part(const QString& name)
{
    return name == QLatin1String("content") || name == QLatin1String("interior") || name == QLatin1String("size");
}

// Every element name startElement handles; all but timeout and exitbarcode are matched by earlier
// branches, so only those two reach the is_known branch.
bool is_known(const QString& name)
{
    static const QStringList known = {
        QStringLiteral("zorvane"), QStringLiteral("layout"), QStringLiteral("panel"),
        QStringLiteral("content"), QStringLiteral("interior"), QStringLiteral("size"),
        QStringLiteral("name"), QStringLiteral("price"), QStringLiteral("remainder"),
        QStringLiteral("timeout"), QStringLiteral("connectstring"), QStringLiteral("exitbarcode"),
        QStringLiteral("scanner")};
    return known.contains(name);
}

// A base-10 int parse: '12' passes, while '1.5', '12px' and values beyond the int range such as
// '3000000000' fail.
bool is_number(const QString& value)
{
    bool ok = false;
    value.toInt(&ok, 10);
    return ok;
}

} // namespace

// record is the Settings the base fills; here only its panel count is read, to number panels in
// labels.
CCheckingHandler::CCheckingHandler(Settings* settings)
    : CXmlHandler(settings)
    , record(settings)
{
}

void CCheckingHandler::setDocumentLocator(QXmlLocator* locator)
{
    this->locator = locator;
    CXmlHandler::setDocumentLocator(locator);
}

int CCheckingHandler::current_line() const
{
    // 0 without a locator, which a Finding takes as an unknown line.
    return locator ? locator->lineNumber() : 0;
}

void CCheckingHandler::notice(int line, const QString& element, const QString& text)
{
    // Severity stays Warning; only the parse refusal is an Error.
    Finding finding;
    finding.line = line;
    finding.element = element;
    finding.text = text;
    noticed.append(finding);
}

bool CCheckingHandler::startElement(const QString& namespaceURI, const QString& localName, const QString& qName,
                                    const QXmlAttributes& atts)
{
    // The kiosk's own parsing first: what it refuses is refused here the same way.
    if (!CXmlHandler::startElement(namespaceURI, localName, qName, atts)) {
        // Kept so that fatalError can name the tag the kiosk refused.
        refused_element = qName;
        return false;
    }
    // text restarts at every start tag, so for <timeout>12</timeout> it holds just '12' when the
    // end tag comes.
    text.clear();
    const int line = current_line();
    // Numbered by the last panel the record holds once the base has handled this tag.
    const QString panel_label = tr("panel %1").arg(record->panels.size() - 1);

    if (qName == QLatin1String("zorvane")) {
        // Only the first root element's line is kept.
        if (lines.root_line == 0)
            lines.root_line = line;
        check_attribute_names({QStringLiteral("version")}, QStringLiteral("<zorvane>"), atts, line);
    } else if (qName == QLatin1String("panel")) {
        // A panel start tag before the open panel's end: a warning, naming the still-open panel by
        // the index one below this label.
        if (in_panel) {
            notice(line, panel_label,
                   tr("opened inside panel %1: panels do not nest, so this starts the next panel and what "
                      "follows its end belongs to no panel")
                       .arg(record->panels.size() - 2));
        }
        in_panel = true;
        PanelSource source;
        source.line = line;
        // One PanelSource per panel tag, so index i here follows panel i of the record.
        lines.panels.append(source);
        check_attribute_names({}, panel_label, atts, line);
    } else if (is_panel_part(qName)) {
        const QString tag = QLatin1Char('<') + qName + QLatin1Char('>');
        if (!in_panel) {
            notice(line, tag, tr("outside a panel: the kiosk ignores it"));
        } else {
            // lines.panels cannot be empty here, because in_panel is set only after an append; a
            // repeated part overwrites its line, so the last element wins.
            PanelSource& source = lines.panels.last();
            (qName == QLatin1String("content")    ? source.content_line
             : qName == QLatin1String("interior") ? source.interior_line
                                                  : source.size_line) = line;
            check_element(qName, panel_label + QLatin1Char(' ') + tag, atts, line);
        }
    } else if (is_field(qName)) {
        const QString tag = QLatin1Char('<') + qName + QLatin1Char('>');
        // Product fields count only outside panels; one inside a panel gets a warning and its line
        // is not recorded.
        if (in_panel) {
            notice(line, panel_label + QLatin1Char(' ') + tag,
                   tr("a product field inside a panel: the kiosk ignores it; write it after the panel's end"));
        } else {
            (qName == QLatin1String("name")    ? lines.name_line
             : qName == QLatin1String("price") ? lines.price_line
                                               : lines.remainder_line) = line;
            check_element(qName, tag, atts, line);
        }
    } else if (qName == QLatin1String("layout")) {
        lines.layout_line = line;
        check_element(qName, QStringLiteral("<layout>"), atts, line);
    } else if (qName == QLatin1String("scanner")) {
        check_element(qName, QStringLiteral("<scanner>"), atts, line);
    } else if (qName == QLatin1String("connectstring")) {
        lines.connectstring_line = line;
        check_element(qName, QStringLiteral("<connectstring>"), atts, line);
    } else if (is_known(qName)) {
        // timeout, exitbarcode: their text is what counts
        (qName == QLatin1String("timeout") ? lines.timeout_line : lines.exitbarcode_line) = line;
        check_attribute_names({}, QLatin1Char('<') + qName + QLatin1Char('>'), atts, line);
    } else {
        QString label = QLatin1Char('<') + qName + QLatin1Char('>');
        if (in_panel)
            label = panel_label + QLatin1Char(' ') + label;
        notice(line, label, tr("not an element of the settings file: the kiosk ignores it"));
    }
    return true;
}

void CCheckingHandler::check_element(const QString& qName, const QString& label, const QXmlAttributes& atts,
                                     int line)
{
    if (qName == QLatin1String("layout")) {
        check_attribute_names({QStringLiteral("vertical")}, label, atts, line);
        check_numbers({QStringLiteral("vertical")}, label, atts, line);
    } else if (qName == QLatin1String("scanner")) {
        check_attribute_names({QStringLiteral("suffix")}, label, atts, line);
        check_numbers({QStringLiteral("suffix")}, label, atts, line);
    } else if (qName == QLatin1String("connectstring")) {
        check_attribute_names({QStringLiteral("pooling")}, label, atts, line);
        check_numbers({QStringLiteral("pooling")}, label, atts, line);
    } else if (qName == QLatin1String("content")) {
        check_attribute_names({QStringLiteral("type"), QStringLiteral("text"), QStringLiteral("filename"),
                               QStringLiteral("path"), QStringLiteral("timeout")},
                              label, atts, line);
        check_numbers({QStringLiteral("timeout")}, label, atts, line);
        // A non-empty type other than 'text' that to_type still maps to Text gets a warning.
        const QString type = atts.value(QStringLiteral("type"));
        if (!type.isEmpty() && type != QLatin1String("text")
            && settings_values::to_type(type) == ContentType::Text) {
            notice(line, label, tr("type '%1' is not picture, movie or video: the panel is a text panel").arg(type));
        }
        // A non-text type beside a non-empty text attribute: the warning says the text decides.
        if (!type.isEmpty() && settings_values::to_type(type) != ContentType::Text
            && !atts.value(QStringLiteral("text")).isEmpty()) {
            notice(line, label, tr("a text makes the panel a text panel: the type '%1' does not count").arg(type));
        }
    } else if (qName == QLatin1String("interior")) {
        check_attribute_names(interior_attributes, label, atts, line);
        check_numbers(interior_numbers, label, atts, line);
        check_colours(label, atts, line);
    } else if (qName == QLatin1String("size")) {
        check_attribute_names({QStringLiteral("width"), QStringLiteral("height")}, label, atts, line);
        check_numbers({QStringLiteral("width"), QStringLiteral("height")}, label, atts, line);
    } else if (is_field(qName)) {
        // Fields take panel, expression and defaultvalue on top of the interior attributes, and
        // panel must be a whole number.
        check_attribute_names(QStringList{QStringLiteral("panel"), QStringLiteral("expression"),
                                          QStringLiteral("defaultvalue")}
                                  + interior_attributes,
                              label, atts, line);
        check_numbers(QStringList{QStringLiteral("panel")} + interior_numbers, label, atts, line);
        check_colours(label, atts, line);
    }
}

void CCheckingHandler::check_attribute_names(const QStringList& known, const QString& label,
                                             const QXmlAttributes& atts, int line)
{
    // Each unknown attribute gives its own warning, on the element's start-tag line.
    for (int i = 0; i < atts.count(); ++i) {
        // Attributes with a namespace prefix (xsi:...) belong to other readers of the file.
        if (!known.contains(atts.qName(i)) && !atts.qName(i).contains(QLatin1Char(':')))
            notice(line, label, tr("attribute '%1' is not read by the kiosk").arg(atts.qName(i)));
    }
}

void CCheckingHandler::check_numbers(const QStringList& names, const QString& label, const QXmlAttributes& atts,
                                     int line)
{
    for (const QString& name : names) {
        // An absent attribute reads as empty and is skipped; 'fontsize="12px"' gets a warning.
        const QString value = atts.value(name);
        if (!value.isEmpty() && !is_number(value))
            notice(line, label, tr("%1 '%2' is not a whole number: the kiosk reads 0").arg(name, value));
    }
}

void CCheckingHandler::check_colours(const QString& label, const QXmlAttributes& atts, int line)
{
    for (const QString& name : {QStringLiteral("background"), QStringLiteral("foreground")}) {
        // isValidColor accepts colour names and #-hex forms such as 'red' or '#ff0000'; 'redd'
        // gets a warning.
        const QString value = atts.value(name);
        if (!value.isEmpty() && !QColor::isValidColor(value))
            notice(line, label, tr("%1 '%2' is not a colour: the kiosk draws black").arg(name, value));
    }
}

bool CCheckingHandler::endElement(const QString& namespaceURI, const QString& localName, const QString& qName)
{
    if (qName == QLatin1String("panel")) {
        // Any panel end tag closes the panel, even after a second start tag.
        in_panel = false;
    } else if (qName == QLatin1String("timeout") && !text.isEmpty() && !is_number(text)) {
        // Reported on the line of the timeout start tag rather than the locator's line at the end
        // tag.
        notice(lines.timeout_line, QStringLiteral("<timeout>"),
               tr("'%1' is not a whole number of seconds: the kiosk reads 0").arg(text));
    }
    return CXmlHandler::endElement(namespaceURI, localName, qName);
}

bool CCheckingHandler::characters(const QString& ch)
{
    // Appended, because the parser may deliver one run of text in several calls.
    text += ch;
    return CXmlHandler::characters(ch);
}

bool CCheckingHandler::fatalError(const QXmlParseException& exception)
{
    parse_failed = true;
    refusal.severity = Finding::Error;
    refusal.line = exception.lineNumber();
    refusal.column = exception.columnNumber();
    // Set only when the base refused a start tag; for any other fatal error the finding names no
    // element.
    if (!refused_element.isEmpty())
        refusal.element = QLatin1Char('<') + refused_element + QLatin1Char('>');
    refusal.text = tr("the kiosk refuses the settings file: %1").arg(exception.message());
    // The base then reacts as the kiosk does; the parse-error box it raises arrives at
    // show_message.
    return CXmlHandler::fatalError(exception);
}

void CCheckingHandler::show_message(const QString& title, const QString& text)
{
    // Replaces the base's display: the box is stored for box_title and box_text and never shown.
    shown_title = title;
    shown_text = text;
}

QT_WARNING_POP
