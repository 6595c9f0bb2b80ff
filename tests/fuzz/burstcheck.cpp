#include "fuzzchecks.h"

#include "barcoder.h"
#include "keymap.h"
#include "keytyping.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QStringList>
#include <QVector>

namespace fuzzcheck {

namespace {

struct Press : TypedKey
{
    bool spontaneous = true;

    bool same_key_press(const Press& other) const
    {
        return key == other.key && text == other.text && scan_code == other.scan_code
               && virtual_key == other.virtual_key && autorepeat == other.autorepeat;
    }
};

// Records the key presses that get past the reader: those it did not capture, and its
// re-posted copies. Installed on the application before the reader, so it runs after it.
class PressLog : public QObject
{
public:
    QVector<Press> presses;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto* k = static_cast<const QKeyEvent*>(event);
            Press p;
            p.key = k->key();
            p.text = k->text();
            p.scan_code = k->nativeScanCode();
            p.virtual_key = k->nativeVirtualKey();
            p.autorepeat = k->isAutoRepeat();
            p.spontaneous = k->spontaneous();
            presses.append(p);
        }
        return QObject::eventFilter(watched, event);
    }
};

// The keys a press can come from, with the text a Latin layout gives them.
struct KeyChoice
{
    int key;
    const char16_t* text;
};
const KeyChoice key_choices[32] = {
    {Qt::Key_0, u"0"}, {Qt::Key_1, u"1"}, {Qt::Key_2, u"2"}, {Qt::Key_3, u"3"},
    {Qt::Key_4, u"4"}, {Qt::Key_5, u"5"}, {Qt::Key_6, u"6"}, {Qt::Key_7, u"7"},
    {Qt::Key_8, u"8"}, {Qt::Key_9, u"9"}, {Qt::Key_A, u"A"}, {Qt::Key_B, u"b"},
    {Qt::Key_W, u"W"}, {Qt::Key_Z, u"z"}, {Qt::Key_Return, u"\r"}, {Qt::Key_Enter, u"\r"},
    {Qt::Key_Escape, u"\x1b"}, {Qt::Key_Tab, u"\t"}, {Qt::Key_Space, u" "}, {Qt::Key_Shift, u""},
    {Qt::Key_F11, u""}, {Qt::Key_Minus, u"-"}, {Qt::Key_Apostrophe, u"'"}, {Qt::Key_Semicolon, u";"},
    {Qt::Key_Percent, u"%"}, {Qt::Key_Slash, u"/"}, {Qt::Key_Asterisk, u"*"}, {Qt::Key_Delete, u"\x7f"},
    {0x041A, u"\x043A"}, {Qt::Key_unknown, u""}, {0, u""}, {Qt::Key_Backspace, u"\b"},
};

class Bytes
{
public:
    explicit Bytes(const QByteArray& data)
        : data(data)
    {
    }
    bool at_end() const { return pos >= data.size(); }
    quint8 next() { return pos < data.size() ? quint8(data.at(pos++)) : 0; }
    ushort next_unit()
    {
        const ushort low = next();
        return ushort(low | next() << 8);
    }

private:
    const QByteArray& data;
    int pos = 0;
};

// One press from the input: a key byte (key choice, text form, auto-repeat), for a text of its
// own one or two UTF-16 code units (two bytes each, low first), then the native virtual key and
// scan code bytes.
Press read_press(quint8 op, Bytes& in)
{
    const KeyChoice& choice = key_choices[op & 0x1F];
    Press p;
    p.key = choice.key;
    switch ((op >> 5) & 3) {
    case 0: p.text = QString::fromUtf16(choice.text); break;
    case 1: break;
    case 2: p.text = QChar(in.next_unit()); break;
    default:
        p.text = QChar(in.next_unit());
        p.text += QChar(in.next_unit());
        break;
    }
    p.autorepeat = op & 0x80;
    p.virtual_key = in.next();
    p.scan_code = in.next();
    return p;
}

bool usable(QChar c)
{
    return c.unicode() >= 0x21 && c.unicode() <= 0x7F;
}

QString check_code(const QString& code)
{
    if (code.isEmpty())
        return QStringLiteral("an empty code was read");
    for (const QChar c : code) {
        if (!usable(c))
            return QStringLiteral("code '%1' holds the character U+%2").arg(code).arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return QString();
}

// The Latin character of the key with X keycode `keycode` on a QWERTY keyboard: the digit row
// and the letter keys; a null character for every other key.
QChar qwerty_key(quint32 keycode)
{
    static const struct
    {
        quint32 first;
        const char* keys;
    } rows[] = {{10, "1234567890"}, {24, "QWERTYUIOP"}, {38, "ASDFGHJKL"}, {52, "ZXCVBNM"}};
    for (const auto& row : rows) {
        if (keycode >= row.first && keycode < row.first + qstrlen(row.keys))
            return QLatin1Char(row.keys[keycode - row.first]);
    }
    return QChar();
}

// The code that held presses make, by the reader's character rule in its plain words: a typed
// character from '!' to DEL (0x21 to 0x7F) is kept; any other is replaced by the character of
// the key it was typed on, when that is one from '!' to '~' (the Windows virtual key as it is, or
// the QWERTY key of an X keycode); otherwise it is dropped. Also whether at least two different
// keys typed the presses.
QString model_code(const QVector<Press>& held, keymap::KeySource source, bool* varied)
{
    QString code;
    *varied = false;
    int previous_key = 0;
    for (const Press& p : held) {
        QChar key_char;
        if (source == keymap::KeySource::X11Keycode)
            key_char = qwerty_key(p.scan_code);
        else if (p.virtual_key >= 0x21 && p.virtual_key <= 0x7E)
            key_char = QChar(ushort(p.virtual_key));
        for (const QChar typed : p.text) {
            if (typed.unicode() >= 0x21 && typed.unicode() <= 0x7F)
                code += typed;
            else if (!key_char.isNull())
                code += key_char;
        }
        if (previous_key != 0 && previous_key != p.key)
            *varied = true;
        previous_key = p.key;
    }
    return code;
}

QString describe(const QVector<Press>& presses)
{
    QStringList keys;
    for (const Press& p : presses)
        keys.append(QString::number(p.key, 16));
    return keys.join(QLatin1Char(' '));
}

} // namespace

QString burst_input(const QByteArray& data)
{
    if (data.isEmpty())
        return QString();
    Bytes in(data);

    // The first byte configures the run: the reader's start and end keys (the kiosk has none),
    // the key map's source, what the listener does while a code is being delivered, and whether
    // the suffix rule closes a burst at Return or keypad Enter.
    const quint8 config = in.next();
    const int mode = config & 3;
    const int start_key = mode == 3 ? int(Qt::Key_F11) : 0;
    const int end_key = mode >= 2 ? int(Qt::Key_Return) : 0;
    const keymap::KeySource source = config & 4 ? keymap::KeySource::X11Keycode : keymap::KeySource::VirtualKey;
    keymap::set_key_source(source);
    const int delete_at_code = (config >> 3) & 3; // 0: never, else at that code
    const bool nested = config & 0x20;            // types and processes again from inside the slot
    const bool delete_at_escape = config & 0x40;
    const bool suffix_rule = config & 0x80;

    QCoreApplication::sendPostedEvents();
    QObject sink;
    PressLog log;
    qApp->installEventFilter(&log);
    QPointer<CBarcoder> reader = new CBarcoder(nullptr, qApp, 50, start_key, end_key);
    reader->set_suffix_rule(suffix_rule);

    QStringList codes;
    int escapes = 0;
    QObject::connect(reader.data(), &CBarcoder::barcode_read, &sink, [&](const QString& bc) {
        codes.append(bc);
        if (nested) {
            // A message box opened here runs its own event loop: keys typed into it pass by the
            // reader, and a timer shot inside it must find nothing left to process.
            type_key(&sink, Qt::Key_1, QStringLiteral("1"));
            type_key(&sink, Qt::Key_2, QStringLiteral("2"));
            reader->timerevent();
        }
        if (delete_at_code != 0 && codes.size() == delete_at_code)
            delete reader.data();
    });
    QObject::connect(reader.data(), &CBarcoder::escape_pressed, &sink, [&] {
        ++escapes;
        if (delete_at_escape)
            delete reader.data();
    });

    QString fault;
    QVector<Press> sent; // the presses of the current burst
    // Checks what the reader made of the burst in `sent`: closed by its timer here, or already
    // closed by the suffix press that ended it, with what passed and was read since `passed_mark`
    // and `codes_before`.
    const auto check_burst = [&](bool close, int passed_mark, int codes_before) {
        if (close)
            reader->timerevent();
        QCoreApplication::sendPostedEvents();

        QVector<Press> reposted;
        int typed_in_slot = 0;
        for (int i = passed_mark; i < log.presses.size(); ++i) {
            if (log.presses.at(i).spontaneous)
                ++typed_in_slot;
            else
                reposted.append(log.presses.at(i));
        }
        const QStringList read = codes.mid(codes_before);
        for (const QString& code : read) {
            if (!(fault = check_code(code)).isEmpty())
                return;
        }
        if (typed_in_slot != (nested ? 2 * read.size() : 0))
            fault = QStringLiteral("presses typed while a code was delivered were captured");
        else if (reposted.size() > sent.size())
            fault = QStringLiteral("more presses handed back than typed");
        if (!fault.isEmpty() || !reader || mode == 3)
            return;

        // Without a start key the reader holds the first presses of a burst, up to its limit.
        const QVector<Press> held = sent.mid(0, CBarcoder::max_held);
        QVector<Press> handed_back = held;
        if (end_key != 0) {
            int consumed = 0;
            for (int i = 0; i < held.size(); ++i) {
                if (held.at(i).key == end_key)
                    consumed = i + 1;
            }
            handed_back = held.mid(consumed);
            if (read.size() > held.size() - handed_back.size())
                fault = QStringLiteral("more codes than end keys");
        } else {
            bool varied = false;
            const QString code = model_code(held, source, &varied);
            const bool scan = code.size() > 2 && varied;
            if (read.size() != (scan ? 1 : 0))
                fault = QStringLiteral("%1 codes from a burst of %2 presses (%3)").arg(read.size()).arg(held.size()).arg(describe(held));
            else if (scan && read.first() != code)
                fault = QStringLiteral("code '%1' read for the typed code '%2'").arg(read.first(), code);
            if (scan)
                handed_back.clear();
        }
        if (!fault.isEmpty())
            return;
        if (reposted.size() != handed_back.size())
            fault = QStringLiteral("%1 presses handed back instead of %2").arg(reposted.size()).arg(handed_back.size());
        for (int i = 0; fault.isEmpty() && i < reposted.size(); ++i) {
            if (!reposted.at(i).same_key_press(handed_back.at(i)))
                fault = QStringLiteral("press %1 handed back changed or out of order").arg(i);
        }
    };

    const auto finish_burst = [&]() { check_burst(true, log.presses.size(), codes.size()); };

    while (fault.isEmpty() && reader && !in.at_end()) {
        const quint8 op = in.next();
        if (op == 0xFF) {
            finish_burst();
            sent.clear();
            continue;
        }
        int count = 1;
        Press p;
        if (op == 0xFE) {
            if (sent.isEmpty())
                continue;
            p = sent.last();
            count = in.next();
        } else {
            p = read_press(op, in);
        }
        for (int i = 0; i < count && reader; ++i) {
            const int passed_mark = log.presses.size();
            const int codes_before = codes.size();
            const int escapes_before = escapes;
            type_key(&sink, p);
            sent.append(p);
            if (!reader || mode == 3)
                continue;
            // Captured presses go no further; the others pass by unchanged.
            const bool captured = sent.size() <= CBarcoder::max_held;
            if (captured && suffix_rule && CBarcoder::is_suffix_key(p.key)) {
                // The suffix closed the burst already, as its timer would have.
                if (escapes != escapes_before)
                    fault = QStringLiteral("escape_pressed() for a suffix key");
                else
                    check_burst(false, passed_mark, codes_before);
                sent.clear();
                if (!fault.isEmpty())
                    break;
                continue;
            }
            if (log.presses.size() - passed_mark != (captured ? 0 : 1))
                fault = captured ? QStringLiteral("a captured press reached the application")
                                 : QStringLiteral("a press beyond the held limit was swallowed");
            else if (escapes - escapes_before != (captured && p.key == Qt::Key_Escape ? 1 : 0))
                fault = QStringLiteral("escape_pressed() did not follow a captured Escape once");
            if (!fault.isEmpty())
                break;
        }
    }
    if (fault.isEmpty() && reader && !sent.isEmpty())
        finish_burst();

    delete reader.data();
    qApp->removeEventFilter(&log);
    QCoreApplication::sendPostedEvents();
    keymap::set_key_source(keymap::KeySource::Automatic);
    return fault;
}

} // namespace fuzzcheck
