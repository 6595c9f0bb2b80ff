#include "fuzzchecks.h"

#include "settings.h"
#include "xmlhandler.h"

#include <QBuffer>
#include <QVector>

namespace fuzzcheck {

namespace {

QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED

// Records the parse-error box instead of showing it.
class RecordingHandler : public CXmlHandler
{
public:
    using CXmlHandler::CXmlHandler;

    struct Box
    {
        QString title;
        QString text;
    };
    QVector<Box> boxes;

protected:
    void show_message(const QString& title, const QString& text) override { boxes.append({title, text}); }
};

QT_WARNING_POP

QString check_record(const PanelSettings& p, const QString& which)
{
    const int type = int(p.type);
    if (type < int(ContentType::Picture) || type > int(ContentType::Text))
        return QStringLiteral("%1: content type %2 out of range").arg(which).arg(type);
    if ((p.fontbold | p.fontitalic | p.fontunderline) & ~1)
        return QStringLiteral("%1: a font flag is neither 0 nor 1").arg(which);
    return QString();
}

} // namespace

QString settings_input(const QByteArray& data)
{
    // The kiosk opens its file read-only in text mode; a buffer behaves the same for the reader.
    QByteArray bytes = data;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly | QIODevice::Text);

    Settings settings;
    RecordingHandler handler(&settings);
    const QString unset = QStringLiteral("<unset>");
    QString error = unset;
    const bool ok = read_settings(&buffer, &handler, &error);

    if (ok) {
        if (!handler.boxes.isEmpty())
            return QStringLiteral("a parse that succeeded showed a box: ") + handler.boxes.first().text;
        if (error != unset)
            return QStringLiteral("a parse that succeeded wrote an error text");
    } else {
        // Every failure is shown exactly once, in the reader's box with line and column.
        if (handler.boxes.size() != 1)
            return QStringLiteral("a failed parse showed %1 boxes").arg(handler.boxes.size());
        const RecordingHandler::Box& box = handler.boxes.first();
        if (box.title != QLatin1String("Zorvane"))
            return QStringLiteral("box title ") + box.title;
        const QString head = QString::fromUtf8("Ошибка разбора файла настроек в строкеe ");
        if (!box.text.startsWith(head) || !box.text.contains(QString::fromUtf8(", символ "))
            || !box.text.contains(QLatin1String(":\n")))
            return QStringLiteral("box text without line and column: ") + box.text;
        // The handler's own message (empty for malformed XML) is the box's last line.
        if (error == unset)
            return QStringLiteral("a failed parse left the error text unset");
        if (!error.isEmpty() && !box.text.endsWith(QLatin1String(":\n") + error))
            return QStringLiteral("the box does not end with the handler's message: ") + box.text;
    }

    // Whatever was read before a failure must be a usable record too.
    for (int i = 0; i < settings.panels.size(); ++i) {
        const QString fault = check_record(settings.panels.at(i), QStringLiteral("panel %1").arg(i));
        if (!fault.isEmpty())
            return fault;
    }
    const PanelSettings* fields[] = {&settings.name, &settings.price, &settings.remainder};
    for (const PanelSettings* field : fields) {
        const QString fault = check_record(*field, QStringLiteral("field"));
        if (!fault.isEmpty())
            return fault;
    }
    return QString();
}

} // namespace fuzzcheck
