#pragma once

#include "common/pedalerror.h"

class QImage;
class QIODevice;

// Writes a picture as PNG quickly: no row filter and zlib's fastest level.
// Qt's own PNG writer tries every filter on every row, which costs a plot of
// 1400 x 1000 pixels three times as long for a file a tenth smaller.
class PngWriter {
public:
    // A failure says why: the device's error, or the encoder's.
    static PedalResult<> write(const QImage& image, QIODevice* device);
};
