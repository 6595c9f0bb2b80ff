#include "pictureloader.h"

#include <QImageReader>

namespace pictures {

QSize fitted_size(const QSize& picture, const QSize& box)
{
    if (picture.isEmpty() || box.isEmpty())
        return QSize();
    if (picture.width() <= box.width() && picture.height() <= box.height())
        return picture;
    return picture.scaled(box, Qt::KeepAspectRatio);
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
    const QImage image = reader.read();
    const QSize fitted = fitted_size(image.size(), box);
    if (fitted.isEmpty())
        return QImage();
    return fitted == image.size() ? image : image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace pictures
