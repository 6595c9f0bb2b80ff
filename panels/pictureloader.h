#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QVector>

// Pictures of a slide show, decoded at the size they are shown.
namespace pictures {

// The size a picture of `picture` takes in a panel of `box`: a larger one is scaled down to the
// largest size inside the panel with its proportions kept; one that fits keeps its own size.
// Empty when either size is empty.
QSize fitted_size(const QSize& picture, const QSize& box);

// Which of several images of one file (the sizes of an icon, the pages of a TIFF) the icon route
// shows in a panel of `box`: of the images whose area is at least the box's, the smallest; when
// none is that large, the largest. Of equal areas the later in the file. -1 when there is none.
int best_image(const QVector<QSize>& sizes, const QSize& box);

// Whether the file is drawn from vectors (SVG, by its name): such a picture is scaled by its
// icon engine rather than decoded at a fixed size.
bool is_vector_picture(const QString& path);

// Decodes the picture file at `path` at its fitted size for a panel of `box`, with smooth
// scaling; of a file with several images, the one that best_image() picks. JPEG files are
// decoded straight at a reduced scale, so a photo many times larger than the panel costs little
// more than one of the panel's size. A null image when the file
// cannot be read as a picture or the box is empty. Safe to call from any thread.
QImage load_picture(const QString& path, const QSize& box);

} // namespace pictures
