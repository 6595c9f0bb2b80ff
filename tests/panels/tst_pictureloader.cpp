// Decoding of slide show pictures at the size they are shown.

#include "paneltestutil.h"
#include "pictureloader.h"

#include <QBuffer>
#include <QDir>
#include <QIcon>
#include <QPixmap>
#include <QtEndian>
#include <QImageReader>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

// Tests of the picture helpers in the pictures namespace. Each data function lists the cases as
// rows, and its test writes real files into the shared directory and checks the size and colours
// that come back.
class tst_PictureLoader : public QObject
{
    Q_OBJECT

private slots:
    void fittedSize_data();
    void fittedSize();
    void loadPicture_data();
    void loadPicture();
    void unreadablePicture_data();
    void unreadablePicture();
    void vectorPictureIsRecognised();
    void bestImage_data();
    void bestImage();
    void severalImagesAsTheIconShows_data();
    void severalImagesAsTheIconShows();

private:
    // Holds the files written by every test of this object; QTemporaryDir removes it, with those
    // files, when the test object is destroyed.
    QTemporaryDir dir;
};

void tst_PictureLoader::fittedSize_data()
{
    // The shared fitting rows come first. These two add the cases where either size is empty, in
    // which a null QSize is expected instead of a fitted one.
    add_fitting_rows();
    QTest::newRow("panel without size") << QSize(400, 300) << QSize(0, 0) << QSize();
    QTest::newRow("empty picture") << QSize(0, 0) << QSize(200, 100) << QSize();
}

void tst_PictureLoader::fittedSize()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, box);
    QFETCH(QSize, fitted);
    QCOMPARE(pictures::fitted_size(picture, box), fitted);
}

void tst_PictureLoader::loadPicture_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QSize>("shown");

    // JPEG is decoded at a reduced scale, PNG in full and then scaled: both end at the fitted size.
    QTest::newRow("large JPEG") << QByteArray("JPG") << QSize(4000, 3000) << QSize(1920, 1080) << QSize(1440, 1080);
    // Scale is min(400/410, 200/200) = 0.9756, so the height becomes 200 × 0.9756 = 195.1, which
    // is cut to 195.
    QTest::newRow("JPEG slightly too large") << QByteArray("JPG") << QSize(410, 200) << QSize(400, 200) << QSize(400, 195);
    // The scale is capped at 1, so a picture smaller than its box keeps its own size.
    QTest::newRow("small JPEG not enlarged") << QByteArray("JPG") << QSize(160, 120) << QSize(1920, 1080) << QSize(160, 120);
    // Scale is min(800/1600, 600/400) = 0.5, which gives 800 × 200.
    QTest::newRow("large PNG") << QByteArray("PNG") << QSize(1600, 400) << QSize(800, 600) << QSize(800, 200);
    QTest::newRow("small PNG not enlarged") << QByteArray("PNG") << QSize(30, 20) << QSize(800, 600) << QSize(30, 20);
    // With an empty box the loader is expected to give a null image, which the test marks with an
    // empty shown size.
    QTest::newRow("panel without size") << QByteArray("PNG") << QSize(30, 20) << QSize(0, 0) << QSize();
}

void tst_PictureLoader::loadPicture()
{
    QFETCH(QByteArray, format);
    QFETCH(QSize, picture);
    QFETCH(QSize, box);
    QFETCH(QSize, shown);

    // Left half blue, right half yellow: the halves must survive the scaling where they were.
    QImage image(picture, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < picture.height(); ++y) {
        // The yellow half starts at width / 2; for 410 wide, columns 205 to 409 are yellow.
        for (int x = picture.width() / 2; x < picture.width(); ++x)
            image.setPixel(x, y, qRgb(255, 255, 0));
    }
    // The file is named from the row's tag with spaces made underscores, so each row writes its
    // own file, for example large_JPEG.jpg.
    const QString path = dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_')
                                      + QLatin1Char('.') + QString::fromLatin1(format).toLower());
    // Quality 95 keeps the JPEG colours close enough for the tolerance below; a failed save stops
    // the row here.
    QVERIFY(image.save(path, format.constData(), 95));

    const QImage loaded = pictures::load_picture(path, box);
    if (shown.isEmpty()) {
        QVERIFY(loaded.isNull());
        return;
    }
    QCOMPARE(loaded.size(), shown);
    // Each channel may differ by up to 39, because JPEG coding and scaling both shift the colours.
    const auto near = [](QRgb a, QRgb b) {
        return qAbs(qRed(a) - qRed(b)) < 40 && qAbs(qGreen(a) - qGreen(b)) < 40 && qAbs(qBlue(a) - qBlue(b)) < 40;
    };
    // Samples at 1/8 and 7/8 of the width, on the middle row, stay clear of the seam where blue
    // and yellow blend; at 400 wide these are x = 50 and x = 350.
    const int y = shown.height() / 2;
    QVERIFY(near(loaded.pixel(shown.width() / 8, y), qRgb(0, 0, 255)));
    QVERIFY(near(loaded.pixel(shown.width() * 7 / 8, y), qRgb(255, 255, 0)));
}

void tst_PictureLoader::unreadablePicture_data()
{
    QTest::addColumn<QByteArray>("content");

    // A real JPEG made in memory, so that its first 20 bytes are a genuine start of a file that
    // then ends too early.
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(Qt::green);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");

    QTest::newRow("zero bytes") << QByteArray();
    QTest::newRow("text named .jpg") << QByteArray("not a picture at all\n");
    QTest::newRow("JPEG header only") << jpeg.left(20);
}

void tst_PictureLoader::unreadablePicture()
{
    QFETCH(QByteArray, content);
    // Every row writes the same file name, and Truncate drops the previous row's longer content.
    const QString path = dir.filePath(QStringLiteral("broken.jpg"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    // Nothing to show, and no crash: the slide show shows nothing for that turn.
    QVERIFY(pictures::load_picture(path, QSize(200, 100)).isNull());
    // A path that does not exist must give a null image too.
    QVERIFY(pictures::load_picture(dir.filePath(QStringLiteral("missing.jpg")), QSize(200, 100)).isNull());
}

void tst_PictureLoader::vectorPictureIsRecognised()
{
    const QString svg = dir.filePath(QStringLiteral("logo.svg"));
    QFile file(svg);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect width='10' height='10'/></svg>");
    file.close();
    QImage image(10, 10, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString png = dir.filePath(QStringLiteral("dot.png"));
    QVERIFY(image.save(png));

    // The PNG check does not need an SVG plugin, so it runs before the skip below.
    QVERIFY(!pictures::is_vector_picture(png));
    if (!QImageReader::supportedImageFormats().contains("svg"))
        QSKIP("no SVG image plugin on this machine");
    QVERIFY(pictures::is_vector_picture(svg));
}

namespace {

// One icon file holding the given images in this order, put together from single-image icons
// written by Qt: the directory entries are copied, their data offsets moved.
QByteArray icon_file(const QVector<QImage>& images)
{
    QVector<QByteArray> entries;
    QVector<QByteArray> data;
    for (const QImage& image : images) {
        QByteArray single;
        QBuffer buffer(&single);
        buffer.open(QIODevice::WriteOnly);
        // Fewer than 22 bytes cannot hold the header and one entry. The empty result makes the
        // content check in the test fail.
        if (!image.save(&buffer, "ICO") || single.size() < 22)
            return QByteArray();
        // Qt's single-image file has its one 16-byte directory entry after the 6-byte header; at
        // entry bytes 8 and 12 sit the image's byte size and data offset.
        const quint32 size = qFromLittleEndian<quint32>(single.constData() + 6 + 8);
        const quint32 offset = qFromLittleEndian<quint32>(single.constData() + 6 + 12);
        entries.append(single.mid(6, 16));
        data.append(single.mid(int(offset), int(size)));
    }
    QByteArray file(6, '\0');
    // Bytes 0–1 stay zero; type 1 marks an icon file, and bytes 4–5 hold the image count.
    qToLittleEndian<quint16>(1, file.data() + 2);
    qToLittleEndian<quint16>(quint16(images.size()), file.data() + 4);
    // The first image's data starts after every entry; with three images that is 6 + 3 × 16 = 54.
    quint32 offset = quint32(6 + 16 * images.size());
    for (int i = 0; i < images.size(); ++i) {
        QByteArray entry = entries.at(i);
        qToLittleEndian<quint32>(offset, entry.data() + 12);
        file += entry;
        offset += quint32(data.at(i).size());
    }
    for (const QByteArray& d : qAsConst(data))
        file += d;
    return file;
}

// An animated GIF of one frame per colour, every frame of `size` filled with its colour (at most
// four). Each pixel is coded as a clear code and its literal, so the codes stay three bits wide.
QByteArray animation_file(const QSize& size, const QVector<QRgb>& colours)
{
    // A 16-bit value in little-endian order, low byte first, as GIF stores it.
    const auto word = [](int v) { return QByteArray(1, char(v & 0xff)) + QByteArray(1, char(v >> 8)); };
    QByteArray file = "GIF89a" + word(size.width()) + word(size.height());
    file += char(0x81); // a global table of four colours
    // Background colour index and pixel aspect ratio, both zero.
    file += QByteArray(2, '\0');
    for (int i = 0; i < 4; ++i) {
        // Colours beyond those given fill the table with black.
        const QRgb c = colours.value(i, qRgb(0, 0, 0));
        file += char(qRed(c));
        file += char(qGreen(c));
        file += char(qBlue(c));
    }
    for (int frame = 0; frame < colours.size(); ++frame) {
        file += QByteArray("\x21\xf9\x04\x04\x0a\x00\x00\x00", 8); // 100 ms, kept under the next
        // An image descriptor placing the frame at 0,0 over the whole screen, without a local
        // colour table.
        file += char(0x2c) + word(0) + word(0) + word(size.width()) + word(size.height()) + char(0);
        file += char(2); // smallest code size: clear is 4, end is 5
        QVector<int> codes;
        for (int p = 0; p < size.width() * size.height(); ++p)
            codes << 4 << frame;
        // The end code closes the frame's data.
        codes << 5;
        QByteArray data;
        int bits = 0;
        int filled_bits = 0;
        // Codes are packed least significant bit first, three bits each. Codes 4, 0, 4 make bits
        // 0x104 after nine bits, so 0x04 is emitted and 1 is carried with one bit left.
        for (int code : qAsConst(codes)) {
            bits |= code << filled_bits;
            filled_bits += 3;
            while (filled_bits >= 8) {
                data += char(bits & 0xff);
                bits >>= 8;
                filled_bits -= 8;
            }
        }
        // The last partial byte; an 8 × 8 frame has 129 codes, 387 bits, so 48 full bytes plus
        // this one.
        if (filled_bits > 0)
            data += char(bits & 0xff);
        // GIF data goes in sub-blocks of at most 255 bytes, each preceded by its length.
        for (int at = 0; at < data.size(); at += 255) {
            const QByteArray block = data.mid(at, 255);
            file += char(block.size()) + block;
        }
        // A zero-length block ends the frame's data.
        file += char(0);
    }
    // The GIF trailer.
    file += char(0x3b);
    return file;
}

QImage filled(const QSize& size, QRgb colour)
{
    // Fully opaque colours, so the centre pixel compared later carries the colour unchanged.
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

} // namespace

void tst_PictureLoader::bestImage_data()
{
    QTest::addColumn<QVector<QSize>>("sizes");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<int>("chosen");

    // -1 means no image can be chosen.
    QTest::newRow("no images") << QVector<QSize>() << QSize(100, 100) << -1;
    QTest::newRow("one image, whatever its size") << QVector<QSize>{{500, 500}} << QSize(10, 10) << 0;
    // The box area is 900. The areas 65536, 2304 and 1024 cover it, and the smallest of these, 32
    // × 32, is index 3.
    QTest::newRow("the smallest that covers the area")
        << QVector<QSize>{{256, 256}, {16, 16}, {48, 48}, {32, 32}} << QSize(30, 30) << 3;
    QTest::newRow("none covers: the largest") << QVector<QSize>{{16, 16}, {48, 48}, {32, 32}} << QSize(64, 64) << 1;
    // 40 × 10 is 400, the same as 20 × 20, so the first image already covers the area.
    QTest::newRow("area, not each side: 40 x 10 fits in 20 x 20")
        << QVector<QSize>{{20, 20}, {64, 64}} << QSize(40, 10) << 0;
    QTest::newRow("equal areas: the later one") << QVector<QSize>{{32, 32}, {32, 32}} << QSize(20, 20) << 1;
    QTest::newRow("equal largest areas: the later one")
        << QVector<QSize>{{64, 16}, {16, 16}, {32, 32}} << QSize(100, 100) << 2;
}

void tst_PictureLoader::bestImage()
{
    QFETCH(QVector<QSize>, sizes);
    QFETCH(QSize, box);
    QFETCH(int, chosen);
    QCOMPARE(pictures::best_image(sizes, box), chosen);
}

void tst_PictureLoader::severalImagesAsTheIconShows_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QVector<QSize>>("sizes"); // the images of the file, in file order
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QSize>("shown");      // written by hand from QIcon's documented choice
    QTest::addColumn<int>("image");        // which image of the file is shown

    // The file order differs from the size order, so a result index shows whether order or size
    // decided.
    const QVector<QSize> three{{16, 16}, {64, 64}, {32, 32}};
    QTest::newRow("tiny panel: the smallest image that covers it")
        << QByteArray("ico") << three << QSize(10, 10) << QSize(10, 10) << 0;
    QTest::newRow("exactly the small size") << QByteArray("ico") << three << QSize(16, 16) << QSize(16, 16) << 0;
    QTest::newRow("between two sizes: the larger one, scaled down")
        << QByteArray("ico") << three << QSize(40, 40) << QSize(40, 40) << 1;
    // Area 400 is covered by 4096 and 1024; the smaller is 32 × 32, index 2, scaled down to 20 ×
    // 20.
    QTest::newRow("between the small sizes") << QByteArray("ico") << three << QSize(20, 20) << QSize(20, 20) << 2;
    QTest::newRow("larger than every image: the largest, not enlarged")
        << QByteArray("ico") << three << QSize(400, 300) << QSize(64, 64) << 1;
    QTest::newRow("chosen by area: a wide strip takes the 32 x 32")
        << QByteArray("ico") << three << QSize(100, 10) << QSize(10, 10) << 2;
    QTest::newRow("largest image first in the file")
        << QByteArray("ico") << QVector<QSize>{{48, 48}, {16, 16}} << QSize(200, 100) << QSize(48, 48) << 0;
    // The GIF reader cannot step from image to image, as the icon reads a file: of an
    // animation the icon shows the first frame only.
    QTest::newRow("animated GIF: the first frame") << QByteArray("gif") << QVector<QSize>{{8, 8}, {8, 8}, {8, 8}}
                                                   << QSize(4, 4) << QSize(4, 4) << 0;
}

void tst_PictureLoader::severalImagesAsTheIconShows()
{
    QFETCH(QByteArray, format);
    QFETCH(QVector<QSize>, sizes);
    QFETCH(QSize, box);
    QFETCH(QSize, shown);
    QFETCH(int, image);

    // Each image in its own colour tells which one was decoded.
    const QRgb colours[] = {qRgb(220, 30, 30), qRgb(30, 30, 220), qRgb(30, 200, 30)};
    QVector<QImage> images;
    for (int i = 0; i < sizes.size(); ++i)
        images.append(filled(sizes.at(i), colours[i]));
    const QByteArray content = format == "ico" ? icon_file(images)
                                               : animation_file(sizes.value(0), QVector<QRgb>(colours, colours + sizes.size()));
    QVERIFY(!content.isEmpty());
    const QString path = dir.filePath(QStringLiteral("several.") + QString::fromLatin1(format));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();

    const QImage loaded = pictures::load_picture(path, box);
    QCOMPARE(loaded.size(), shown);
    const QRgb centre = loaded.pixel(shown.width() / 2, shown.height() / 2);
    // Alpha is dropped before the compare, so only the colour decides which image was shown.
    QCOMPARE(qRgb(qRed(centre), qGreen(centre), qBlue(centre)), colours[image]);

    // The same picture as the icon route, built independently here, shows for that size.
    const QImage icon = QIcon(path).pixmap(box, QIcon::Normal, QIcon::Off).toImage();
    QCOMPARE(icon.size(), loaded.size());
    QCOMPARE(icon.pixel(shown.width() / 2, shown.height() / 2), loaded.pixel(shown.width() / 2, shown.height() / 2));
}

QTEST_MAIN(tst_PictureLoader)
#include "tst_pictureloader.moc"
