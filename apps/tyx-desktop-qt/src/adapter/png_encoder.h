#pragma once

// A PNG encoder for the report's spectrum charts.

#include <QByteArray>

class QImage;

namespace tyx::desktop {

// The image as a lossless 8-bit RGB PNG; any alpha is dropped. Empty for a null image or when
// compression fails. Qt's PNG writer tries every row filter on every row and took about 10 ms
// for a 1280 x 360 chart; charts are mostly flat colour, which the "Sub" filter and run-length
// deflate compress well in a fraction of that time.
QByteArray encodeOpaquePng(const QImage& image);

}  // namespace tyx::desktop
