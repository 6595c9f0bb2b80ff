#pragma once

#include <QByteArray>
#include <QString>

// The text of an XML document, checked before its elements are read. Qt's SAX reader takes
// bytes that are not valid in the document's encoding, an encoding it does not know and
// characters that XML does not allow without a word, so a settings file in the wrong encoding
// or with a block of binary garbage would be read as if nothing were wrong with it.

// Where the text of a document is faulty, and why; line and column count from 1.
struct XmlTextFault
{
    QString message;
    int line = 1;
    int column = 1;
};

// Most bytes a settings file may have; a longer one is not a settings file.
constexpr qint64 max_settings_bytes = 32 * 1024 * 1024;

// Decodes the bytes of an XML document the way XML 1.0 asks: UTF-32 or UTF-16 when a byte order
// mark or the first bytes say so, else the encoding that the XML declaration names, UTF-8 when
// it names none. Fails, telling where, for an encoding this installation does not know, a
// declaration of a 16- or 32-bit encoding in an 8-bit file, bytes that are not valid in the
// encoding, and characters that XML does not allow (control characters other than tab, line
// feed and carriage return, half a surrogate pair, U+FFFE and U+FFFF).
bool decode_xml_text(const QByteArray& bytes, QString* text, XmlTextFault* fault);
