#pragma once

#include "finding.h"
#include "xmlhandler.h"

#include <QString>
#include <QVector>

// Where the parts of a Settings record came from in its file: the line of the element that set
// each of them last, 0 for what no element set (a built-in value).
struct PanelSource
{
    int line = 0;          // <panel>
    int content_line = 0;
    int interior_line = 0;
    int size_line = 0;
};

struct SettingsSource
{
    int root_line = 0;
    int layout_line = 0;
    QVector<PanelSource> panels; // parallel to Settings::panels
    int name_line = 0;
    int price_line = 0;
    int remainder_line = 0;
    int timeout_line = 0;
    int connectstring_line = 0;
    int exitbarcode_line = 0;
};

QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED

// The kiosk's settings handler, watched: every element is parsed by the kiosk's own code, and
// besides the handler notes the line of each element and what it reads silently but probably
// wrongly (colours that are no colours, numbers that are no numbers, elements and attributes the
// kiosk ignores). The parse-error box is recorded instead of shown.
class CCheckingHandler : public CXmlHandler
{
public:
    explicit CCheckingHandler(Settings* settings);

    void setDocumentLocator(QXmlLocator* locator) override;
    bool startElement(const QString& namespaceURI, const QString& localName, const QString& qName,
                      const QXmlAttributes& atts) override;
    bool endElement(const QString& namespaceURI, const QString& localName, const QString& qName) override;
    bool characters(const QString& ch) override;
    bool fatalError(const QXmlParseException& exception) override;

    const SettingsSource& source() const { return lines; }
    // What was noticed while reading, in file order.
    const Findings& findings() const { return noticed; }

    // After a failed parse: where and why the kiosk refuses the file, and the box it shows.
    bool has_parse_error() const { return parse_failed; }
    Finding parse_error() const { return refusal; }
    QString box_title() const { return shown_title; }
    QString box_text() const { return shown_text; }

protected:
    void show_message(const QString& title, const QString& text) override;

private:
    int current_line() const;
    void notice(int line, const QString& element, const QString& text);
    void check_element(const QString& qName, const QString& label, const QXmlAttributes& atts, int line);
    void check_attribute_names(const QStringList& known, const QString& label, const QXmlAttributes& atts,
                               int line);
    void check_numbers(const QStringList& names, const QString& label, const QXmlAttributes& atts, int line);
    void check_colours(const QString& label, const QXmlAttributes& atts, int line);

    Settings* record;
    QXmlLocator* locator = nullptr;
    SettingsSource lines;
    Findings noticed;
    bool in_panel = false;
    QString text;            // character data since the last start tag, as the kiosk gathers it
    QString refused_element; // the element whose start tag the kiosk refused
    bool parse_failed = false;
    Finding refusal;
    QString shown_title;
    QString shown_text;
};

QT_WARNING_POP
