#pragma once

#include "common/pedalerror.h"

#include "inspect/irinspection.h"

#include <QString>

#include <vector>

class QImage;
class QPainter;
class QRectF;
class QSize;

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
    // The same picture drawn at `pixels` (its aspect kept, so the image may be
    // narrower or lower): a window draws it at the screen's own pixels
    // instead of scaling the full-size picture.
    static QImage render(const IrInspection& ir, const Overlay* overlay, QSize pixels);
    // Where the two plots lie in the full-size picture.
    static QRectF waveformArea();
    static QRectF responseArea();
    // The response plot's dB range for these curves: the top a little above
    // the loudest band, the floor low enough for the quietest finite band
    // (within a limit below which bands are drawn on the floor).
    struct Range {
        double minDb = 0.0;
        double maxDb = 0.0;
    };
    static Range responseRange(const std::vector<const std::vector<double>*>& curves);
    // Writes the picture in the format its file name ends with (.png, .jpg,
    // .bmp...); refuses a name no image writer takes. A failure is "PATH: why".
    static PedalResult<> save(const IrInspection& ir, const QString& path);
    // The writer's format for a file name; empty when none takes it.
    static QByteArray formatFor(const QString& path);

private:
    static void paint(QPainter& painter, const IrInspection& ir, const Overlay* overlay);
    static void drawWaveform(QPainter& painter, const QRectF& area, const IrInspection& ir);
    static void drawResponse(
        QPainter& painter, const QRectF& area, const IrInspection& ir, const Overlay* overlay);
};
