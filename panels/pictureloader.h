#pragma once

#include <QImage>
#include <QSize>
#include <QString>

// Pictures of a slide show, decoded at the size they are shown.
namespace pictures {

// The size a picture of `picture` takes in a panel of `box`: a larger one is scaled down to the
// largest size inside the panel with its proportions kept; one that fits keeps its own size.
// Empty when either size is empty.
QSize fitted_size(const QSize& picture, const QSize& box);

// Whether the file is drawn from vectors (SVG, by its name): such a picture is scaled by its
// icon engine rather than decoded at a fixed size.
bool is_vector_picture(const QString& path);

// Decodes the picture file at `path` at its fitted size for a panel of `box`, with smooth
// scaling; JPEG files are decoded straight at a reduced scale, so a photo many times larger
// than the panel costs little more than one of the panel's size. A null image when the file
// cannot be read as a picture or the box is empty. Safe to call from any thread.
QImage load_picture(const QString& path, const QSize& box);

} // namespace pictures
