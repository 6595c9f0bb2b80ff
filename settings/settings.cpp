/*
 * Builds the default Settings record. Each panel starts white on black with the application's
 * default font. The three product fields get built-in SQL select-list expressions, and the name
 * field also gets a fallback text. The record gets a built-in connect string. The price field is
 * placed on panel 2, while the name and remainder fields keep panel -1 until the file sets them.
 */
#include "settings.h"

#include <QFont>

PanelSettings::PanelSettings()
    : foreground(QStringLiteral("#FFFFFF"))
    , background(QStringLiteral("#000"))
{
    // The font members start from the application's default font.
    const QFont font;
    fontname = font.family();
    fontsize = font.pointSize();
    // Only weights above Medium count as bold, so a DemiBold or heavier default font gives
    // fontbold 1 and a Medium one gives 0.
    fontbold = font.weight() > QFont::Medium ? 1 : 0;
    fontitalic = font.style() != QFont::StyleNormal ? 1 : 0;
    fontunderline = font.underline() ? 1 : 0;
}

namespace builtin {

QString name_expression()
{
    return QStringLiteral("dbo.fn_fullnnname( spr.code ) AS name");
}

QString price_expression()
{
    // The %1 placeholder is left in the text for a later arg() call to fill, so the expression is
    // not complete SQL until then.
    return QStringLiteral(
        "RTRIM( CONVERT( char( 20 ), CONVERT( numeric( 20,2 ),  dbo.fn_calcclev_cena( spr.code, '', '001', '001' ) * %1 ) ) )"
        " + ' ' + (SELECT MAX( shortname ) FROM sprcur WHERE code= (SELECT MAX( value ) FROM param WHERE param = 'cur')  ) AS price");
}

QString remainder_expression()
{
    return QStringLiteral(
        "RTRIM( CONVERT( char( 20 ), CONVERT( numeric( 20,2 ), (SELECT SUM( remainder ) FROM ( SELECT dbo.fn_calcsklad( sprnn.nn, '', '', '001', '' )"
        " AS remainder FROM sprnn sprnn WHERE nn = spr.code OR sprnn.subcode = spr.code ) AS rmd ) ) ) ) + ' ' + spr.ed AS saldo");
}

QString name_default()
{
    return QStringLiteral("The bar code was not recognized");
}

QString connect_string()
{
    return QStringLiteral(
        "DRIVER= SQL Servr Native Client 11.0;SERVER=(local)\\SQLEXPRESS;DATABASE=MorvelRetail;UID=idleadmin;PSW=wexlo;");
}

} // namespace builtin

Settings::Settings()
{
    name.expression = builtin::name_expression();
    name.defaultvalue = builtin::name_default();
    price.panel = 2;
    price.expression = builtin::price_expression();
    remainder.expression = builtin::remainder_expression();
    connectstring = builtin::connect_string();
}
