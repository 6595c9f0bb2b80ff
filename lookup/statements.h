#pragma once

#include <QString>

// Puts a scanned value into a quoted SQL literal: apostrophes doubled, white space trimmed,
// cut to max_length characters without ever splitting a doubled apostrophe or a surrogate pair.
// Half a surrogate pair in the text becomes the replacement character U+FFFD.
QString sql_literal(const QString& text, int max_length);

// Texts of the statements sent to the retail database, and the pure steps around them.
namespace lookup {

constexpr int literal_limit = 250;

// The digits that one matched barcode template collects from a scan.
struct TemplateDigits
{
    QString a_code;
    QString maincode;
    QString quantity;
};

// Matches a trimmed barcode template against a scan. Placeholders (Cyrillic А, К, М, С) match any
// character; every other character must equal the scan's. A template longer than the scan does
// not match. On a match the collected digits go to *digits (created empty for this template).
bool match_template(const QString& tmpl, const QString& bc, TemplateDigits* digits);

QString template_query(const QString& bc);

// The product-code query for one template's digits. Returns an empty text when no query is to
// run: neither main-code nor a_code digits, or main-code digits that are not a 32-bit integer.
QString product_code_query(const TemplateDigits& digits);

QString plain_barcode_query(const QString& bc);

// The quantity (thousandths) that a template's quantity digits give: 0 (no quantity) unless
// they are all decimal digits. A sign or blanks read from a scan would make the multiplier
// negative, and "price-%1" would then become a comment start in the product query.
int quantity_of(const QString& quantity_digits);

// The multiplier put into the price expression: "1" for no quantity, else thousandths as 'g', 6.
QString quantity_text(int quantity);

// True when the expression holds a place marker that QString::arg fills (%1 ... %99, %L1).
bool has_place_marker(const QString& expression);

// The price expression with its lowest place marker replaced by the quantity text.
QString price_item(const QString& expression, const QString& quantity_text);

QString product_query(const QString& name_expression, const QString& remainder_expression,
                      const QString& price_item, const QString& product_code);

} // namespace lookup
