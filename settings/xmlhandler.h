#pragma once

#include "settings.h"

#include <QString>
#include <QtXml/QXmlDefaultHandler>

class QIODevice;

// Qt's SAX reader is deprecated in Qt 5.15; the settings format is read with it all the same.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED

// SAX handler that writes the settings file's elements straight into a Settings record.
class CXmlHandler : public QXmlDefaultHandler
{
public:
    explicit CXmlHandler(Settings* settings);
    ~CXmlHandler() override;

    bool startElement(const QString& namespaceURI, const QString& localName, const QString& qName,
                      const QXmlAttributes& atts) override;
    bool endElement(const QString& namespaceURI, const QString& localName, const QString& qName) override;
    bool characters(const QString& ch) override;
    QString errorString() const override;
    bool fatalError(const QXmlParseException& exception) override;

    PanelSettings* add_panel();
    static void read_interior(PanelSettings* target, const QXmlAttributes& atts);

    // Deepest nesting of elements that a settings file may have.
    static constexpr int max_depth = 256;

protected:
    // Shows a parse error to the user; a subclass may record it instead (tools, tests).
    virtual void show_message(const QString& title, const QString& text);

private:
    QString text_buffer;
    QString error_text;
    bool root_seen = false;
    Settings* settings;
    PanelSettings* current_panel = nullptr;
    int depth = 0;         // elements open at present
};

QT_WARNING_POP

// Parses the settings document from an open device into settings. On failure the handler has
// shown its message box and error receives the handler's error text (empty for malformed XML,
// which includes a text that is not valid in its encoding or holds characters XML does not allow).
bool read_settings(QIODevice* device, Settings* settings, QString* error);
// The same with a handler of the caller's, which must write into its own Settings record.
bool read_settings(QIODevice* device, CXmlHandler* handler, QString* error);

// Value conversions of the settings file.
namespace settings_values {
qint32 to_int(const QString& value);   // base 10, 0 when it does not parse
qint32 to_flag(const QString& value);  // 1 for any non-zero integer, else 0
ContentType to_type(const QString& word);
}
