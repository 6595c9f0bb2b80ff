/*
 * Builds the texts of the SQL statements for a scan's lookup and the pure steps between them.
 * match_template checks each template row against the scan and collects the characters under its
 * placeholders; those feed product_code_query. quantity_of and quantity_text turn the quantity
 * characters into the multiplier that price_item places in the price expression for product_query.
 * Scanned text enters a statement only through sql_literal or as a number printed by
 * QString::number.
 */
#include "statements.h"

#include <QRegularExpression>

QString sql_literal(const QString& text, int max_length)
{
    // The order matters: lone surrogates are replaced first, apostrophes are doubled next, and the
    // cut comes last so its end can be checked for a split pair. For example, "ab'" with
    // max_length 3 becomes "ab''", is cut to "ab'", and then loses the odd apostrophe to give
    // "ab".
    QString result = text;
    // Half a surrogate pair has no encoding of its own: on its way to the server the driver
    // pairs it with whatever follows, an apostrophe included, and the literal no longer ends
    // where it should. It becomes the replacement character.
    for (int i = 0; i < result.size(); ++i) {
        const QChar c = result.at(i);
        // A valid pair is stepped over as a whole, so only a lone half is replaced.
        if (c.isHighSurrogate() && i + 1 < result.size() && result.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            result[i] = QChar(QChar::ReplacementCharacter);
    }
    result.replace(QLatin1Char('\''), QLatin1String("''"));
    // Trimming comes after doubling but removes only white space, so it never breaks a doubled
    // pair.
    result = result.trimmed().left(max_length);

    // The cut never leaves the first half of a character that takes two UTF-16 units.
    if (!result.isEmpty() && result.at(result.size() - 1).isHighSurrogate())
        result.chop(1);
    // Apostrophes come in pairs after doubling; an odd run at the end means the cut split a pair.
    int run = 0;
    for (int i = result.size() - 1; i >= 0 && result.at(i) == QLatin1Char('\''); --i)
        ++run;
    // A run of two, as in "x''", is kept; a run of one, as in "x'", is cut to "x".
    if (run % 2 == 1)
        result.chop(1);
    return result;
}

namespace lookup {

namespace {
const QChar placeholder_a_code(0x0410);   // А
const QChar placeholder_maincode(0x041A); // К
const QChar placeholder_quantity(0x041C); // М
const QChar placeholder_ignore(0x0421);   // С

bool is_placeholder(QChar c)
{
    return c == placeholder_a_code || c == placeholder_maincode || c == placeholder_quantity
           || c == placeholder_ignore;
}
} // namespace

// Template "12ККМ" against scan "1245678" matches: maincode gets "45" and quantity gets "6". The
// scan's trailing "78" is ignored, and С matches a character but collects nothing.
bool match_template(const QString& tmpl, const QString& bc, TemplateDigits* digits)
{
    if (tmpl.size() > bc.size())
        return false;
    for (int i = 0; i < tmpl.size(); ++i) {
        if (!is_placeholder(tmpl.at(i)) && tmpl.at(i) != bc.at(i))
            return false;
    }
    // Collecting starts only after the whole template has matched, so a failed template leaves
    // *digits untouched.
    TemplateDigits collected;
    for (int i = 0; i < tmpl.size(); ++i) {
        const QChar t = tmpl.at(i);
        if (t == placeholder_a_code)
            collected.a_code += bc.at(i);
        else if (t == placeholder_maincode)
            collected.maincode += bc.at(i);
        else if (t == placeholder_quantity)
            collected.quantity += bc.at(i);
    }
    if (digits)
        *digits = collected;
    return true;
}

QString template_query(const QString& bc)
{
    // This only narrows the rows: templates starting with a non-digit, templates with a non-digit
    // second character whose first character equals the scan's, or templates whose first two
    // characters equal the scan's. match_template decides which rows actually match.
    return QStringLiteral("SELECT bctemplate FROM spredn WHERE bctemplate <> '' AND\t\t\t\t\t"
                          "((CHARINDEX(SUBSTRING(bctemplate, 1, 1), '0123456789') = 0) OR\t\t\t\t "
                          "(CHARINDEX(SUBSTRING(bctemplate, 2, 1), '0123456789') = 0 AND\t\t\t\t\t\t\t "
                          "SUBSTRING(bctemplate, 1, 1) = '")
           + sql_literal(bc.left(1), literal_limit)
           + QStringLiteral("') OR\t\t\t\t SUBSTRING(bctemplate, 1, 2) = '") + sql_literal(bc.left(2), literal_limit)
           + QStringLiteral("')\t\t");
}

QString product_code_query(const TemplateDigits& digits)
{
    if (digits.maincode.isEmpty() && digits.a_code.isEmpty())
        return QString();

    // This condition is always true and keeps the WHERE clause valid when only a_code digits are
    // present.
    QString main_condition = QStringLiteral("( 1 = 1 )");
    if (!digits.maincode.isEmpty()) {
        bool ok = false;
        // Reading the digits as a number lets "0045" compare as 45. "3000000000" does not fit an
        // int, so no query is built.
        const int maincode = digits.maincode.toInt(&ok, 10);
        if (!ok)
            return QString();
        main_condition = QStringLiteral(" dbo.fn_chartoint( maincode )= ") + QString::number(maincode) + QLatin1Char(' ');
    }
    QString a_code_condition;
    if (!digits.a_code.isEmpty())
        a_code_condition = QStringLiteral(" AND a_code= '") + sql_literal(digits.a_code, literal_limit) + QLatin1Char('\'');

    return QStringLiteral("SELECT code FROM sprres\t\t\t\t\t\t\t\t\t\t\t\t\t\tWHERE ") + main_condition + a_code_condition;
}

QString plain_barcode_query(const QString& bc)
{
    const QString q = sql_literal(bc, literal_limit);
    // The same quoted literal is used in all four branches, and UNION drops any code that more
    // than one table returns.
    return QStringLiteral("SELECT code FROM sprres_ed   WHERE barcode= '") + q
           + QStringLiteral("'\tUNION SELECT nn FROM sprnnbc WHERE bc\t   = '") + q
           + QStringLiteral("'\tUNION SELECT nn FROM reg006  WHERE bc\t   = '") + q
           + QStringLiteral("'\tUNION SELECT nn FROM reg009  WHERE bc\t   = '") + q + QStringLiteral("'\t");
}

int quantity_of(const QString& quantity_digits)
{
    // Any non-digit, a sign included, gives 0. An empty text or digits too many for an int also
    // give 0, because toInt fails.
    for (const QChar c : quantity_digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
    }
    return quantity_digits.toInt(nullptr, 10);
}

QString quantity_text(int quantity)
{
    if (quantity == 0)
        return QStringLiteral("1");
    // 1500 gives "1.5" and 250 gives "0.25"; 1234567 gives "1234.57" because only six significant
    // digits are kept.
    return QString::number(double(quantity) / 1000.0, 'g', 6);
}

bool has_place_marker(const QString& expression)
{
    // The expression is compiled once; "%1", "%L1" and "%10" all count as markers.
    static const QRegularExpression marker(QStringLiteral("%L?[0-9]"));
    return expression.contains(marker);
}

QString price_item(const QString& expression, const QString& quantity_text)
{
    // QString::arg would warn about an expression without a place marker; it stays as it is.
    if (!has_place_marker(expression))
        return expression;
    // "price*%1" with "1.5" becomes "price*1.5".
    return expression.arg(quantity_text);
}

QString product_query(const QString& name_expression, const QString& remainder_expression,
                      const QString& price_item, const QString& product_code)
{
    // Only the product code is quoted; the three expressions are inserted as they stand.
    return QStringLiteral("SELECT ") + name_expression + QStringLiteral(", ") + remainder_expression
           + QLatin1Char(',') + price_item + QStringLiteral("\tFROM sprres spr WHERE code = '")
           + sql_literal(product_code, literal_limit) + QLatin1Char('\'');
}

} // namespace lookup
