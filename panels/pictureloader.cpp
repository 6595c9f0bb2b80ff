#include "pictureloader.h"

#include <QImageReader>
#include <QVector>

namespace pictures {

namespace {

qint64 area(const QSize& size)
{
    return qint64(size.width()) * size.height();
}

// The colour depth an icon image had in the file; the reader turns every image into 32 bits.
int original_icon_depth(const QImage& image)
{
    const QString depth = image.text(QStringLiteral("_q_icoOrigDepth"));
    return depth.isEmpty() ? 32 : depth.toInt();
}

// Every image of a file that holds several, in file order, as the icon route reads them: of
// icon images of one size only the one with the most colours.
QVector<QImage> all_images(QImageReader& reader)
{
    const bool icon = reader.format() == "ico";
    QVector<QImage> images;
    for (;;) {
        const QImage image = reader.read();
        if (!image.size().isValid())
            break;
        int same = -1;
        if (icon) {
            for (int i = 0; i < images.size() && same < 0; ++i) {
                if (images.at(i).size() == image.size())
                    same = i;
            }
        }
        if (same < 0)
            images.append(image);
        else if (original_icon_depth(image) > original_icon_depth(images.at(same)))
            images[same] = image;
        if (!reader.jumpToNextImage())
            break;
    }
    return images;
}

QImage fitted_image(const QImage& image, const QSize& box)
{
    const QSize fitted = fitted_size(image.size(), box);
    if (fitted.isEmpty())
        return QImage();
    return fitted == image.size() ? image : image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

QSize fitted_size(const QSize& picture, const QSize& box)
{
    if (picture.isEmpty() || box.isEmpty())
        return QSize();
    if (picture.width() <= box.width() && picture.height() <= box.height())
        return picture;
    return picture.scaled(box, Qt::KeepAspectRatio);
}

int best_image(const QVector<QSize>& sizes, const QSize& box)
{
    // Compared pairwise in file order, each later image against the best so far.
    int best = -1;
    for (int i = 0; i < sizes.size(); ++i) {
        if (best < 0) {
            best = i;
            continue;
        }
        const qint64 later = area(sizes.at(i));
        const qint64 so_far = area(sizes.at(best));
        const qint64 wanted = area(box);
        const qint64 chosen = qMin(later, so_far) >= wanted ? qMin(later, so_far) : qMax(later, so_far);
        if (chosen == later)
            best = i;
    }
    return best;
}

bool is_vector_picture(const QString& path)
{
    // QIcon picks its engine by the file's suffix as well; no need to open the file.
    return path.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)
        || path.endsWith(QLatin1String(".svgz"), Qt::CaseInsensitive)
        || path.endsWith(QLatin1String(".svg.gz"), Qt::CaseInsensitive);
}

QImage load_picture(const QString& path, const QSize& box)
{
    if (box.isEmpty())
        return QImage();
    QImageReader reader(path);
    if (reader.imageCount() > 1) {
        // An icon with several sizes, the pages of a TIFF: the one that best fits the panel.
        const QVector<QImage> images = all_images(reader);
        QVector<QSize> sizes;
        for (const QImage& image : images)
            sizes.append(image.size());
        const int chosen = best_image(sizes, box);
        return chosen < 0 ? QImage() : fitted_image(images.at(chosen), box);
    }
    const QSize own = reader.size();
    if (own.isValid()) {
        const QSize fitted = fitted_size(own, box);
        if (fitted.isEmpty())
            return QImage();
        if (fitted != own)
            reader.setScaledSize(fitted);
        return reader.read();
    }
    // A format that does not tell its size before decoding: decode, then fit.
    return fitted_image(reader.read(), box);
}

} // namespace pictures
