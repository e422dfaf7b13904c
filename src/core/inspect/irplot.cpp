#include "inspect/irplot.h"

#include "common/logcategories.h"
#include "inspect/decibeltext.h"
#include "inspect/magnituderesponse.h"
#include "inspect/pngwriter.h"
#include "record/atomicwrite.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

const QColor FileColour(31, 119, 180);
const QColor PedalColour(230, 97, 1);
const QColor OverlayColour(120, 120, 120);
const QColor GridColour(225, 225, 225);
const QColor TextColour(30, 30, 30);

constexpr double MinHz = 20.0;
constexpr double MaxHz = 20000.0;
// Smoothing of the magnitude response.
constexpr double SmoothingOctaves = 1.0 / 6.0;
// Longest stretch of a file the waveform shows.
constexpr double MaxShownMs = 2000.0;

QFont font(int pixels, bool bold = false)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

QString fileLegend(const IrInspection& ir)
{
    return QStringLiteral("file: %1 Hz, %2 ms").arg(ir.sampleRate).arg(ir.lengthMs(), 0, 'f', 1);
}

QString pedalLegend(const IrInspection& ir)
{
    return QStringLiteral("what the pedal keeps: %1 Hz, %2 ms")
        .arg(IrInspection::PedalRate)
        .arg(ir.keptMs(), 0, 'f', 1);
}

// Top right for the waveform (whose tail is small there), bottom left for the
// response (whose low end rarely reaches the floor).
void drawLegend(
    QPainter& p, const QRectF& plot, const IrInspection& ir, bool topRight, const QString& overlay = {})
{
    p.setFont(font(15));
    const QFontMetricsF fm(p.font());
    QStringList texts { fileLegend(ir), pedalLegend(ir) };
    if (!overlay.isEmpty())
        texts.append(overlay);
    const QColor colours[] = { FileColour, PedalColour, OverlayColour };
    double width = 0;
    for (const QString& t : texts)
        width = std::max(width, fm.horizontalAdvance(t));
    const double line = fm.height() + 4;
    const QSizeF size(width + 50, line * texts.size() + 10);
    const QRectF box = topRight ? QRectF(QPointF(plot.right() - size.width() - 10, plot.top() + 10), size)
                                : QRectF(QPointF(plot.left() + 10, plot.bottom() - size.height() - 10), size);
    p.setPen(QPen(QColor(180, 180, 180), 1));
    p.setBrush(QColor(255, 255, 255, 235));
    p.drawRect(box);
    for (int i = 0; i < texts.size(); ++i) {
        const double y = box.top() + 5 + line * i + line / 2;
        p.setPen(QPen(colours[i], 3));
        p.drawLine(QPointF(box.left() + 8, y), QPointF(box.left() + 32, y));
        p.setPen(TextColour);
        p.drawText(QRectF(box.left() + 40, y - line / 2, width + 5, line), Qt::AlignVCenter | Qt::AlignLeft,
            texts[i]);
    }
}

void drawFrameAndLabels(
    QPainter& p, const QRectF& plot, const QString& title, const QString& xLabel, const QString& yLabel)
{
    p.setPen(QPen(TextColour, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(plot);
    p.setFont(font(17, true));
    p.drawText(
        QRectF(plot.left(), plot.top() - 34, plot.width(), 28), Qt::AlignLeft | Qt::AlignVCenter, title);
    p.setFont(font(15));
    p.drawText(QRectF(plot.left(), plot.bottom() + 30, plot.width(), 24), Qt::AlignHCenter, xLabel);
    p.save();
    p.translate(plot.left() - 70, plot.center().y());
    p.rotate(-90);
    p.drawText(QRectF(-plot.height() / 2, -12, plot.height(), 24), Qt::AlignHCenter, yLabel);
    p.restore();
}

// One step of a "nice" tick series: 1, 2 or 5 times a power of ten.
double tickStep(double range, int wanted)
{
    const double raw = range / wanted;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : { 1.0, 2.0, 5.0, 10.0 })
        if (raw <= m * power)
            return m * power;
    return 10 * power;
}

QString hzText(double hz)
{
    return hz >= 1000 ? QStringLiteral("%1k").arg(hz / 1000) : QString::number(hz);
}

} // namespace

IrPlot::Range IrPlot::responseRange(const std::vector<const std::vector<double>*>& curves)
{
    // Seventy dB shows a cabinet's response; a long file's kept part, or a
    // thin one, can lie far below its loudest band and gets the room it needs.
    constexpr double MinSpan = 70.0;
    constexpr double MaxSpan = 160.0;
    double top = -INFINITY;
    double bottom = INFINITY;
    for (const std::vector<double>* curve : curves)
        for (double v : *curve)
            if (std::isfinite(v)) {
                top = std::max(top, v);
                bottom = std::min(bottom, v);
            }
    if (!std::isfinite(top))
        top = bottom = 0;
    Range range;
    range.maxDb = std::ceil((top + 3) / 10) * 10;
    const double wanted = std::floor((bottom - 3) / 10) * 10;
    range.minDb = std::clamp(wanted, range.maxDb - MaxSpan, range.maxDb - MinSpan);
    if (range.maxDb - range.minDb > 100)
        range.minDb = range.maxDb - std::ceil((range.maxDb - range.minDb) / 20) * 20;
    return range;
}

QImage IrPlot::render(const IrInspection& ir, const Overlay* overlay)
{
    return render(ir, overlay, QSize(Width, Height));
}

QImage IrPlot::render(const IrInspection& ir, const Overlay* overlay, QSize pixels)
{
    const double scale
        = std::max(0.05, std::min(double(pixels.width()) / Width, double(pixels.height()) / Height));
    const QSize size(
        std::max(1, int(std::lround(Width * scale))), std::max(1, int(std::lround(Height * scale))));
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(double(size.width()) / Width, double(size.height()) / Height);
    paint(p, ir, overlay);
    return image;
}

QRectF IrPlot::waveformArea()
{
    return QRectF(110, 120, Width - 150, 330);
}

QRectF IrPlot::responseArea()
{
    return QRectF(110, 570, Width - 150, 330);
}

void IrPlot::paint(QPainter& p, const IrInspection& ir, const Overlay* overlay)
{
    p.setPen(TextColour);
    p.setFont(font(22, true));
    QString title = QFileInfo(ir.path).fileName();
    if (!ir.options.isDefault())
        title += QStringLiteral("  (prepared: %1)").arg(QString::fromStdString(ir.options.toString()));
    p.drawText(QRectF(40, 12, Width - 80, 32), Qt::AlignLeft | Qt::AlignVCenter, title);
    p.setFont(font(15));
    const auto db = &DecibelText::level;
    const QString clipped = ir.clippedSamples == 0 ? QStringLiteral("no clipped samples")
        : ir.clippedSamples == 1                   ? QStringLiteral("1 clipped sample")
                                 : QStringLiteral("%1 clipped samples").arg(ir.clippedSamples);
    QString summary = QStringLiteral("The pedal keeps %1 ms of %2 ms (%3 % of the energy); peak %4 before, "
                                     "%5 after conversion; %6")
                          .arg(ir.keptMs(), 0, 'f', 1)
                          .arg(ir.lengthMs(), 0, 'f', 1)
                          .arg(ir.energyShare * 100.0, 0, 'f', 1)
                          .arg(db(ir.peakBefore), db(ir.peakAfter), clipped);

    p.drawText(QRectF(40, 44, Width - 80, 24), Qt::AlignLeft | Qt::AlignVCenter, summary);

    drawWaveform(p, waveformArea(), ir);
    drawResponse(p, responseArea(), ir, overlay);
}

QByteArray IrPlot::formatFor(const QString& path)
{
    const QByteArray suffix = QFileInfo(path).suffix().toLower().toLatin1();
    return QImageWriter::supportedImageFormats().contains(suffix) ? suffix : QByteArray();
}

PedalResult<> IrPlot::save(const IrInspection& ir, const QString& path)
{
    // The picture is written in the format its name asks for, never PNG
    // bytes under another name.
    const QByteArray format = formatFor(path);
    if (format.isEmpty()) {
        QStringList known;
        for (const char* f : { "png", "jpg", "bmp", "ppm" })
            if (QImageWriter::supportedImageFormats().contains(f))
                known << QStringLiteral(".") + QString::fromLatin1(f);
        return PedalError::onFile(path,
            QStringLiteral("no picture format for this name; use %1").arg(known.join(QStringLiteral(", "))));
    }
    QElapsedTimer timer;
    timer.start();
    const QImage image = render(ir);
    const qint64 drawn = timer.elapsed();
    // Encoded in memory, then written as every other output file is: a full
    // disk then says so ("File too large", not QSaveFile's "Unknown error"),
    // and a link at the path is replaced, never written through.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    PedalResult<> encoded = format == "png" ? PngWriter::write(image, &buffer) : PedalResult<>();
    if (encoded && format != "png" && !image.save(&buffer, format.constData()))
        encoded = PedalError(PedalError::Kind::Failure, QStringLiteral("cannot encode the picture"));
    if (!encoded)
        return PedalError::onFile(path, encoded.error().userText());
    if (PedalResult<> written = writeFileAtomically(path, bytes); !written)
        return written;
    qCDebug(lcInspect, "plot drawn in %lld ms, written in %lld ms", drawn, timer.elapsed() - drawn);
    return {};
}

void IrPlot::drawWaveform(QPainter& p, const QRectF& plot, const IrInspection& ir)
{
    const double shownMs = std::min(MaxShownMs, std::max(ir.lengthMs(), ir.keptMs()));
    const double peak = std::max({ 1.0, ir.peakBefore, ir.peakAfter });
    const double yMax = std::ceil(peak * 1.05 * 10) / 10;
    auto xOf = [&](double ms) { return plot.left() + ms / shownMs * plot.width(); };
    auto yOf = [&](double v) { return plot.center().y() - v / yMax * plot.height() / 2; };

    // Grid and ticks.
    p.setFont(font(14));
    const double xStep = tickStep(shownMs, 10);
    for (double ms = 0; ms <= shownMs + 1e-9; ms += xStep) {
        p.setPen(QPen(GridColour, 1));
        p.drawLine(QPointF(xOf(ms), plot.top()), QPointF(xOf(ms), plot.bottom()));
        p.setPen(TextColour);
        p.drawText(QRectF(xOf(ms) - 40, plot.bottom() + 4, 80, 20), Qt::AlignHCenter, QString::number(ms));
    }
    const double yStep = tickStep(yMax, 4);
    for (double v = -std::floor(yMax / yStep) * yStep; v <= yMax + 1e-9; v += yStep) {
        p.setPen(QPen(GridColour, 1));
        p.drawLine(QPointF(plot.left(), yOf(v)), QPointF(plot.right(), yOf(v)));
        p.setPen(TextColour);
        p.drawText(QRectF(plot.left() - 60, yOf(v) - 10, 52, 20), Qt::AlignRight | Qt::AlignVCenter,
            QString::number(v, 'g', 3));
    }

    // What the pedal does not keep, shaded, and on the time axis the span it
    // keeps (trimming moves its start), so that a long file's few kept
    // milliseconds can be found at a glance.
    const double rate = std::max(1, ir.sampleRate);
    const double keptStartMs = std::min(shownMs, ir.keptStartFrame * 1000.0 / rate);
    const double keptEndMs
        = std::min(shownMs, (double(ir.keptStartFrame) + ir.keptSourceFrames) * 1000.0 / rate);
    p.setFont(font(14));
    if (keptStartMs > 0)
        p.fillRect(QRectF(QPointF(plot.left(), plot.top()), QPointF(xOf(keptStartMs), plot.bottom())),
            QColor(0, 0, 0, 18));
    if (keptEndMs < shownMs) {
        const QRectF cut(QPointF(xOf(keptEndMs), plot.top()), QPointF(plot.right(), plot.bottom()));
        p.fillRect(cut, QColor(0, 0, 0, 18));
        p.setPen(QColor(110, 110, 110));
        p.drawText(
            cut.adjusted(8, 24, 0, 0), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("not kept by the pedal"));
    }
    if (keptEndMs > keptStartMs) {
        const QRectF span(
            QPointF(xOf(keptStartMs), plot.bottom() - 6), QPointF(xOf(keptEndMs), plot.bottom()));
        p.fillRect(span.adjusted(0, 0, std::max(0.0, 3 - span.width()), 0), PedalColour);
        const QString text
            = QStringLiteral("kept: %1 to %2 ms").arg(keptStartMs, 0, 'f', 1).arg(keptEndMs, 0, 'f', 1);
        const QFontMetricsF fm(p.font());
        const double textWidth = fm.horizontalAdvance(text);
        const double x = std::min(xOf(keptEndMs) + 6, plot.right() - textWidth - 6);
        p.setPen(PedalColour.darker(130));
        p.drawText(QRectF(x, plot.bottom() - 26, textWidth + 4, 18), Qt::AlignLeft | Qt::AlignVCenter, text);
    }
    // Full scale: beyond it the conversion clips.
    p.setPen(QPen(QColor(200, 0, 0), 1, Qt::DashLine));
    for (double v : { -1.0, 1.0 })
        p.drawLine(QPointF(plot.left(), yOf(v)), QPointF(plot.right(), yOf(v)));

    // Each signal as its min/max per pixel column, so that no peak is lost.
    // Every column's span reaches back to the previous column's last sample,
    // so that neighbouring spans touch and the trace stays continuous. The
    // spans are separate short lines: one long zig-zag path of a noisy file
    // crosses itself at every column and costs the stroker seconds.
    auto drawSignal
        = [&](const std::vector<float>& samples, int rate, const QColor& colour, double offsetMs) {
              const int columns = int(plot.width());
              std::vector<QLineF> spans;
              spans.reserve(size_t(std::max(columns, 0)));
              bool havePrevious = false;
              float previous = 0;
              for (int c = 0; c < columns; ++c) {
                  const double t0 = (shownMs * c / columns - offsetMs) / 1000.0;
                  const double t1 = (shownMs * (c + 1) / columns - offsetMs) / 1000.0;
                  if (t1 <= 0)
                      continue;
                  size_t i0 = size_t(std::max(0.0, t0) * rate);
                  size_t i1 = std::max(i0 + 1, size_t(t1 * rate));
                  if (i0 >= samples.size())
                      break;
                  i1 = std::min(i1, samples.size());
                  bool any = false;
                  float lo = 0, hi = 0, last = 0;
                  for (size_t i = i0; i < i1; ++i) {
                      const float v = samples[i];
                      if (std::isnan(v))
                          continue;
                      lo = any ? std::min(lo, v) : v;
                      hi = any ? std::max(hi, v) : v;
                      last = v;
                      any = true;
                  }
                  if (!any)
                      continue;
                  if (havePrevious) {
                      lo = std::min(lo, previous);
                      hi = std::max(hi, previous);
                  }
                  previous = last;
                  havePrevious = true;
                  const double x = plot.left() + c + 0.5;
                  spans.emplace_back(QPointF(x, yOf(hi)), QPointF(x, yOf(lo)));
              }
              // One pixel wide: the raster engine's fast path for thin lines; wider
              // pens go through the general stroker, line by line.
              p.setPen(QPen(colour, 1.0, Qt::SolidLine, Qt::FlatCap));
              p.setBrush(Qt::NoBrush);
              p.drawLines(spans.data(), int(spans.size()));
          };
    p.save();
    p.setClipRect(plot);
    drawSignal(ir.source, ir.sampleRate, FileColour, 0.0);
    std::vector<float> kept = ir.sentSamples();
    kept.resize(std::min<size_t>(kept.size(), size_t(ir.keptSamples)));
    drawSignal(kept, IrInspection::PedalRate, PedalColour, keptStartMs);
    p.restore();

    drawFrameAndLabels(p, plot, QStringLiteral("Waveform"), QStringLiteral("time (ms)"),
        QStringLiteral("amplitude (full scale = 1)"));
    drawLegend(p, plot, ir, true);
}

void IrPlot::drawResponse(QPainter& p, const QRectF& plot, const IrInspection& ir, const Overlay* overlay)
{
    const int columns = int(plot.width());
    std::vector<float> kept = ir.sentSamples();
    std::vector<double> fileDb
        = MagnitudeResponse::perBand(ir.source, ir.sampleRate, MinHz, MaxHz, columns, SmoothingOctaves);
    // A file at a higher rate has more samples per millisecond, and its
    // spectrum's sums grow with them: scaled to the pedal's rate, the two
    // curves meet where the pedal keeps what the file holds.
    if (ir.sampleRate > 0)
        for (double& v : fileDb)
            v += 20.0 * std::log10(double(IrInspection::PedalRate) / ir.sampleRate);
    const std::vector<double> pedalDb
        = MagnitudeResponse::perBand(kept, IrInspection::PedalRate, MinHz, MaxHz, columns, SmoothingOctaves);

    std::vector<double> overlayDb;
    if (overlay && !overlay->samples.empty())
        overlayDb = MagnitudeResponse::perBand(
            overlay->samples, IrInspection::PedalRate, MinHz, MaxHz, columns, SmoothingOctaves);

    const Range range = responseRange({ &fileDb, &pedalDb, &overlayDb });
    const double yMax = range.maxDb;
    const double yMin = range.minDb;
    auto yOf = [&](double db) { return plot.top() + (yMax - db) / (yMax - yMin) * plot.height(); };
    auto xOf = [&](double hz) {
        return plot.left() + std::log(hz / MinHz) / std::log(MaxHz / MinHz) * plot.width();
    };

    p.setFont(font(14));
    for (double decade = 10; decade <= 10000; decade *= 10) {
        for (int m = 1; m <= 9; ++m) {
            const double hz = decade * m;
            if (hz < MinHz || hz > MaxHz)
                continue;
            const bool labelled = m == 1 || m == 2 || m == 5;
            p.setPen(QPen(labelled ? GridColour : GridColour.lighter(106), 1));
            p.drawLine(QPointF(xOf(hz), plot.top()), QPointF(xOf(hz), plot.bottom()));
            if (labelled) {
                p.setPen(TextColour);
                p.drawText(QRectF(xOf(hz) - 30, plot.bottom() + 4, 60, 20), Qt::AlignHCenter, hzText(hz));
            }
        }
    }
    const double dbStep = (yMax - yMin) > 100 ? 20 : 10;
    for (double db = yMin; db <= yMax + 1e-9; db += dbStep) {
        p.setPen(QPen(GridColour, 1));
        p.drawLine(QPointF(plot.left(), yOf(db)), QPointF(plot.right(), yOf(db)));
        p.setPen(TextColour);
        p.drawText(QRectF(plot.left() - 60, yOf(db) - 10, 52, 20), Qt::AlignRight | Qt::AlignVCenter,
            QString::number(db));
    }

    auto drawCurve = [&](const std::vector<double>& db, const QColor& colour) {
        QPainterPath path;
        bool started = false;
        for (int c = 0; c < int(db.size()); ++c) {
            if (!std::isfinite(db[c])) {
                started = false;
                continue;
            }
            const QPointF point(plot.left() + c + 0.5, yOf(std::clamp(db[c], yMin, yMax)));
            if (started)
                path.lineTo(point);
            else
                path.moveTo(point);
            started = true;
        }
        p.setPen(QPen(colour, 2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    };
    p.save();
    p.setClipRect(plot);
    drawCurve(overlayDb, OverlayColour);
    drawCurve(fileDb, FileColour);
    drawCurve(pedalDb, PedalColour);
    p.restore();

    drawFrameAndLabels(p, plot, QStringLiteral("Magnitude response (1/6-octave smoothed)"),
        QStringLiteral("frequency (Hz)"), QStringLiteral("magnitude (dB)"));
    drawLegend(p, plot, ir, false, overlayDb.empty() ? QString() : overlay->label);
}
