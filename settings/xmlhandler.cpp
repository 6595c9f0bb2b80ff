#include "xmlhandler.h"

#include "xmltext.h"

#include <QMessageBox>

QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED

namespace settings_values {

qint32 to_int(const QString& value)
{
    return value.toInt(nullptr, 10);
}

qint32 to_flag(const QString& value)
{
    return to_int(value) != 0 ? 1 : 0;
}

ContentType to_type(const QString& word)
{
    if (word == QLatin1String("picture"))
        return ContentType::Picture;
    if (word == QLatin1String("movie") || word == QLatin1String("video"))
        return ContentType::Video;
    return ContentType::Text;
}

} // namespace settings_values

using namespace settings_values;

CXmlHandler::CXmlHandler(Settings* settings)
    : settings(settings)
{
}

CXmlHandler::~CXmlHandler() = default;

PanelSettings* CXmlHandler::add_panel()
{
    settings->panels.append(PanelSettings());
    return &settings->panels.last();
}

void CXmlHandler::read_interior(PanelSettings* target, const QXmlAttributes& atts)
{
    QString v;
    if (!(v = atts.value(QStringLiteral("background"))).isEmpty())
        target->background = QColor(v);
    if (!(v = atts.value(QStringLiteral("foreground"))).isEmpty())
        target->foreground = QColor(v);
    if (!(v = atts.value(QStringLiteral("fontname"))).isEmpty())
        target->fontname = v;
    if (!(v = atts.value(QStringLiteral("fontsize"))).isEmpty())
        target->fontsize = to_int(v);
    if (!(v = atts.value(QStringLiteral("fontbold"))).isEmpty())
        target->fontbold = to_flag(v);
    if (!(v = atts.value(QStringLiteral("fontitalic"))).isEmpty())
        target->fontitalic = to_flag(v);
    if (!(v = atts.value(QStringLiteral("fontunderline"))).isEmpty())
        target->fontunderline = to_flag(v);
}

bool CXmlHandler::startElement(const QString&, const QString&, const QString& qName, const QXmlAttributes& atts)
{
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
    if (!root_seen && qName != QLatin1String("zorvane")) {
        error_text = QString::fromUtf8("Файл не является файлом настроек для Zorvane.");
        return false;
    }

    QString v;
    if (qName == QLatin1String("zorvane")) {
        v = atts.value(QStringLiteral("version"));
        if (!v.isEmpty() && v != QLatin1String("1.0")) {
            error_text = QString::fromUtf8("Файл не является файлом настроек для Zorvane версии 1.0.");
            return false;
        }
        root_seen = true;
    } else if (qName == QLatin1String("layout")) {
        if (!(v = atts.value(QStringLiteral("vertical"))).isEmpty())
            settings->vertical = to_int(v) != 0;
    } else if (qName == QLatin1String("scanner")) {
        if (!(v = atts.value(QStringLiteral("suffix"))).isEmpty())
            settings->suffix = to_int(v) != 0;
    } else if (qName == QLatin1String("connectstring")) {
        if (!(v = atts.value(QStringLiteral("pooling"))).isEmpty())
            settings->pooling = to_int(v) != 0;
    } else if (qName == QLatin1String("panel")) {
        current_panel = add_panel();
    } else if (qName == QLatin1String("content") && current_panel) {
        if (!(v = atts.value(QStringLiteral("type"))).isEmpty())
            current_panel->type = to_type(v);
        if (!(v = atts.value(QStringLiteral("filename"))).isEmpty())
            current_panel->text = v;
        if (!(v = atts.value(QStringLiteral("path"))).isEmpty())
            current_panel->path = v;
        if (!(v = atts.value(QStringLiteral("text"))).isEmpty()) {
            current_panel->type = ContentType::Text;
            current_panel->text = v;
        }
        if (!(v = atts.value(QStringLiteral("timeout"))).isEmpty())
            current_panel->timeout = to_int(v);
    } else if (qName == QLatin1String("interior") && current_panel) {
        read_interior(current_panel, atts);
    } else if (qName == QLatin1String("size") && current_panel) {
        if (!(v = atts.value(QStringLiteral("width"))).isEmpty())
            current_panel->size.setWidth(to_int(v));
        if (!(v = atts.value(QStringLiteral("height"))).isEmpty())
            current_panel->size.setHeight(to_int(v));
    } else if (!current_panel
               && (qName == QLatin1String("name") || qName == QLatin1String("price")
                   || qName == QLatin1String("remainder"))) {
        FieldSettings* field = qName == QLatin1String("name")    ? &settings->name
                               : qName == QLatin1String("price") ? &settings->price
                                                                 : &settings->remainder;
        if (!(v = atts.value(QStringLiteral("panel"))).isEmpty())
            field->panel = to_int(v);
        if (!(v = atts.value(QStringLiteral("expression"))).isEmpty())
            field->expression = v;
        if (!(v = atts.value(QStringLiteral("defaultvalue"))).isEmpty())
            field->defaultvalue = v;
        read_interior(field, atts);
    }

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
        settings->timeout = to_int(text_buffer);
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
    text_buffer += ch;
    return true;
}

QString CXmlHandler::errorString() const
{
    return error_text;
}

bool CXmlHandler::fatalError(const QXmlParseException& exception)
{
    const QString text = QString::fromUtf8("Ошибка разбора файла настроек в строкеe %1, символ %2:\n%3")
                             .arg(QString::number(exception.lineNumber()),
                                  QString::number(exception.columnNumber()), exception.message());
    show_message(QStringLiteral("Zorvane"), text);
    return false;
}

void CXmlHandler::show_message(const QString& title, const QString& text)
{
    QMessageBox::information(nullptr, title, text, QMessageBox::Ok);
}

bool read_settings(QIODevice* device, Settings* settings, QString* error)
{
    CXmlHandler handler(settings);
    return read_settings(device, &handler, error);
}

bool read_settings(QIODevice* device, CXmlHandler* handler, QString* error)
{
    // The whole text is decoded and checked first; a fault in it is reported like any other
    // fault of the XML, with its line and column, before a single element takes effect.
    // Read in pieces: read(n) reserves n bytes at once, and most settings files are small.
    QByteArray bytes;
    while (bytes.size() <= max_settings_bytes) {
        const QByteArray chunk = device->read(qMin<qint64>(64 * 1024, max_settings_bytes + 1 - bytes.size()));
        if (chunk.isEmpty())
            break;
        bytes += chunk;
    }
    QString text;
    XmlTextFault fault;
    if (bytes.size() > max_settings_bytes) {
        fault.message = QStringLiteral("the file is larger than %1 bytes").arg(max_settings_bytes);
        fault.line = bytes.count('\n') + 1;
    }
    if (!fault.message.isEmpty() || !decode_xml_text(bytes, &text, &fault)) {
        handler->fatalError(QXmlParseException(fault.message, fault.column, fault.line));
        if (error)
            *error = handler->errorString();
        return false;
    }

    QXmlSimpleReader reader;
    reader.setContentHandler(handler);
    reader.setErrorHandler(handler);
    QXmlInputSource source;
    source.setData(text);
    const bool ok = reader.parse(source);
    if (!ok && error)
        *error = reader.errorHandler()->errorString();
    return ok;
}

QT_WARNING_POP
