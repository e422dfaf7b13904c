#pragma once

#include "inspect/irinspection.h"

#include <QString>

#include <vector>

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

    // Another IR drawn over the response for comparison (the editor's
    // preview shows a slot's current IR there), at the pedal's rate.
    struct Overlay {
        QString label;
        std::vector<float> samples;
    };

    static QImage render(const IrInspection& ir, const Overlay* overlay = nullptr);
    // Writes the picture in the format its file name ends with (.png, .jpg,
    // .bmp...); refuses a name no image writer takes.
    static bool save(const IrInspection& ir, const QString& path, QString* error);
    // The writer's format for a file name; empty when none takes it.
    static QByteArray formatFor(const QString& path);

private:
    static void drawWaveform(QPainter& painter, const QRectF& area, const IrInspection& ir);
    static void drawResponse(
        QPainter& painter, const QRectF& area, const IrInspection& ir, const Overlay* overlay);
};
