/*
 * Exercises CPanelWidget for text and picture panels and for a value laid over either. Records
 * from text_record, picture_record and field_record go to the panel's constructor or to
 * show_value; helpers then reach the content label, the one widget in the layout and the slide
 * timer through the panel's children, so the tests use only its public interface. Picture tests
 * run in a ScopedWorkDir because picture panels append to the information log, and move the show
 * on either by calling timerevent directly or by waiting on the panel's timer. Value tests check
 * that show_value swaps a new label into the layout and clear_value swaps the content label back.
 */
#include <QtTest>

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include "panelwidget.h"
#include "paneltestutil.h"

// Registered so that PanelSettings can be a data column of text_panel_data.
Q_DECLARE_METATYPE(PanelSettings)

// Text and picture panels, and the product value laid over a panel.
class tst_PanelWidget : public QObject
{
    Q_OBJECT

private slots:
    void text_panel_data();
    void text_panel();
    void text_panel_keeps_automatic_text_format();
    void unset_size_takes_no_room();

    void value_over_content_data();
    void value_over_content();
    void second_value_replaces_first();
    void clear_without_value();

    void picture_order();
    void slide_timer_drives_the_show();
    void no_slide_timer_data();
    void no_slide_timer();
    void picture_scaling_data();
    void picture_scaling();
    void resize_rescales_without_advancing();
    void next_picture_follows_resize();
    void slide_show_held_under_value();
    void picture_lines_logged();
};

namespace {

// The size of text and picture records unless a test gives another, and the size every value label
// takes.
const QSize panel_size(200, 100);

PanelSettings text_record(const QString& text, const QSize& size = panel_size)
{
    PanelSettings record;
    record.type = ContentType::Text;
    record.text = text;
    record.size = size;
    return record;
}

PanelSettings picture_record(const QString& dir, const QString& filter, int timeout,
                             const QSize& size = panel_size)
{
    PanelSettings record;
    record.type = ContentType::Picture;
    record.path = dir;
    record.text = filter;
    record.timeout = timeout;
    record.size = size;
    return record;
}

// Every value label of these tests looks alike: yellow on 0x123456, right and bottom aligned, 31
// points bold; only the text differs.
PanelSettings field_record(const QString& value)
{
    FieldSettings field;
    field.text = value;
    field.foreground = QColor(Qt::yellow);
    field.background = QColor(0x12, 0x34, 0x56);
    field.alignment = Qt::AlignRight | Qt::AlignBottom;
    field.fontsize = 31;
    field.fontbold = 1;
    field.fontitalic = 0;
    field.fontunderline = 0;
    // A field's own size has no effect: a value takes the size of its panel.
    field.size = QSize(10, 10);
    field.panel = 0;
    return field;
}

// The panel's own content label: the first label it adopted.
QLabel* content_label_of(const CPanelWidget& panel)
{
    // Value labels are direct children too (second_value_replaces_first counts two), so this
    // relies on the content label being created first.
    return panel.findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
}

// The one widget the panel's layout holds at present.
QWidget* laid_out(const CPanelWidget& panel)
{
    QLayout* layout = panel.layout();
    // Null when the layout is empty or holds more than one item, so a swap that left both labels
    // in the layout fails the comparisons.
    if (!layout || layout->count() != 1)
        return nullptr;
    return layout->itemAt(0)->widget();
}

QTimer* slide_timer_of(const CPanelWidget& panel)
{
    // Null means the panel made no slide timer, as for text panels and for shows that never
    // change.
    return panel.findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly);
}

// Colour in the middle of the picture a label shows; invalid when it shows none.
QColor shown_colour(const QLabel* label)
{
    // The ReturnByValue overload returns a QPixmap copy, null when the label shows no picture.
    const QPixmap pixmap = label->pixmap(Qt::ReturnByValue);
    if (pixmap.isNull())
        return QColor();
    const QImage image = pixmap.toImage();
    // The centre pixel is enough because each test picture is one solid colour.
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// Three pictures whose names sort as A, b, C regardless of letter case.
struct ThreePictures
{
    QTemporaryDir dir;
    // Red, green and blue lie far apart, so the shown picture can be told from its centre colour.
    const QColor first = QColor(Qt::red);
    const QColor second = QColor(Qt::green);
    const QColor third = QColor(Qt::blue);
    QStringList paths;

    bool make(const QSize& size = QSize(40, 30))
    {
        // Case-insensitive order is A, b, C; a case-sensitive sort would give A, C, b, which the
        // order tests would catch.
        paths = QStringList{write_picture(dir.path(), QStringLiteral("A.png"), size, first),
                            write_picture(dir.path(), QStringLiteral("b.png"), size, second),
                            write_picture(dir.path(), QStringLiteral("C.png"), size, third)};

        // Not a picture of the show: the filter leaves it out.
        return dir.isValid() && !paths.contains(QString())
            && !write_picture(dir.path(), QStringLiteral("note.jpg"), size, Qt::white).isEmpty();
    }
};

// A picture panel of the three pictures, changing every `interval` ms, shown, in a working
// directory of its own for the information log it writes.
struct SlideShowPanel
{
    // Members are destroyed in reverse order, so the panel goes first, while its pictures and the
    // working directory it logs into still exist.
    ThreePictures pictures;
    ScopedWorkDir work;
    PanelSettings record;
    QScopedPointer<CPanelWidget> panel;

    bool make(int interval, const QSize& size = QSize(40, 30))
    {
        // The pictures must exist before the panel is made: picture_lines_logged shows the panel
        // listing them at construction, with no show.
        if (!pictures.make(size) || !work.is_valid())
            return false;
        record = picture_record(pictures.dir.path(), QStringLiteral("*.png"), interval);
        // Made without a parent, the panel is shown as a top-level window.
        panel.reset(new CPanelWidget(&record, nullptr));
        panel->show();
        return true;
    }
};

} // namespace

void tst_PanelWidget::text_panel_data()
{
    QTest::addColumn<PanelSettings>("record");
    QTest::addColumn<QFont>("font");
    QTest::addColumn<QString>("style");

    const PanelSettings defaults = text_record(QStringLiteral("Welcome"));
    QTest::newRow("built-in interior: white on black, default font")
        << defaults << QFont() << "color: #ffffff; background-color: #000000";

    PanelSettings styled = text_record(QStringLiteral("Fresh bread\ndaily"), QSize(320, 48));
    styled.fontname = QStringLiteral("DejaVu Serif");
    styled.fontsize = 27;
    styled.fontbold = 1;
    // fontitalic 2, not only 1, gives an italic font in the expected row.
    styled.fontitalic = 2;
    styled.fontunderline = 1;
    styled.foreground = QColor(QStringLiteral("#F00"));
    // "#F00" turns into #ff0000 and navy into #000080 in the expected style sheet: colours are
    // written as lower-case six-digit names.
    styled.background = QColor(QStringLiteral("navy"));
    styled.alignment = Qt::AlignLeft | Qt::AlignTop;
    QFont styled_font;
    styled_font.setFamily(QStringLiteral("DejaVu Serif"));
    styled_font.setPointSize(27);
    styled_font.setWeight(QFont::Bold);
    styled_font.setStyle(QFont::StyleItalic);
    styled_font.setUnderline(true);
    QTest::newRow("every interior attribute set")
        << styled << styled_font << "color: #ff0000; background-color: #000080";

    // Zero and negative values leave the default font's attributes alone.
    PanelSettings unset = text_record(QStringLiteral("Plain"));
    unset.fontname.clear();
    unset.fontsize = 0;
    unset.fontbold = 0;
    // Worked: an empty name, size 0, flags 0 and -1 all yield the same font as QFont().
    unset.fontitalic = -1;
    unset.fontunderline = 0;
    QTest::newRow("unset font attributes keep the default font")
        << unset << QFont() << "color: #ffffff; background-color: #000000";

    PanelSettings bad_colour = text_record(QStringLiteral("Colour name not known"));
    // An unknown name makes an invalid QColor, which the style sheet then carries as #000000.
    bad_colour.foreground = QColor(QStringLiteral("nosuchcolour"));
    bad_colour.background = QColor(QStringLiteral("#00ff7f"));
    QTest::newRow("unknown colour name gives black text")
        << bad_colour << QFont() << "color: #000000; background-color: #00ff7f";

    QTest::newRow("empty text still fills with the background")
        << text_record(QString(), QSize(50, 20)) << QFont()
        << "color: #ffffff; background-color: #000000";
}

void tst_PanelWidget::text_panel()
{
    QFETCH(PanelSettings, record);
    QFETCH(QFont, font);
    QFETCH(QString, style);

    CPanelWidget panel(&record, nullptr);
    // The panel keeps its own copy of the record.
    record.text = QStringLiteral("changed afterwards");

    // Equal minimum and maximum fix the panel at the record's size, while sizeHint stays invalid.
    QCOMPARE(panel.minimumSize(), record.size);
    QCOMPARE(panel.maximumSize(), record.size);
    QCOMPARE(panel.sizeHint(), QSize());

    // Zero spacing and margins let the single label cover the whole panel.
    auto* layout = qobject_cast<QHBoxLayout*>(panel.layout());
    QVERIFY(layout);
    QCOMPARE(layout->spacing(), 0);
    QCOMPARE(layout->contentsMargins(), QMargins(0, 0, 0, 0));

    QLabel* label = content_label_of(panel);
    QVERIFY(label);
    QCOMPARE(laid_out(panel), label);
    // The label's text was taken at construction, before the record changed.
    QVERIFY(label->text() != record.text);
    QCOMPARE(label->alignment(), record.alignment);
    QCOMPARE(label->frameShape(), QFrame::NoFrame);
    QCOMPARE(label->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(label->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    QCOMPARE(label->sizePolicy().controlType(), QSizePolicy::DefaultType);
    QCOMPARE(label->backgroundRole(), QPalette::Base);
    QVERIFY(label->wordWrap());
    QCOMPARE(label->minimumSize(), record.size);
    QCOMPARE(label->maximumSize(), record.size);
    QCOMPARE(label->styleSheet(), style);

    QCOMPARE(label->font().family(), font.family());
    QCOMPARE(label->font().pointSize(), font.pointSize());
    QCOMPARE(label->font().bold(), font.bold());
    QCOMPARE(label->font().italic(), font.italic());
    QCOMPARE(label->font().underline(), font.underline());
    // Nothing else of the font differs from the expected one (its key holds every attribute).
    QCOMPARE(label->font().key(), font.key());

    // No slide timer, no media for a text panel.
    QVERIFY(!slide_timer_of(panel));

    panel.show();
    // Size and painting are checked only after the window is exposed, when its geometry has
    // settled.
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QCOMPARE(panel.size(), record.size);
    QVERIFY(label->isVisible());
    // The whole label is filled with the background colour (the style sheet's fill
    // stands in for the palette fill once the label is polished).
    const QImage painted = label->grab().toImage();
    QCOMPARE(painted.size(), record.size);
    // The bottom-right pixel lies away from any text, so it shows the background reaches the
    // label's edge.
    QCOMPARE(painted.pixelColor(painted.width() - 1, painted.height() - 1), record.background);
}

void tst_PanelWidget::text_panel_keeps_automatic_text_format()
{
    // Texts from the settings file may carry markup on purpose.
    PanelSettings record = text_record(QStringLiteral("<b>Sale</b> today"));
    CPanelWidget panel(&record, nullptr);
    QLabel* label = content_label_of(panel);
    QVERIFY(label);
    // AutoText leaves Qt to decide per text, so this one is shown as rich text, unlike a value
    // label's PlainText.
    QCOMPARE(label->textFormat(), Qt::AutoText);
    QCOMPARE(label->text(), QStringLiteral("<b>Sale</b> today"));
}

void tst_PanelWidget::unset_size_takes_no_room()
{
    PanelSettings record = text_record(QStringLiteral("nowhere"), QSize());
    // A default QSize is invalid, (-1, -1).
    QCOMPARE(record.size, QSize(-1, -1));

    // Qt refuses the negative limits of the label and of the panel, each with a warning.
    const QRegularExpression negative(QStringLiteral("Negative sizes \\(-1,-1\\) are not possible"));
    // Four warnings: the minimum and the maximum of each of the two widgets.
    for (int i = 0; i < 4; ++i)
        QTest::ignoreMessage(QtWarningMsg, negative);

    CPanelWidget panel(&record, nullptr);
    // With both limits refused, the panel ends at 0 x 0 and takes no room in a layout.
    QCOMPARE(panel.minimumSize(), QSize(0, 0));
    QCOMPARE(panel.maximumSize(), QSize(0, 0));
    QCOMPARE(panel.sizeHint(), QSize());
    QCOMPARE(panel.size(), QSize(0, 0));
}

void tst_PanelWidget::value_over_content_data()
{
    QTest::addColumn<bool>("picture");
    QTest::addColumn<QString>("value");

    QTest::newRow("price over a text panel") << false << "12.50 EUR";
    QTest::newRow("name over a picture panel") << true << "Sparkling water 0.5 l";
    // Both markup rows must come back character for character, which PlainText in value labels
    // gives.
    QTest::newRow("markup in a name is shown as written") << false << "<Sale> Cola";
    QTest::newRow("bold tags are not taken for markup") << true << "<b>x</b>";
}

void tst_PanelWidget::value_over_content()
{
    QFETCH(bool, picture);
    QFETCH(QString, value);

    ThreePictures pictures;
    QVERIFY(pictures.make());
    // A 60 s timeout keeps the slide timer from firing during the test.
    PanelSettings record = picture ? picture_record(pictures.dir.path(), QStringLiteral("*.png"), 60000)
                                   : text_record(QStringLiteral("Welcome"));
    ScopedWorkDir work; // picture panels write the log
    QVERIFY(work.is_valid());

    CPanelWidget panel(&record, nullptr);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QLabel* content = content_label_of(panel);
    QVERIFY(content);
    QCOMPARE(laid_out(panel), content);

    FieldSettings field = field_record(value);
    panel.show_value(&field);
    // The label's text was taken at the call; changing the field afterwards has no effect.
    field.text = QStringLiteral("changed after the call");

    auto* shown = qobject_cast<QLabel*>(laid_out(panel));
    QVERIFY(shown);
    QVERIFY(shown != content);
    QVERIFY(content->isHidden());
    QVERIFY(panel.isVisible());
    // The layout shows its newly adopted label from the event loop.
    QTRY_VERIFY(shown->isVisible());

    QCOMPARE(shown->text(), value);
    QCOMPARE(shown->textFormat(), Qt::PlainText);
    QCOMPARE(shown->alignment(), Qt::AlignRight | Qt::AlignBottom);
    // Qt::yellow becomes #ffff00 and the RGB values 0x12, 0x34, 0x56 become #123456.
    QCOMPARE(shown->styleSheet(), QStringLiteral("color: #ffff00; background-color: #123456"));
    // The field's font: 31 points, bold, the rest of the default font.
    QFont field_font;
    field_font.setPointSize(31);
    field_font.setWeight(QFont::Bold);
    QCOMPARE(shown->font().pointSize(), 31);
    QVERIFY(shown->font().bold());
    // key() holds the family too, so the value's font is the default font with only size and
    // weight changed.
    QCOMPARE(shown->font().key(), field_font.key());
    // The field's own 10 x 10 size is ignored; the label is fixed to the panel's size.
    QCOMPARE(shown->minimumSize(), panel_size);
    QCOMPARE(shown->maximumSize(), panel_size);
    QCOMPARE(shown->frameShape(), QFrame::NoFrame);
    QCOMPARE(shown->backgroundRole(), QPalette::Base);
    QVERIFY(shown->wordWrap());
    const QImage painted = shown->grab().toImage();
    // The top-left pixel sits away from the right- and bottom-aligned text and shows the field's
    // background.
    QCOMPARE(painted.pixelColor(0, 0), QColor(0x12, 0x34, 0x56));
    QCOMPARE(panel.size(), panel_size);

    // Clearing brings the content back and keeps the value label, hidden, until the next value.
    QPointer<QLabel> old_value = shown;
    // QPointer turns null when the label is deleted, which tells whether clear_value or the next
    // show_value destroys it.
    panel.clear_value();
    QCOMPARE(laid_out(panel), content);
    QVERIFY(content->isVisible());
    QVERIFY(panel.isVisible());
    QVERIFY(old_value);
    QVERIFY(old_value->isHidden());

    FieldSettings next = field_record(QStringLiteral("next value"));
    panel.show_value(&next);
    // The next show_value deletes the hidden old label before laying out its own.
    QVERIFY(!old_value);
    auto* next_shown = qobject_cast<QLabel*>(laid_out(panel));
    QVERIFY(next_shown);
    QCOMPARE(next_shown->text(), QStringLiteral("next value"));
    QVERIFY(content->isHidden());
    QTRY_VERIFY(next_shown->isVisible());

    panel.clear_value();
    QCOMPARE(laid_out(panel), content);
    QVERIFY(content->isVisible());
}

void tst_PanelWidget::second_value_replaces_first()
{
    PanelSettings record = text_record(QStringLiteral("Welcome"));
    CPanelWidget panel(&record, nullptr);
    panel.show();
    QLabel* content = content_label_of(panel);

    FieldSettings name = field_record(QStringLiteral("Apple juice"));
    FieldSettings price = field_record(QStringLiteral("1.99"));
    panel.show_value(&name);
    QPointer<QLabel> first = qobject_cast<QLabel*>(laid_out(panel));
    QVERIFY(first);

    panel.show_value(&price);
    QVERIFY(!first);
    auto* second = qobject_cast<QLabel*>(laid_out(panel));
    QVERIFY(second);
    QCOMPARE(second->text(), QStringLiteral("1.99"));
    // Two direct child labels: the content and the current value; the first value label is gone.
    QCOMPARE(panel.findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).size(), 2);

    // One clear brings the content back.
    panel.clear_value();
    QCOMPARE(laid_out(panel), content);
    QVERIFY(content->isVisible());
    // The value label is hidden, not deleted, until a next value replaces it.
    QVERIFY(second->isHidden());
}

void tst_PanelWidget::clear_without_value()
{
    SlideShowPanel show;
    QVERIFY(show.make(60000));
    CPanelWidget& panel = *show.panel;
    const ThreePictures& pictures = show.pictures;
    QLabel* content = content_label_of(panel);

    // Clearing with no value shown makes no label, keeps the timer running and leaves the first
    // picture in place.
    panel.clear_value();

    QCOMPARE(laid_out(panel), content);
    QVERIFY(content->isVisible());
    QVERIFY(panel.isVisible());
    QCOMPARE(panel.findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
    QCOMPARE(shown_colour(content), pictures.first);
    QTimer* timer = slide_timer_of(panel);
    QVERIFY(timer);
    QVERIFY(timer->isActive());
}

void tst_PanelWidget::picture_order()
{
    SlideShowPanel show;
    QVERIFY(show.make(60000));
    CPanelWidget& panel = *show.panel;
    const ThreePictures& pictures = show.pictures;
    QLabel* content = content_label_of(panel);
    QVERIFY(content);
    QVERIFY(content->isEnabled());

    // A, b, C and round again; names compared without regard to letter case.
    const QList<QColor> expected = {pictures.first, pictures.second, pictures.third,
                                    pictures.first, pictures.second};
    // The constructor already shows the first picture, before any timer event.
    QCOMPARE(shown_colour(content), expected.at(0));
    for (int i = 1; i < expected.size(); ++i) {
        // Calling timerevent directly advances one picture with no waiting, whatever the interval.
        panel.timerevent();
        QCOMPARE(shown_colour(content), expected.at(i));
    }
}

void tst_PanelWidget::slide_timer_drives_the_show()
{
    SlideShowPanel show;
    // 40 ms makes the timer fire within the QTRY macros' default wait.
    QVERIFY(show.make(40));
    CPanelWidget& panel = *show.panel;
    const ThreePictures& pictures = show.pictures;

    QTimer* timer = slide_timer_of(panel);
    QVERIFY(timer);
    QVERIFY(timer->isActive());
    QVERIFY(!timer->isSingleShot());
    QCOMPARE(timer->interval(), 40);

    QLabel* content = content_label_of(panel);
    // The order second, third, first shows the show wraps after the last picture.
    QTRY_COMPARE(shown_colour(content), pictures.second);
    QTRY_COMPARE(shown_colour(content), pictures.third);
    QTRY_COMPARE(shown_colour(content), pictures.first);
}

void tst_PanelWidget::no_slide_timer_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("timeout");

    QTest::newRow("one picture, positive timeout") << 1 << 1000;
    QTest::newRow("three pictures, timeout 0") << 3 << 0;
    QTest::newRow("three pictures, negative timeout") << 3 << -500;
    QTest::newRow("no pictures") << 0 << 1000;
}

void tst_PanelWidget::no_slide_timer()
{
    QFETCH(int, count);
    QFETCH(int, timeout);

    ThreePictures pictures;
    QVERIFY(pictures.make());
    // The filter picks the first `count` pictures.
    const QStringList filters = {"none.png", "A.png", "", "*.png"};
    ScopedWorkDir work;
    QVERIFY(work.is_valid());
    // filters.at(count): 0 gives "none.png" (nothing), 1 gives "A.png", 3 gives "*.png"; index 2
    // is never used.
    PanelSettings record = picture_record(pictures.dir.path(), filters.at(count), timeout);
    CPanelWidget panel(&record, nullptr);
    panel.show();

    // No timer for fewer than two pictures or a timeout of zero or below.
    QVERIFY(!slide_timer_of(panel));
    QLabel* content = content_label_of(panel);
    QVERIFY(content);
    if (count == 0) {
        QVERIFY(!content->isEnabled());
        QVERIFY(content->pixmap(Qt::ReturnByValue).isNull());
        // With no pictures the label is disabled and empty, and no log is written at all.
        QVERIFY(!QFile::exists(info_log_file_name()));
    } else {
        QVERIFY(content->isEnabled());
        QCOMPARE(shown_colour(content), pictures.first);
    }
}

void tst_PanelWidget::picture_scaling_data()
{
    add_fitting_rows();
}

void tst_PanelWidget::picture_scaling()
{
    // Columns are fetched by name, so their order here need not match the declaration.
    QFETCH(QSize, box);
    QFETCH(QSize, picture);
    QFETCH(QSize, fitted);
    const QSize panel = box;
    const QSize shown = fitted;

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(!write_picture(dir.path(), QStringLiteral("p.png"), picture, Qt::magenta).isEmpty());
    ScopedWorkDir work;
    QVERIFY(work.is_valid());
    // An empty filter lists p.png only, and timeout 0 keeps the timer away.
    PanelSettings record = picture_record(dir.path(), QString(), 0, panel);
    // Colours and font do not apply to pictures.
    record.foreground = QColor(Qt::red);
    record.fontsize = 40;
    CPanelWidget widget(&record, nullptr);
    widget.show();
    widget.refresh_content();

    QLabel* content = content_label_of(widget);
    QVERIFY(content);
    // Worked from add_fitting_rows: 400 x 100 in 200 x 100 halves to 200 x 50; 150 x 300 is bound
    // by height, 100/300 giving 50 x 100.
    QCOMPARE(content->pixmap(Qt::ReturnByValue).size(), shown);
    QCOMPARE(shown_colour(content), QColor(Qt::magenta));
    QCOMPARE(content->alignment(), record.alignment);
    QCOMPARE(content->minimumSize(), panel);
    QCOMPARE(content->backgroundRole(), QPalette::Base);
    QVERIFY(content->autoFillBackground());
    // Though the record sets a foreground and a font size, the picture label has no style sheet
    // and the default font.
    QVERIFY(content->styleSheet().isEmpty());
    QCOMPARE(content->font(), QFont());
}

void tst_PanelWidget::resize_rescales_without_advancing()
{
    SlideShowPanel show;
    // 400 x 200 pictures in the 200 x 100 default panel are shown halved, at 200 x 100.
    QVERIFY(show.make(60000, QSize(400, 200)));
    CPanelWidget& panel = *show.panel;
    const ThreePictures& pictures = show.pictures;
    QLabel* content = content_label_of(panel);
    panel.timerevent();
    QCOMPARE(content->pixmap(Qt::ReturnByValue).size(), QSize(200, 100));
    QCOMPARE(shown_colour(content), pictures.second);

    // Equal limits resize the shown panel at once; 400 x 200 scaled by 100/400 gives 100 x 50.
    panel.setMinimumSize(100, 100);
    panel.setMaximumSize(100, 100);
    QCOMPARE(panel.size(), QSize(100, 100));
    QCOMPARE(content->pixmap(Qt::ReturnByValue).size(), QSize(100, 50));
    // The resize rescales the same picture; it does not advance the show.
    QCOMPARE(shown_colour(content), pictures.second);
}

void tst_PanelWidget::next_picture_follows_resize()
{
    // The next picture is decoded ahead for the panel's size; a resize in between must not
    // let it show at the old size.
    SlideShowPanel show;
    QVERIFY(show.make(60000, QSize(400, 200)));
    CPanelWidget& panel = *show.panel;
    const ThreePictures& pictures = show.pictures;
    QLabel* content = content_label_of(panel);
    QCOMPARE(content->pixmap(Qt::ReturnByValue).size(), QSize(200, 100));

    panel.setMinimumSize(100, 100);
    panel.setMaximumSize(100, 100);
    QCOMPARE(shown_colour(content), pictures.first);
    panel.timerevent();
    // The second picture was prepared for 200 x 100 before the resize, yet shows at 100 x 50.
    QCOMPARE(content->pixmap(Qt::ReturnByValue).size(), QSize(100, 50));
    QCOMPARE(shown_colour(content), pictures.second);
    panel.timerevent();
    QCOMPARE(content->pixmap(Qt::ReturnByValue).size(), QSize(100, 50));
    QCOMPARE(shown_colour(content), pictures.third);
}

void tst_PanelWidget::slide_show_held_under_value()
{
    const int interval = 400;
    SlideShowPanel show;
    QVERIFY(show.make(interval));
    CPanelWidget& panel = *show.panel;
    const ThreePictures& pictures = show.pictures;
    QLabel* content = content_label_of(panel);
    QTimer* timer = slide_timer_of(panel);
    QVERIFY(timer);

    // The slide changes on the panel's own clock: each change is timed in its slot.
    QElapsedTimer clock;
    clock.start();
    QVector<qint64> changes;    // when
    QVector<QColor> changed_to; // and to which picture
    // Slots run in connection order; connected after the panel was made, this one sees the picture
    // the tick just put up.
    QObject::connect(timer, &QTimer::timeout, &panel, [&] {
        changes.append(clock.elapsed());
        changed_to.append(shown_colour(content));
    });

    // Into an interval, then lay a value over the show: the picture shown then stays.
    QTest::qWait(interval / 2);
    // Half an interval in, the value goes on top mid-interval.
    FieldSettings field = field_record(QStringLiteral("3.20"));
    panel.show_value(&field);
    const QColor under_value = shown_colour(content);
    // show_value stops the timer, so the picture stays frozen.
    QVERIFY(!timer->isActive());
    const int changes_before = changes.size();
    // Two whole intervals pass without a tick.
    QTest::qWait(interval * 2);
    QCOMPARE(changes.size(), changes_before);
    QCOMPARE(shown_colour(content), under_value);

    // After clearing, the next picture comes a full interval later, not in what was left of the
    // interval before (the timer may fire 5 % early, never more). The time of clearing is read
    // before the call, so a stall of the machine can only make the interval look longer.
    const qint64 cleared_at = clock.elapsed();
    panel.clear_value();
    QVERIFY(timer->isActive());
    // Now plus remainingTime gives when the next tick is due.
    const qint64 due_at = clock.elapsed() + timer->remainingTime();
    // Worked: 95 % of 400 ms is 380 ms; less would mean the leftover of the old interval resumed.
    QVERIFY2(due_at - cleared_at >= interval * 95 / 100, qPrintable(QStringLiteral("due %1 ms after clearing").arg(due_at - cleared_at)));
    QCOMPARE(shown_colour(content), under_value);
    // The picture after under_value in the cycle A, b, C, wrapping back to A.
    const QColor next = under_value == pictures.first ? pictures.second
                        : under_value == pictures.second ? pictures.third
                                                         : pictures.first;
    // Up to ten intervals, 4 s, for the first tick after clearing.
    QTRY_VERIFY_WITH_TIMEOUT(changes.size() > changes_before, interval * 10);
    QCOMPARE(changed_to.at(changes_before), next);
    QVERIFY2(changes.at(changes_before) - cleared_at >= interval * 95 / 100,
             qPrintable(QStringLiteral("changed %1 ms after clearing").arg(changes.at(changes_before) - cleared_at)));
}

void tst_PanelWidget::picture_lines_logged()
{
    ThreePictures pictures;
    QVERIFY(pictures.make());
    ScopedWorkDir work;
    QVERIFY(work.is_valid());
    // A line without timestamp shows appends go after existing content.
    QVERIFY(append_info_lines({QStringLiteral("earlier")}));

    PanelSettings record = picture_record(pictures.dir.path(), QStringLiteral("*.png"), 1000);
    {
        // Made and destroyed without being shown, the picture panel still logs one line per
        // picture.
        CPanelWidget panel(&record, nullptr);
    }
    // A text panel writes nothing.
    PanelSettings text = text_record(QStringLiteral("quiet"));
    {
        CPanelWidget panel(&text, nullptr);
    }

    const QStringList lines = info_log_lines();
    // Four lines: the earlier one and three pictures; the text panel added none.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines.at(0), QStringLiteral("earlier"));
    // after_timestamp returns from ": " onwards and is empty for a line without a valid timestamp.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(after_timestamp(lines.at(i + 1)), ": picture file: " + pictures.paths.at(i));
    // The last line ends in CR LF; info_log_lines would otherwise return it without showing the
    // missing end.
    QVERIFY(info_log_contents().endsWith(pictures.paths.at(2).toLocal8Bit() + "\r\n"));
}

// Widgets need a QApplication, which QTEST_MAIN creates here.
QTEST_MAIN(tst_PanelWidget)
#include "tst_panelwidget.moc"
