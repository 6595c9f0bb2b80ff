/*
 * Reads the settings XML into a Settings record with Qt's SAX reader. read_settings loads at most
 * max_settings_bytes, decodes and checks the text, and then feeds it to a CXmlHandler. The
 * handler's startElement takes attributes as each element opens, and its endElement takes the text
 * gathered by characters. A panel element appends a record and keeps it current until its end tag,
 * so content, interior and size apply to that panel, while name, price and remainder apply only
 * outside any panel. A failure stops the parse and shows a message box.
 */
#include "xmlhandler.h"

#include "xmltext.h"

#include <QMessageBox>

// Qt's SAX classes are deprecated; their warnings stay silenced down to the matching pop at the
// end.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED

namespace settings_values {

qint32 to_int(const QString& value)
{
    // toInt gives 0 for text that does not parse or overflows qint32, so "12a" and "99999999999"
    // both become 0.
    return value.toInt(nullptr, 10);
}

qint32 to_flag(const QString& value)
{
    // Any non-zero integer becomes 1 ("2" or "-1" give 1); text that is not a number counts as 0.
    return to_int(value) != 0 ? 1 : 0;
}

ContentType to_type(const QString& word)
{
    // The words are compared exactly, so a different letter case such as "Picture" falls through
    // to Text, as does any unknown word.
    if (word == QLatin1String("picture"))
        return ContentType::Picture;
    if (word == QLatin1String("movie") || word == QLatin1String("video"))
        return ContentType::Video;
    return ContentType::Text;
}

} // namespace settings_values

using namespace settings_values;

namespace {

QString as_text(const QString& value)
{
    return value;
}

QColor to_color(const QString& value)
{
    return QColor(value);
}

bool to_bool(const QString& value)
{
    return to_int(value) != 0;
}

// Sets *target from the attribute `name` when it is given: an absent or empty attribute changes
// nothing.
template <typename T, typename Convert>
void take(const QXmlAttributes& atts, const char* name, T* target, Convert convert)
{
    const QString value = atts.value(QLatin1String(name));
    if (!value.isEmpty())
        *target = convert(value);
}

} // namespace

CXmlHandler::CXmlHandler(Settings* settings)
    : settings(settings)
{
}

CXmlHandler::~CXmlHandler() = default;

PanelSettings* CXmlHandler::add_panel()
{
    // Appending may reallocate the vector, so a pointer taken earlier may dangle; the handler
    // keeps only the pointer returned here, taken after the append.
    settings->panels.append(PanelSettings());
    return &settings->panels.last();
}

void CXmlHandler::read_interior(PanelSettings* target, const QXmlAttributes& atts)
{
    take(atts, "background", &target->background, to_color);
    take(atts, "foreground", &target->foreground, to_color);
    take(atts, "fontname", &target->fontname, as_text);
    take(atts, "fontsize", &target->fontsize, to_int);
    take(atts, "fontbold", &target->fontbold, to_flag);
    take(atts, "fontitalic", &target->fontitalic, to_flag);
    take(atts, "fontunderline", &target->fontunderline, to_flag);
}

bool CXmlHandler::startElement(const QString&, const QString&, const QString& qName, const QXmlAttributes& atts)
{
    // Without a record there is nothing to write into, so the parse stops with an internal-error
    // text.
    if (!settings) {
        error_text = QString::fromUtf8("Внутренняя ошибка.");
        return false;
    }
    // The reader goes one level deeper into its own call stack for every nested element; a
    // file of elements nested without end would overflow it long before the file's end.
    if (++depth > max_depth) {
        error_text = QString::fromUtf8("Слишком глубокая вложенность элементов в файле настроек.");
        return false;
    }
    // The first element must be the root; once it is seen, unknown element names are skipped
    // without complaint.
    if (!root_seen && qName != QLatin1String("zorvane")) {
        error_text = QString::fromUtf8("Файл не является файлом настроек для Zorvane.");
        return false;
    }

    QString v;
    if (qName == QLatin1String("zorvane")) {
        v = atts.value(QStringLiteral("version"));
        // An absent version is accepted; any non-empty value other than 1.0 stops the parse.
        if (!v.isEmpty() && v != QLatin1String("1.0")) {
            error_text = QString::fromUtf8("Файл не является файлом настроек для Zorvane версии 1.0.");
            return false;
        }
        root_seen = true;
    } else if (qName == QLatin1String("layout")) {
        take(atts, "vertical", &settings->vertical, to_bool);
    } else if (qName == QLatin1String("scanner")) {
        take(atts, "suffix", &settings->suffix, to_bool);
    } else if (qName == QLatin1String("connectstring")) {
        take(atts, "pooling", &settings->pooling, to_bool);
    } else if (qName == QLatin1String("panel")) {
        // A panel nested inside a panel starts a new record, and the inner end tag clears
        // current_panel, so elements after it in the outer panel are ignored.
        current_panel = add_panel();
    } else if (qName == QLatin1String("content") && current_panel) {
        take(atts, "type", &current_panel->type, to_type);
        take(atts, "filename", &current_panel->text, as_text);
        take(atts, "path", &current_panel->path, as_text);
        // A text attribute wins over type and filename whatever their order: the panel becomes a
        // text panel and the filename filter stored in text is overwritten.
        if (!(v = atts.value(QStringLiteral("text"))).isEmpty()) {
            current_panel->type = ContentType::Text;
            current_panel->text = v;
        }
        take(atts, "timeout", &current_panel->timeout, to_int);
    } else if (qName == QLatin1String("interior") && current_panel) {
        read_interior(current_panel, atts);
    } else if (qName == QLatin1String("size") && current_panel) {
        // Only a given side is set, so a size element with just a width keeps the height at -1,
        // which panel_extent treats as 0.
        take(atts, "width", &current_panel->size.rwidth(), to_int);
        take(atts, "height", &current_panel->size.rheight(), to_int);
    } else if (!current_panel
               && (qName == QLatin1String("name") || qName == QLatin1String("price")
                   || qName == QLatin1String("remainder"))) {
        // Field elements count only outside a panel; inside one they fall through and are skipped.
        FieldSettings* field = qName == QLatin1String("name")    ? &settings->name
                               : qName == QLatin1String("price") ? &settings->price
                                                                 : &settings->remainder;
        take(atts, "panel", &field->panel, to_int);
        take(atts, "expression", &field->expression, as_text);
        take(atts, "defaultvalue", &field->defaultvalue, as_text);
        // A field's colours and font are read from attributes on the field element itself, not
        // from a nested interior element.
        read_interior(field, atts);
    }

    // The buffer is cleared at every start tag but not at end tags, so a parent's end tag sees the
    // text from its last child's start onward, including the child's own text.
    text_buffer.clear();
    return true;
}

bool CXmlHandler::endElement(const QString&, const QString&, const QString& qName)
{
    --depth;
    if (qName == QLatin1String("panel")) {
        current_panel = nullptr;
    } else if (text_buffer.isEmpty()) {
        // nothing to take
    } else if (qName == QLatin1String("timeout")) {
        // An empty text keeps the default, but a non-numeric one parses to 0 and replaces it.
        settings->timeout = to_int(text_buffer);
    } else if (qName == QLatin1String("querytimeout")) {
        // For example, "abc" sets querytimeout to 0 rather than leaving the built-in 5 seconds.
        settings->querytimeout = to_int(text_buffer);
    } else if (qName == QLatin1String("connectstring")) {
        // A code or connect string written on its own line must not carry the line breaks.
        settings->connectstring = text_buffer.trimmed();
    } else if (qName == QLatin1String("exitbarcode")) {
        settings->exitbarcode = text_buffer.trimmed();
    }
    return true;
}

bool CXmlHandler::characters(const QString& ch)
{
    // The reader may deliver one element's text in several pieces; they are joined here until the
    // next start tag clears the buffer.
    text_buffer += ch;
    return true;
}

QString CXmlHandler::errorString() const
{
    // Only startElement sets this text, so it stays empty after a parse fault reported through
    // fatalError.
    return error_text;
}

bool CXmlHandler::fatalError(const QXmlParseException& exception)
{
    // The line and column come from the exception, which read_settings also builds for faults
    // found before the parse starts.
    const QString text = QString::fromUtf8("Ошибка разбора файла настроек в строкеe %1, символ %2:\n%3")
                             .arg(QString::number(exception.lineNumber()),
                                  QString::number(exception.columnNumber()), exception.message());
    show_message(QStringLiteral("Zorvane"), text);
    return false;
}

void CXmlHandler::show_message(const QString& title, const QString& text)
{
    // The box has no parent and is modal, so it blocks until the user dismisses it.
    QMessageBox::information(nullptr, title, text, QMessageBox::Ok);
}

bool read_settings(QIODevice* device, Settings* settings, QString* error)
{
    // The handler lives only for this call; any message box has already been shown and closed when
    // it returns.
    CXmlHandler handler(settings);
    return read_settings(device, &handler, error);
}

bool read_settings(QIODevice* device, CXmlHandler* handler, QString* error)
{
    // The whole text is decoded and checked first; a fault in it is reported like any other
    // fault of the XML, with its line and column, before a single element takes effect.
    // Read in pieces: read(n) reserves n bytes at once, and most settings files are small.
    QByteArray bytes;
    // At most one byte past the limit is read. With a limit of 100 and 100 bytes read, the next
    // request is for 1 byte: a file of exactly 100 bytes passes, and one of 101 is caught.
    while (bytes.size() <= max_settings_bytes) {
        const QByteArray chunk = device->read(qMin<qint64>(64 * 1024, max_settings_bytes + 1 - bytes.size()));
        // An empty read ends the loop, both at the end of the data and on a read error.
        if (chunk.isEmpty())
            break;
        bytes += chunk;
    }
    QString text;
    XmlTextFault fault;
    if (bytes.size() > max_settings_bytes) {
        fault.message = QStringLiteral("the file is larger than %1 bytes").arg(max_settings_bytes);
        // The reported line is one more than the number of newlines read, which is the line where
        // reading stopped.
        fault.line = bytes.count('\n') + 1;
    }
    if (!fault.message.isEmpty() || !decode_xml_text(bytes, &text, &fault)) {
        // QXmlParseException takes the column before the line, hence this argument order.
        handler->fatalError(QXmlParseException(fault.message, fault.column, fault.line));
        if (error)
            *error = handler->errorString();
        return false;
    }

    QXmlSimpleReader reader;
    reader.setContentHandler(handler);
    reader.setErrorHandler(handler);
    QXmlInputSource source;
    // The decoded text is handed over as a string, so the reader does no decoding of its own.
    source.setData(text);
    const bool ok = reader.parse(source);
    if (!ok && error)
        *error = reader.errorHandler()->errorString();
    return ok;
}

// Ends the warning suppression opened at the top of the file.
QT_WARNING_POP
