#pragma once

#include "cli/irinspection.h"

#include <QString>

class QImage;
class QPainter;
class QRectF;

// Draws an inspected IR for a person: the waveform and the magnitude response
// (dB over log frequency, 20 Hz to 20 kHz) of the file and of what the pedal
// keeps, on one picture with axes, labels and legends. QtGui only.
class IrPlot {
public:
    static constexpr int Width = 1400;
    static constexpr int Height = 1000;

    static QImage render(const IrInspection& ir);
    static bool save(const IrInspection& ir, const QString& path, QString* error);

private:
    static void drawWaveform(QPainter& painter, const QRectF& area, const IrInspection& ir);
    static void drawResponse(QPainter& painter, const QRectF& area, const IrInspection& ir);
};
