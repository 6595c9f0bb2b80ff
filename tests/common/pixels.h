#pragma once

#include <QImage>
#include <QtGlobal>

// The largest difference between two colours in one of their red, green and blue channels.
inline int channel_distance(QRgb a, QRgb b)
{
    return qMax(qAbs(qRed(a) - qRed(b)), qMax(qAbs(qGreen(a) - qGreen(b)), qAbs(qBlue(a) - qBlue(b))));
}

// The number of pixels of two pictures of the same size that differ by more than `threshold` in
// any colour channel (0: any difference); every pixel of both when the sizes differ.
inline qint64 differing_pixels(const QImage& a, const QImage& b, int threshold = 0)
{
    if (a.size() != b.size() || a.isNull())
        return qint64(a.width()) * a.height() + qint64(b.width()) * b.height();
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    qint64 differing = 0;
    for (int row = 0; row < x.height(); ++row) {
        const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col)
            differing += channel_distance(p[col], q[col]) > threshold ? 1 : 0;
    }
    return differing;
}
