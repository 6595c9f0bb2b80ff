/*
 * Turns the raw bytes of an XML settings file into text. The encoding comes from a byte order mark
 * or a '<' written in 16 bits, otherwise from the encoding the XML declaration names, otherwise
 * UTF-8. UTF-8 is checked by first_invalid_utf8 so the message can name the bad byte, while other
 * codecs are checked through their converter state. The decoded text then goes through
 * first_forbidden_character. Every failure passes through fault_at, and *text is written only when
 * all checks pass.
 */
#include "xmltext.h"

#include <QRegularExpression>
#include <QTextCodec>

namespace {

// Line and column of the character at `position` of `text`.
XmlTextFault fault_at(const QString& text, int position, const QString& message)
{
    XmlTextFault fault;
    fault.message = message;
    const QStringRef before = text.leftRef(position);
    fault.line = before.count(QLatin1Char('\n')) + 1;
    fault.column = position - (before.lastIndexOf(QLatin1Char('\n')) + 1) + 1;
    return fault;
}

// The offset of the first byte of `bytes` from `start` on that is not part of a valid UTF-8
// sequence (overlong forms, surrogates and code points above U+10FFFF included); -1 when all are.
int first_invalid_utf8(const QByteArray& bytes, int start)
{
    const auto* u = reinterpret_cast<const uchar*>(bytes.constData());
    const int n = bytes.size();
    int i = start;
    while (i < n) {
        const uchar b = u[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        uint code = 0;
        uint least = 0;
        // The lead byte sets the length, and least is the smallest code point that length may
        // carry, so overlong forms fail at 58. For example, C0 80 decodes to 0, which is below
        // 0x80. Stray continuation bytes 0x80–0xBF and bytes from 0xF8 up fall to the else branch.
        if ((b & 0xE0) == 0xC0) {
            length = 2;
            code = b & 0x1F;
            least = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3;
            code = b & 0x0F;
            least = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4;
            code = b & 0x07;
            least = 0x10000;
        } else {
            return i;
        }
        // A sequence cut off by the end of the data counts as invalid at its lead byte.
        if (i + length > n)
            return i;
        for (int k = 1; k < length; ++k) {
            if ((u[i + k] & 0xC0) != 0x80)
                return i;
            code = (code << 6) | (u[i + k] & 0x3F);
        }
        // For example, ED A0 80 decodes to 0xD800, a surrogate, and is rejected.
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return i;
        i += length;
    }
    return -1;
}

// The position of the first character that XML 1.0 does not allow; -1 when there is none.
int first_forbidden_character(const QString& text)
{
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        const ushort c = text.at(i).unicode();
        // Works on UTF-16 units. Lone surrogates of either kind, and U+FFFE and U+FFFF, pass none
        // of the tests and are reported.
        if (c >= 0x20 && c < 0xD800)
            continue;
        if (c == 0x09 || c == 0x0A || c == 0x0D)
            continue;
        if (c >= 0xE000 && c <= 0xFFFD)
            continue;
        if (QChar::isHighSurrogate(c) && i + 1 < n && text.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        return i;
    }
    return -1;
}

bool is_wide_encoding(const QTextCodec* codec)
{
    // UTF-16BE, UTF-16LE, UTF-16, UTF-32, UTF-32BE, UTF-32LE
    const int mib = codec->mibEnum();
    return mib == 1013 || mib == 1014 || mib == 1015 || mib == 1017 || mib == 1018 || mib == 1019;
}

} // namespace

bool decode_xml_text(const QByteArray& bytes, QString* text, XmlTextFault* fault)
{
    // A byte order mark, or the first character '<' in a 16-bit encoding, decides it.
    const char* wide = nullptr;
    // UTF-32LE is tested before UTF-16LE because its mark FF FE 00 00 also begins with the
    // UTF-16LE mark FF FE.
    if (bytes.startsWith(QByteArray("\xFF\xFE\x00\x00", 4)))
        wide = "UTF-32LE";
    else if (bytes.startsWith(QByteArray("\x00\x00\xFE\xFF", 4)))
        wide = "UTF-32BE";
    else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith(QByteArray("<\x00", 2)))
        wide = "UTF-16LE";
    else if (bytes.startsWith("\xFE\xFF") || bytes.startsWith(QByteArray("\x00<", 2)))
        wide = "UTF-16BE";

    QString decoded;
    if (wide) {
        QTextCodec* codec = QTextCodec::codecForName(wide);
        // Invalid input comes out as U+0000, so indexOf(QChar(0)) finds where the first bad
        // sequence landed. A trailing partial sequence shows only in remainingChars, and its fault
        // is placed at the end of the text.
        QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
        decoded = codec->toUnicode(bytes.constData(), bytes.size(), &state);
        // The byte order mark is dropped so it is neither part of the result nor counted in a
        // column.
        if (decoded.startsWith(QChar(QChar::ByteOrderMark)))
            decoded.remove(0, 1);
        if (state.invalidChars > 0 || state.remainingChars > 0) {
            const int at = decoded.indexOf(QChar(0));
            *fault = fault_at(decoded, at < 0 ? decoded.size() : at,
                              QStringLiteral("invalid byte sequence for encoding %1").arg(QLatin1String(wide)));
            return false;
        }
    } else {
        // A UTF-8 byte order mark is skipped so that the declaration regex can anchor at '^'.
        const int start = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;
        // The declaration, when there is one, stands at the very beginning.
        static const QRegularExpression declaration(
            QStringLiteral("^<\\?xml\\s[^>]*?encoding\\s*=\\s*([\"'])([A-Za-z][A-Za-z0-9._-]*)\\1"));
        // Latin-1 maps each byte to one character, so the declaration can be read before the
        // encoding is known.
        const QString head = QString::fromLatin1(bytes.mid(start, 1024));
        const QRegularExpressionMatch m = declaration.match(head);
        const QString name = m.hasMatch() ? m.captured(2) : QStringLiteral("UTF-8");
        QTextCodec* codec = QTextCodec::codecForName(name.toLatin1());
        if (!codec) {
            *fault = fault_at(head, m.capturedStart(2), QStringLiteral("unsupported encoding %1").arg(name));
            return false;
        }
        // Reaching this branch means the bytes had no wide mark or wide '<', so a wide encoding
        // named here cannot match the file.
        if (is_wide_encoding(codec)) {
            *fault = fault_at(head, m.capturedStart(2),
                              QStringLiteral("the declaration names encoding %1, but the file is not written in it").arg(name));
            return false;
        }
        if (codec->mibEnum() == 106) { // UTF-8
            const int bad = first_invalid_utf8(bytes, start);
            if (bad >= 0) {
                const QString valid = QString::fromUtf8(bytes.constData() + start, bad - start);
                *fault = fault_at(valid, valid.size(),
                                  QStringLiteral("invalid byte 0x%1 for encoding UTF-8")
                                      .arg(uint(uchar(bytes.at(bad))), 2, 16, QLatin1Char('0')));
                return false;
            }
            decoded = QString::fromUtf8(bytes.constData() + start, bytes.size() - start);
        } else {
            QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull | QTextCodec::IgnoreHeader);
            decoded = codec->toUnicode(bytes.constData() + start, bytes.size() - start, &state);
            if (state.invalidChars > 0 || state.remainingChars > 0) {
                const int at = decoded.indexOf(QChar(0));
                *fault = fault_at(decoded, at < 0 ? decoded.size() : at,
                                  QStringLiteral("invalid byte sequence for encoding %1").arg(name));
                return false;
            }
        }
    }

    const int forbidden = first_forbidden_character(decoded);
    if (forbidden >= 0) {
        // For example, a form feed gives "C", which is padded to "U+000C".
        const QString code = QString::number(decoded.at(forbidden).unicode(), 16).toUpper();
        *fault = fault_at(decoded, forbidden,
                          QStringLiteral("character U+%1 is not allowed in XML").arg(code, 4, QLatin1Char('0')));
        return false;
    }
    *text = decoded;
    return true;
}
