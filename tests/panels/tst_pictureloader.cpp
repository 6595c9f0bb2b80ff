// Decoding of slide show pictures at the size they are shown.

#include "pictureloader.h"

#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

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

private:
    QTemporaryDir dir;
};

void tst_PictureLoader::fittedSize_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("box");
    QTest::addColumn<QSize>("fitted");

    QTest::newRow("smaller keeps its size") << QSize(50, 40) << QSize(200, 100) << QSize(50, 40);
    QTest::newRow("exact fit") << QSize(200, 100) << QSize(200, 100) << QSize(200, 100);
    QTest::newRow("wider fills the width") << QSize(400, 100) << QSize(200, 100) << QSize(200, 50);
    QTest::newRow("taller fills the height") << QSize(100, 400) << QSize(200, 100) << QSize(25, 100);
    QTest::newRow("only the height too large") << QSize(150, 300) << QSize(200, 100) << QSize(50, 100);
    QTest::newRow("photo on full HD") << QSize(4000, 3000) << QSize(1920, 1080) << QSize(1440, 1080);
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
    QTest::newRow("JPEG slightly too large") << QByteArray("JPG") << QSize(410, 200) << QSize(400, 200) << QSize(400, 195);
    QTest::newRow("small JPEG not enlarged") << QByteArray("JPG") << QSize(160, 120) << QSize(1920, 1080) << QSize(160, 120);
    QTest::newRow("large PNG") << QByteArray("PNG") << QSize(1600, 400) << QSize(800, 600) << QSize(800, 200);
    QTest::newRow("small PNG not enlarged") << QByteArray("PNG") << QSize(30, 20) << QSize(800, 600) << QSize(30, 20);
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
        for (int x = picture.width() / 2; x < picture.width(); ++x)
            image.setPixel(x, y, qRgb(255, 255, 0));
    }
    const QString path = dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_')
                                      + QLatin1Char('.') + QString::fromLatin1(format).toLower());
    QVERIFY(image.save(path, format.constData(), 95));

    const QImage loaded = pictures::load_picture(path, box);
    if (shown.isEmpty()) {
        QVERIFY(loaded.isNull());
        return;
    }
    QCOMPARE(loaded.size(), shown);
    const auto near = [](QRgb a, QRgb b) {
        return qAbs(qRed(a) - qRed(b)) < 40 && qAbs(qGreen(a) - qGreen(b)) < 40 && qAbs(qBlue(a) - qBlue(b)) < 40;
    };
    const int y = shown.height() / 2;
    QVERIFY(near(loaded.pixel(shown.width() / 8, y), qRgb(0, 0, 255)));
    QVERIFY(near(loaded.pixel(shown.width() * 7 / 8, y), qRgb(255, 255, 0)));
}

void tst_PictureLoader::unreadablePicture_data()
{
    QTest::addColumn<QByteArray>("content");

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
    const QString path = dir.filePath(QStringLiteral("broken.jpg"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    // Nothing to show, and no crash: the slide show shows nothing for that turn.
    QVERIFY(pictures::load_picture(path, QSize(200, 100)).isNull());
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

    QVERIFY(!pictures::is_vector_picture(png));
    if (!QImageReader::supportedImageFormats().contains("svg"))
        QSKIP("no SVG image plugin on this machine");
    QVERIFY(pictures::is_vector_picture(svg));
}

QTEST_GUILESS_MAIN(tst_PictureLoader)
#include "tst_pictureloader.moc"
