// Hostile scans against the retail database stand-in, through the real QODBC driver: codes
// made to break out of a quoted literal, to end the statement or to start a comment, long
// bursts and text outside Latin-1. What counts is what reached the server: the stand-in logs
// every statement, and the test reads back those of its own connections.
#include "barcoder.h"
#include "kioskfixture.h"
#include "lookupwait.h"
#include "modalcatcher.h"
#include "paneltext.h"
#include "panelwidget.h"
#include "pricechecker.h"
#include "sqlshape.h"
#include "statements.h"

#include <QFileInfo>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace kiosk_fixture;

namespace {

const QString not_recognized = QStringLiteral("The bar code was not recognized");

// True when the text has no unpaired UTF-16 surrogate, so that it can be sent as UTF-8.
bool is_valid_utf16(const QString& text)
{
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return false;
    }
    return true;
}

// True when `literal` is the beginning of `source`, but for a half of a surrogate pair in the
// source, which the literal carries as the replacement character U+FFFD.
bool is_prefix_of(const QString& literal, const QString& source)
{
    if (literal.size() > source.size())
        return false;
    for (int i = 0; i < literal.size(); ++i) {
        const QChar l = literal.at(i);
        if (l != source.at(i) && !(l == QChar(QChar::ReplacementCharacter) && source.at(i).isSurrogate()))
            return false;
    }
    return true;
}

// A string of `length` characters made by repeating `unit`.
QString repeated(const QString& unit, int length)
{
    QString s;
    while (s.size() < length)
        s += unit;
    return s.left(length);
}

} // namespace

class tst_HostileScans : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void shapeCheckCatchesInjection_data();
    void shapeCheckCatchesInjection();
    void hostileScan_data();
    void hostileScan();
    void scannerBurst_data();
    void scannerBurst();

private:
    // Checks what one scan of `code` sent since `offset`: the statements of the kinds listed
    // ("template", "article", "plain", "product"), in order, each well-formed and as built,
    // every literal taken from the scan a part of it, no error, one connection.
    void check_statements(const QString& code, qint64 offset, const QStringList& kinds);
    qint64 log_size() const { return QFileInfo(log_path).size(); }

    QTemporaryDir dir;
    QString log_path;
    QString application_name;
    QStringList expressions;
    QScopedPointer<CPriceChecker> window;
    int statements_checked = 0;
    int scans = 0;
};

void tst_HostileScans::initTestCase()
{
    const QString db_dir = qEnvironmentVariable("ZRVN_RETAILDB_DIR");
    QVERIFY2(!db_dir.isEmpty(), "ZRVN_RETAILDB_DIR must name a started retail database stand-in");
    const QString connectstring = QString::fromUtf8(read_bytes(db_dir + "/connectstring")).trimmed();
    QVERIFY2(!connectstring.isEmpty(), qPrintable("no connect string in " + db_dir));
    log_path = db_dir + "/postgresql.log";
    QVERIFY(QFileInfo::exists(log_path));
    expressions = stand_in_expressions();
    QCOMPARE(expressions.size(), 3);

    // Other tests may use the same server meanwhile; this name marks the connections of this one.
    application_name = QStringLiteral("zrvn_hostile_%1").arg(QCoreApplication::applicationPid());
    window.reset(make_kiosk(dir.path(), settings_xml(with_application_name(connectstring, application_name), expressions)));
    QVERIFY(window && window->initialized());
    QVERIFY(QTest::qWaitForWindowExposed(window.data()));
}

void tst_HostileScans::cleanupTestCase()
{
    qInfo("%d scans, %d statements checked in the server log", scans, statements_checked);
    window.reset();
}

void tst_HostileScans::shapeCheckCatchesInjection_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("doubled");   // apostrophes doubled before the value is put in
    QTest::addColumn<bool>("wellFormed");
    QTest::addColumn<bool>("sameSkeleton"); // as the statement for a harmless value

    // The check that the scans below rely on, shown on statements built with and without doubling.
    QTest::newRow("naive: second statement") << "x'; DELETE FROM sprres; --" << false << false << false;
    QTest::newRow("naive: comment") << "x' --" << false << false << false;
    QTest::newRow("naive: always true") << "x' OR '1'='1" << false << true << false;
    QTest::newRow("naive: unterminated") << "x'" << false << false << false;
    QTest::newRow("doubled: second statement") << "x'; DELETE FROM sprres; --" << true << true << true;
    QTest::newRow("doubled: always true") << "x' OR '1'='1" << true << true << true;
    QTest::newRow("doubled: lone apostrophe") << "'" << true << true << true;
}

void tst_HostileScans::shapeCheckCatchesInjection()
{
    QFETCH(QString, value);
    QFETCH(bool, doubled);
    QFETCH(bool, wellFormed);
    QFETCH(bool, sameSkeleton);

    const QString quoted = doubled ? QString(value).replace("'", "''") : value;
    const SqlShape shape = sql_shape("SELECT code FROM sprres_ed WHERE barcode= '" + quoted + "'\t");
    QCOMPARE(shape.well_formed(), wellFormed);
    if (wellFormed) {
        const SqlShape harmless = sql_shape("SELECT code FROM sprres_ed WHERE barcode= 'x'\t");
        QCOMPARE(shape.skeleton == harmless.skeleton, sameSkeleton);
        if (sameSkeleton)
            QCOMPARE(shape.literals, QStringList{value});
    }
}

void tst_HostileScans::check_statements(const QString& code, qint64 offset, const QStringList& kinds)
{
    const ClientLog log = read_client_log(log_path, offset, application_name);
    QVERIFY2(log.errors.isEmpty(), qPrintable("the server reported:\n" + log.errors.join('\n')));
    QCOMPARE(log.connections, 1);
    const QStringList statements = kiosk_statements(log);
    QVERIFY2(statements.size() == kinds.size(),
             qPrintable(QStringLiteral("%1 statements, expected %2:\n").arg(statements.size()).arg(kinds.size())
                        + statements.join('\n')));

    // The shapes of the kiosk's statements for a harmless code.
    lookup::TemplateDigits article;
    article.a_code = QStringLiteral("x");
    const QHash<QString, QString> skeletons{
        {QStringLiteral("template"), sql_shape(lookup::template_query(QStringLiteral("xx"))).skeleton},
        {QStringLiteral("article"), sql_shape(lookup::product_code_query(article)).skeleton},
        {QStringLiteral("plain"), sql_shape(lookup::plain_barcode_query(QStringLiteral("x"))).skeleton},
        {QStringLiteral("product"),
         sql_shape(lookup::product_query(expressions[0], expressions[2],
                                         lookup::price_item(expressions[1], QStringLiteral("1")), QStringLiteral("x")))
             .skeleton},
    };
    const QString scanned = code.trimmed();

    for (int i = 0; i < statements.size(); ++i) {
        const QString& statement = statements[i];
        const QString why = QStringLiteral("\nstatement: ") + statement;
        const SqlShape shape = sql_shape(statement);
        QVERIFY2(shape.well_formed(), qPrintable(shape.problem + why));
        QVERIFY2(shape.skeleton == skeletons.value(kinds[i]), qPrintable("not a " + kinds[i] + " statement" + why));
        for (const QString& literal : shape.literals)
            QVERIFY2(is_valid_utf16(literal), qPrintable("a literal with a broken character" + why));

        if (kinds[i] == QLatin1String("template")) {
            QCOMPARE(statement, lookup::template_query(code));
            // The scan's first one and two units.
            const QStringList prefixes = shape.literals.mid(3);
            QCOMPARE(prefixes.size(), 2);
            for (int k = 0; k < 2; ++k) {
                const QString source = code.left(k + 1).trimmed();
                QVERIFY2(is_prefix_of(prefixes[k], source) && prefixes[k].size() == source.size(),
                         qPrintable("prefix literal '" + prefixes[k] + "'" + why));
            }
        } else if (kinds[i] == QLatin1String("plain")) {
            QCOMPARE(statement, lookup::plain_barcode_query(code));
            QCOMPARE(shape.literals.size(), 4);
            const QString value = shape.literals[0];
            for (const QString& literal : shape.literals)
                QCOMPARE(literal, value);
            // The whole scan, or as much of it as fits the literal's 250 characters when doubled.
            QVERIFY2(is_prefix_of(value, scanned), qPrintable("literal is not the scan" + why));
            const int stored = value.size() + value.count(QLatin1Char('\''));
            if (value.size() < scanned.size())
                QVERIFY2(stored >= lookup::literal_limit - 1 && stored <= lookup::literal_limit,
                         qPrintable(QStringLiteral("literal cut at %1 characters").arg(stored) + why));
        } else if (kinds[i] == QLatin1String("article")) {
            QCOMPARE(shape.literals.size(), 1);
            QVERIFY2(is_prefix_of(shape.literals[0], scanned.mid(2)), qPrintable("article code is not from the scan" + why));
        }
    }
    statements_checked += statements.size();
    ++scans;
}

void tst_HostileScans::hostileScan_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("kinds"); // statements sent, in order
    QTest::addColumn<QString>("name");      // what the name panel shows afterwards

    const QStringList unknown{"template", "plain"};
    const QString nr = not_recognized;

    QTest::newRow("apostrophe first") << "'4600000000015" << unknown << nr;
    QTest::newRow("apostrophe second") << "4'600000000015" << unknown << nr;
    QTest::newRow("apostrophes first and second") << "''4600000000015" << unknown << nr;
    QTest::newRow("apostrophe in the middle") << "460000'0000015" << unknown << nr;
    QTest::newRow("apostrophe last") << "4600000000015'" << unknown << nr;
    QTest::newRow("apostrophes only") << "'''''" << unknown << nr;
    QTest::newRow("always true") << "' OR '1'='1" << unknown << nr;
    QTest::newRow("second statement") << "4600000000015'; DELETE FROM sprres; --" << unknown << nr;
    QTest::newRow("semicolons") << ";4600;0000015;" << unknown << nr;
    QTest::newRow("line comment") << "--4600000000015" << unknown << nr;
    QTest::newRow("line comment after apostrophe") << "46'--" << unknown << nr;
    QTest::newRow("block comment") << "/*4600*/0000015" << unknown << nr;
    QTest::newRow("unclosed block comment") << "46'/*" << unknown << nr;
    QTest::newRow("double quotes") << "\"4600\"\"000\"0015\"" << unknown << nr;
    QTest::newRow("percent signs") << "%4600%'%1%" << unknown << nr;
    QTest::newRow("backslash before apostrophe") << "46\\'; SELECT 1; --" << unknown << nr;
    QTest::newRow("ODBC parameter markers") << "4600?'?000" << unknown << nr;
    QTest::newRow("ODBC escape") << "{fn USER()}'{call x}" << unknown << nr;
    QTest::newRow("dollar quotes") << "$$'; SELECT 1; $$" << unknown << nr;
    QTest::newRow("escape-string prefix") << "E'\\'; SELECT 1; --" << unknown << nr;
    QTest::newRow("blanks around") << "  ' 4600000000015 '  " << unknown << nr;
    QTest::newRow("tab and line break inside") << "46\t';\n--" << unknown << nr;
    // Template 23АААААМММММС takes positions 2 to 6 as the article code.
    QTest::newRow("article code of a template") << "23'; --005000" << QStringList{"template", "article", "plain"} << nr;
    QTest::newRow("found: barcode with an apostrophe")
        << "GIFT'500" << QStringList{"template", "plain", "product"} << "Gift card 500";

    QTest::newRow("1000 apostrophes") << QString(1000, '\'') << unknown << nr;
    QTest::newRow("1000 characters, statement ends") << repeated("4';--/*", 1000) << unknown << nr;
    QTest::newRow("1000 characters, cut after an apostrophe") << "x" + QString(999, '\'') << unknown << nr;

    QTest::newRow("Cyrillic") << QString::fromUtf8("Цена'; DELETE FROM sprres; --") << unknown << nr;
    QTest::newRow("Greek and CJK") << QString::fromUtf8("Ωμέγα'価格'--") << unknown << nr;
    QTest::newRow("look-alike apostrophes") << QString::fromUtf8("46ʼ＇’′'") << unknown << nr;
    QTest::newRow("zero-width and right-to-left marks") << QString::fromUtf8("46\u200B'\u202E;--") << unknown << nr;
    QTest::newRow("emoji inside") << QString::fromUtf8("46🛒'🛒") << unknown << nr;
    // Half a surrogate pair: no scanner types one, but any caller of the slot may pass one.
    const QChar high(0xD83D), low(0xDED2);
    QTest::newRow("lone high half before an apostrophe")
        << "46" + QString(high) + "'; SELECT 4242 AS injected; --" << unknown << nr;
    QTest::newRow("lone low half before an apostrophe") << "46" + QString(low) + "'--" << unknown << nr;
    // The literal cut at 250 units right after the first half of a pair.
    const QString payload = "; SELECT 4242 AS injected; --";
    QTest::newRow("cut inside a pair before the second copy")
        << payload + QString(249 - payload.size(), 'x') + QString::fromUtf8("🛒tail") << unknown << nr;
    QTest::newRow("emoji first") << QString::fromUtf8("🛒4600000000015") << unknown << nr;
    QTest::newRow("emoji second") << QString::fromUtf8("4🛒600000000015") << unknown << nr;
    QTest::newRow("1000 characters of emoji, odd start") << "x" + repeated(QString::fromUtf8("🛒"), 999) << unknown << nr;
    QTest::newRow("1000 characters, Cyrillic and apostrophes")
        << repeated(QString::fromUtf8("Ж'"), 1000) << unknown << nr;
}

void tst_HostileScans::hostileScan()
{
    QFETCH(QString, code);
    QFETCH(QStringList, kinds);
    QFETCH(QString, name);

    ModalCatcher catcher;
    const qint64 offset = log_size();
    QVERIFY(look_up(window.data(), code));
    QVERIFY2(catcher.boxes.isEmpty(), qPrintable(catcher.boxes.value(0).title + ": " + catcher.boxes.value(0).text));
    check_statements(code, offset, kinds);
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE(visible_texts(window->panels()[0]), QStringList{name});
    QVERIFY(window->display_timer()->isActive());
}

void tst_HostileScans::scannerBurst_data()
{
    QTest::addColumn<QString>("typed");   // characters, one key press each, then Return
    QTest::addColumn<QString>("virtualKeys"); // per character, the key's virtual key value; empty: none
    QTest::addColumn<QString>("code");    // what the reader makes of it

    // The reader drops blanks: a scanner has no use for them.
    const QString hostile = "4600';DELETE/**/FROM/**/sprres;--%\"";
    QTest::newRow("apostrophe, semicolon and comments") << hostile << QString() << hostile;
    // More than the reader holds: it keeps 1000 presses, the Return passes by.
    const QString burst = repeated("46';--/*%", 1000);
    QTest::newRow("1000-character burst") << burst << QString() << burst;
    // Cyrillic letters typed on the Russian layout arrive as the keys' Latin letters.
    QTest::newRow("Russian layout") << QString::fromUtf8("ЦУК'ЕН") << "WER'TY" << "WER'TY";
}

void tst_HostileScans::scannerBurst()
{
    QFETCH(QString, typed);
    QFETCH(QString, virtualKeys);
    QFETCH(QString, code);

    auto* reader = window->findChild<CBarcoder*>();
    QVERIFY(reader);
    QSignalSpy read(reader, &CBarcoder::barcode_read);
    QSignalSpy ended(window.data(), &CPriceChecker::lookup_ended);
    ModalCatcher catcher;
    const qint64 offset = log_size();

    // Typed without a pause: far quicker than the reader's 50 ms interval.
    for (int i = 0; i < typed.size(); ++i) {
        const QChar c = typed.at(i);
        const quint32 vk = virtualKeys.isEmpty() ? 0 : virtualKeys.at(i).unicode();
        type_key(window.data(), c.isLetter() && c.unicode() < 0x80 ? c.toUpper().unicode() : int(vk ? vk : c.unicode()),
                 QString(c), vk);
    }
    type_key(window.data(), Qt::Key_Return, QStringLiteral("\r"), 0);

    QTRY_COMPARE(read.count(), 1);
    QCOMPARE(read.at(0).at(0).toString(), code);
    QTRY_COMPARE(ended.count(), 1);
    QVERIFY2(catcher.boxes.isEmpty(), qPrintable(catcher.boxes.value(0).title + ": " + catcher.boxes.value(0).text));
    check_statements(code, offset, {"template", "plain"});
    if (QTest::currentTestFailed())
        return;
    QTRY_COMPARE(visible_texts(window->panels()[0]), QStringList{not_recognized});
}

QTEST_MAIN(tst_HostileScans)
#include "tst_hostile_scans.moc"
