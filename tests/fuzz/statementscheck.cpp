#include "fuzzchecks.h"

#include "settings.h"
#include "sqllexer.h"
#include "statements.h"

#include <QRegularExpression>
#include <QPair>
#include <QStringList>
#include <QVector>

#include <limits>

namespace fuzzcheck {

namespace {

// Half a surrogate pair, which no encoding can carry, as the replacement character.
QString whole_characters(QString text)
{
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (text.at(i).isSurrogate())
            text[i] = QChar(QChar::ReplacementCharacter);
    }
    return text;
}

QString undoubled(QString literal)
{
    return literal.replace(QLatin1String("''"), QLatin1String("'"));
}

// A statement built from scanned values must have the structure of the same statement built
// from a harmless value, and its literals must hold exactly the values put into them.
using Literals = QVector<QPair<int, QString>>; // literal index and its expected value

QString check_statement(const QString& what, const QString& statement, const QString& reference,
                        const Literals& values)
{
    const SqlShape shape = sql_shape(statement);
    if (!shape.well_formed())
        return what + QStringLiteral(": ") + shape.problem + QStringLiteral(" in ") + statement;
    if (statement != whole_characters(statement))
        return what + QStringLiteral(": half a surrogate pair in ") + statement;
    const SqlShape expected = sql_shape(reference);
    if (!expected.well_formed())
        return what + QStringLiteral(" reference: ") + expected.problem;
    if (shape.skeleton != expected.skeleton)
        return what + QStringLiteral(": the scan changed the statement: ") + statement;
    for (const auto& value : values) {
        if (shape.literals.value(value.first) != value.second)
            return what + QStringLiteral(": literal %1 is '%2', not '%3'")
                              .arg(value.first)
                              .arg(shape.literals.value(value.first), value.second);
    }
    return QString();
}

// sql_literal must give the trimmed text with apostrophes doubled, as much of it as the limit
// allows without splitting a doubled apostrophe or a surrogate pair.
QString check_literal(const QString& text, int limit)
{
    const QString literal = sql_literal(text, limit);
    const SqlShape shape = sql_shape(QLatin1Char('\'') + literal + QLatin1Char('\''));
    if (!shape.well_formed() || shape.literals.size() != 1)
        return QStringLiteral("sql_literal: not one well-formed literal: '%1'").arg(literal);
    if (literal != whole_characters(literal))
        return QStringLiteral("sql_literal: half a surrogate pair in '%1'").arg(literal);
    const QString doubled = whole_characters(text.trimmed()).replace(QLatin1Char('\''), QLatin1String("''"));
    const int longest = qMin(limit, doubled.size());
    const int size = literal.size();
    const bool whole = size == longest
                       || (size == longest - 1
                           && (doubled.at(size) == QLatin1Char('\'') || doubled.at(size).isHighSurrogate()));
    if (!whole || literal != doubled.left(size))
        return QStringLiteral("sql_literal: '%1' for the text '%2' and the limit %3").arg(literal, text).arg(limit);
    return QString();
}

// The quantity in thousandths that quantity digits stand for: their decimal value when every
// one is a digit 0 to 9 and the value fits a 32-bit integer; otherwise no quantity (0).
int expected_quantity(const QString& digits)
{
    qint64 value = 0;
    for (const QChar c : digits) {
        if (c.unicode() < '0' || c.unicode() > '9')
            return 0;
        value = value * 10 + (c.unicode() - '0');
        if (value > std::numeric_limits<int>::max())
            return 0;
    }
    return int(value);
}

// The input: a limit byte, then the template, the scan and the product code separated by zero
// characters, in UTF-8; with the limit byte's top bit set the texts are UTF-16 in little-endian
// byte order, so that any code unit (a lone surrogate too) can occur.
QStringList texts_of(const QByteArray& data)
{
    const QByteArray bytes = data.mid(1);
    QString decoded;
    if (quint8(data.at(0)) & 0x80) {
        for (int i = 0; i + 1 < bytes.size(); i += 2)
            decoded.append(QChar(ushort(quint8(bytes.at(i)) | quint8(bytes.at(i + 1)) << 8)));
    } else {
        decoded = QString::fromUtf8(bytes);
    }
    QStringList texts = decoded.split(QChar());
    while (texts.size() < 3)
        texts.append(QString());
    return texts;
}

} // namespace

QString statements_input(const QByteArray& data)
{
    if (data.isEmpty())
        return QString();
    const QStringList texts = texts_of(data);
    const QString tmpl = texts.at(0).trimmed();
    const QString bc = texts.at(1);
    const QString product_code = texts.at(2);
    QString fault;

    for (const QString& text : texts) {
        if (!(fault = check_literal(text, quint8(data.at(0)) & 0x7F)).isEmpty()
            || !(fault = check_literal(text, lookup::literal_limit)).isEmpty())
            return fault;
    }

    const QString harmless = QStringLiteral("X");
    const auto literal_value = [](const QString& value) { return undoubled(sql_literal(value, lookup::literal_limit)); };

    fault = check_statement(QStringLiteral("template query"), lookup::template_query(bc),
                            lookup::template_query(harmless),
                            {{3, literal_value(bc.left(1))}, {4, literal_value(bc.left(2))}});
    if (!fault.isEmpty())
        return fault;
    const QString q = literal_value(bc);
    fault = check_statement(QStringLiteral("plain barcode query"), lookup::plain_barcode_query(bc),
                            lookup::plain_barcode_query(harmless), {{0, q}, {1, q}, {2, q}, {3, q}});
    if (!fault.isEmpty())
        return fault;

    // Template matching: the collected digits are the scan's characters at the placeholders.
    lookup::TemplateDigits digits;
    if (lookup::match_template(tmpl, bc, &digits)) {
        if (tmpl.size() > bc.size())
            return QStringLiteral("a template longer than the scan matched");
        QString a_code, maincode, quantity;
        for (int i = 0; i < tmpl.size(); ++i) {
            const ushort t = tmpl.at(i).unicode();
            if (t == 0x0410)
                a_code += bc.at(i);
            else if (t == 0x041A)
                maincode += bc.at(i);
            else if (t == 0x041C)
                quantity += bc.at(i);
            else if (t != 0x0421 && tmpl.at(i) != bc.at(i))
                return QStringLiteral("template matched over a differing character at %1").arg(i);
        }
        if (digits.a_code != a_code || digits.maincode != maincode || digits.quantity != quantity)
            return QStringLiteral("template digits collected wrongly");

        const QString statement = lookup::product_code_query(digits);
        bool number = false;
        const int main_number = digits.maincode.toInt(&number, 10);
        if ((digits.a_code.isEmpty() && digits.maincode.isEmpty()) || (!digits.maincode.isEmpty() && !number)) {
            if (!statement.isEmpty())
                return QStringLiteral("a product-code query where none may run: ") + statement;
        } else {
            lookup::TemplateDigits reference;
            reference.a_code = digits.a_code.isEmpty() ? QString() : harmless;
            reference.maincode = digits.maincode.isEmpty() ? QString() : QString::number(main_number);
            Literals values;
            if (!digits.a_code.isEmpty())
                values.append({0, literal_value(digits.a_code)});
            fault = check_statement(QStringLiteral("product-code query"), statement,
                                    lookup::product_code_query(reference), values);
            if (!fault.isEmpty())
                return fault;
        }

        // The quantity the kiosk reads from the digits, and the multiplier it puts into the
        // price expression: a plain number that is never negative.
        const int thousandths = lookup::quantity_of(digits.quantity);
        if (thousandths != expected_quantity(digits.quantity))
            return QStringLiteral("quantity %1 read from the digits '%2'").arg(thousandths).arg(digits.quantity);
        const QString multiplier = lookup::quantity_text(thousandths);
        static const QRegularExpression numeric(QStringLiteral("^[0-9]+(\\.[0-9]+)?(e\\+[0-9]+)?$"));
        if (!numeric.match(multiplier).hasMatch())
            return QStringLiteral("quantity text is no plain number: ") + multiplier;
        // Thousandths, to six significant digits; no quantity multiplies by 1.
        const double wanted = thousandths == 0 ? 1.0 : thousandths / 1000.0;
        if (qAbs(multiplier.toDouble() - wanted) > wanted * 1e-5)
            return QStringLiteral("quantity text %1 for %2 thousandths").arg(multiplier).arg(thousandths);
    }

    // The product query with the built-in expressions and every quantity the scan can carry;
    // the product code is its last literal.
    const QString price =
        lookup::price_item(builtin::price_expression(), lookup::quantity_text(lookup::quantity_of(digits.quantity)));
    const QString reference =
        lookup::product_query(builtin::name_expression(), builtin::remainder_expression(), price, harmless);
    const Literals values = {{sql_shape(reference).literals.size() - 1, literal_value(product_code)}};
    return check_statement(
        QStringLiteral("product query"),
        lookup::product_query(builtin::name_expression(), builtin::remainder_expression(), price, product_code),
        reference, values);
}

} // namespace fuzzcheck
