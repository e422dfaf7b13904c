#include "cli/inspectcommand.h"

#include "cli/clioutput.h"
#include "common/logcategories.h"
#include "inspect/decibeltext.h"
#include "inspect/irinspector.h"
#include "inspect/irplot.h"
#include "irprep/irpreparer.h"
#include "record/wavwriter.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace {

// dBFS of a linear level; JSON null for silence.
QJsonValue dbfsJson(double level)
{
    // Written as a negation so that NaN is caught along with zero and negative levels; the
    // logarithm below then sees positive values only.
    if (!(level > 0.0))
        return QJsonValue(QJsonValue::Null);
    // Two decimals: a level of 0.5 is -6.0206 dB and comes out as -6.02.
    return std::round(20.0 * std::log10(level) * 100.0) / 100.0;
}

QString countText(int n)
{
    return n == 0 ? QStringLiteral("none") : QString::number(n);
}

QJsonObject measuresJson(const IrInspection::Measures& m)
{
    QJsonObject o;
    o[QStringLiteral("keptEnergyShare")] = std::round(m.energyShare * 10000.0) / 10000.0;
    o[QStringLiteral("peakAfterDbfs")] = dbfsJson(m.peakAfter);
    o[QStringLiteral("clippedSamples")] = m.clippedSamples;
    o[QStringLiteral("loudnessDb")] = std::isfinite(m.loudnessDb)
        ? QJsonValue(std::round(m.loudnessDb * 100.0) / 100.0)
        : QJsonValue(QJsonValue::Null);
    return o;
}

// Packs the main result into the same type as ir.specified, so that both sides of a comparison go
// through one formatter. It marks the measures as available without a check, so it suits accepted
// files only.
IrInspection::Measures storedMeasures(const IrInspection& ir)
{
    IrInspection::Measures m;
    m.available = true;
    m.energyShare = ir.energyShare;
    m.peakAfter = ir.peakAfter;
    m.clippedSamples = ir.clippedSamples;
    m.loudnessDb = ir.loudnessDb;
    return m;
}

QString formatName(IrInspection::Format format)
{
    // There is no default case, so a compiler that checks enum switches can point out a format
    // added later.
    switch (format) {
    case IrInspection::Format::Wav:
        return QStringLiteral("wav");
    case IrInspection::Format::Gir:
        return QStringLiteral("gir");
    case IrInspection::Format::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

// 46.4399 with two decimals is scaled to 4643.99, rounded to 4644 and divided back to 46.44.
double rounded(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

} // namespace

QJsonObject InspectCommand::toJson(const IrInspection& ir)
{
    QJsonObject o;
    o[QStringLiteral("file")] = ir.path;
    o[QStringLiteral("format")] = formatName(ir.format);
    o[QStringLiteral("accepted")] = ir.accepted;
    if (!ir.accepted)
        o[QStringLiteral("refusal")] = ir.refusal;
    if (ir.format == IrInspection::Format::Unknown)
        return o;
    o[QStringLiteral("encoding")] = ir.encoding;
    o[QStringLiteral("sampleRate")] = qint64(ir.headerRate);
    o[QStringLiteral("bitsPerSample")] = ir.bitsPerSample;
    o[QStringLiteral("channels")] = ir.channels;
    o[QStringLiteral("frames")] = double(ir.frames);
    o[QStringLiteral("nonFiniteSamples")] = double(ir.nonFiniteSamples);
    o[QStringLiteral("lengthMs")] = rounded(ir.lengthMs(), 2);
    if (!ir.accepted)
        return o;
    o[QStringLiteral("keptSamples")] = ir.keptSamples;
    o[QStringLiteral("keptSampleRate")] = IrInspection::PedalRate;
    o[QStringLiteral("keptMs")] = rounded(ir.keptMs(), 2);
    o[QStringLiteral("keptEnergyShare")] = rounded(ir.energyShare, 4);
    o[QStringLiteral("peakBeforeDbfs")] = dbfsJson(ir.peakBefore);
    o[QStringLiteral("peakAfterDbfs")] = dbfsJson(ir.peakAfter);
    o[QStringLiteral("clippedSamples")] = ir.clippedSamples;
    o[QStringLiteral("silenceBeforeImpulseMs")] = rounded(ir.leadingSilenceMs, 2);
    o[QStringLiteral("loudnessDb")] = measuresJson(storedMeasures(ir)).value(QStringLiteral("loudnessDb"));
    o[QStringLiteral("fileSamples")] = ir.fileSamples;
    o[QStringLiteral("options")] = QString::fromStdString(ir.options.toString());
    // Before: the conversion as specified (null where it refuses the file);
    // after: what the pedal stores with the options.
    const IrInspection::Measures before = ir.options.isDefault() ? storedMeasures(ir) : ir.specified;
    o[QStringLiteral("before")]
        = before.available ? QJsonValue(measuresJson(before)) : QJsonValue(QJsonValue::Null);
    QJsonObject after = measuresJson(storedMeasures(ir));
    after[QStringLiteral("trimmedMs")] = rounded(ir.trimmedMs, 2);
    after[QStringLiteral("fadeSamples")] = ir.fadeSamples;
    after[QStringLiteral("gainDb")] = rounded(ir.gainDb, 2);
    after[QStringLiteral("gainLimited")] = ir.gainLimited;
    o[QStringLiteral("after")] = after;
    return o;
}

QString InspectCommand::toText(const IrInspection& ir)
{
    QString t;
    auto row = [&t](const QString& label, const QString& value) {
        t += QStringLiteral("%1 %2\n").arg(label + QLatin1Char(':'), -28).arg(value);
    };
    row(QStringLiteral("File"), ir.path);
    if (ir.format == IrInspection::Format::Unknown) {
        row(QStringLiteral("Format"), ir.refusal);
        return t;
    }
    QString channels
        = ir.channels == 1 ? QStringLiteral("mono") : QStringLiteral("%1 channels").arg(ir.channels);
    if (ir.channels == 2) {
        switch (ir.options.channel) {
        case IrPrepOptions::Channel::Left:
            channels += QStringLiteral(" (the pedal takes the left one)");
            break;
        case IrPrepOptions::Channel::Right:
            channels += QStringLiteral(" (the right one taken)");
            break;
        case IrPrepOptions::Channel::Mix:
            channels += QStringLiteral(" (mixed: (L + R) / 2)");
            break;
        }
    }
    row(QStringLiteral("Format"),
        QStringLiteral("%1, %2 Hz, %3-bit %4, %5")
            .arg(ir.format == IrInspection::Format::Wav ? QStringLiteral("WAV") : QStringLiteral(".Gir"))
            .arg(ir.headerRate)
            .arg(ir.bitsPerSample)
            .arg(ir.encoding, channels));
    row(QStringLiteral("Length"),
        QStringLiteral("%1 samples, %2 ms").arg(ir.frames).arg(ir.lengthMs(), 0, 'f', 1));
    if (ir.nonFiniteSamples > 0)
        row(QStringLiteral("Not numbers"),
            QStringLiteral(
                "%1 samples are NaN or infinite: taken as silence and full scale, as the pedal would "
                "get them")
                .arg(ir.nonFiniteSamples));
    if (!ir.accepted) {
        row(QStringLiteral("The pedal refuses it"), ir.refusal);
        return t;
    }
    const bool hq = ir.options.resample == IrPrepOptions::Resample::Hq;
    QString kept = ir.fileSamples < ir.keptSamples
        ? QStringLiteral("%1 samples of the file, then silence").arg(ir.fileSamples)
        : QStringLiteral("%1 samples at %2 Hz = %3 ms")
              .arg(ir.keptSamples)
              .arg(IrInspection::PedalRate)
              .arg(ir.keptMs(), 0, 'f', 1);
    if (ir.sampleRate != IrInspection::PedalRate)
        kept += QStringLiteral(" (resampled from %1 Hz%2)")
                    .arg(ir.sampleRate)
                    .arg(hq ? QStringLiteral(", libsoxr") : QString());
    else if (ir.fileSamples == ir.keptSamples
        && ir.frames > ir.keptStartFrame + std::uint32_t(ir.keptSamples))
        kept += QStringLiteral(" (the rest is cut)");
    if (!ir.options.isDefault())
        row(QStringLiteral("Preparation"), QString::fromStdString(ir.options.toString()));
    row(QStringLiteral("The pedal keeps"), kept);
    const QString energy = ir.peakBefore > 0.0
        ? QStringLiteral("%1 % of the IR's energy").arg(ir.energyShare * 100.0, 0, 'f', 1)
        : QStringLiteral("none (the file is silent)");
    if (ir.options.isDefault()) {
        row(QStringLiteral("Energy kept"), energy);
        row(QStringLiteral("Peak level"),
            QStringLiteral("%1 in the file, %2 after conversion")
                .arg(DecibelText::level(ir.peakBefore), DecibelText::level(ir.peakAfter)));
        row(QStringLiteral("Loudness"),
            DecibelText::value(ir.loudnessDb) + QStringLiteral(" (gain for pink noise, 80 Hz-8 kHz)"));
        row(QStringLiteral("Clipped samples"), countText(ir.clippedSamples));
        row(QStringLiteral("Silence before the impulse"),
            QStringLiteral("%1 ms").arg(ir.leadingSilenceMs, 0, 'f', 1));
        return t;
    }
    // Before and after, side by side.
    const IrInspection::Measures& b = ir.specified;
    auto pair = [&](const QString& label, const QString& before, const QString& after) {
        row(label, QStringLiteral("%1 %2").arg(before, -22).arg(after));
    };
    t += QStringLiteral("%1 %2 %3\n")
             .arg(QString(), -28)
             .arg(QStringLiteral("as specified"), -22)
             .arg(QStringLiteral("prepared"));
    const QString none = QStringLiteral("(refused)");
    pair(QStringLiteral("Energy kept"),
        b.available ? QStringLiteral("%1 %").arg(b.energyShare * 100.0, 0, 'f', 1) : none,
        QStringLiteral("%1 %").arg(ir.energyShare * 100.0, 0, 'f', 1));
    pair(QStringLiteral("Peak after conversion"), b.available ? DecibelText::level(b.peakAfter) : none,
        DecibelText::level(ir.peakAfter));
    pair(QStringLiteral("Loudness"), b.available ? DecibelText::value(b.loudnessDb) : none,
        DecibelText::value(ir.loudnessDb));
    pair(QStringLiteral("Clipped samples"), b.available ? countText(b.clippedSamples) : none,
        countText(ir.clippedSamples));
    row(QStringLiteral("Peak in the file"), DecibelText::level(ir.peakBefore));
    row(QStringLiteral("Silence before the impulse"),
        ir.options.trim ? QStringLiteral("%1 ms, %2 ms of it cut")
                              .arg(ir.leadingSilenceMs, 0, 'f', 1)
                              .arg(ir.trimmedMs, 0, 'f', 1)
                        : QStringLiteral("%1 ms").arg(ir.leadingSilenceMs, 0, 'f', 1));
    if (ir.options.fade)
        row(QStringLiteral("Fade"),
            QStringLiteral("half-cosine over the last %1 samples (%2 ms)")
                .arg(ir.fadeSamples)
                .arg(ir.fadeSamples * 1000.0 / IrInspection::PedalRate, 0, 'f', 1));
    if (ir.options.normalize) {
        if (ir.gainLimited)
            row(QStringLiteral("Gain"),
                QStringLiteral("%1 dB, held below the %2 dB target: more would clip")
                    .arg(DecibelText::number(ir.gainDb, true),
                        DecibelText::number(IrPreparer::TargetLoudnessDb, true)));
        else if (!std::isfinite(ir.loudnessDb))
            row(QStringLiteral("Gain"), QStringLiteral("none (the IR is silent)"));
        else
            row(QStringLiteral("Gain"),
                QStringLiteral("%1 dB to the %2 dB target")
                    .arg(DecibelText::number(ir.gainDb, true),
                        DecibelText::number(IrPreparer::TargetLoudnessDb, true)));
    }
    return t;
}

QString InspectCommand::summaryLine(const IrInspection& ir)
{
    if (ir.format == IrInspection::Format::Unknown || !ir.accepted)
        return QStringLiteral("refused: %1").arg(ir.refusal);
    return QStringLiteral("%1 %2 Hz %3-bit %4, %5 ms; keeps %6 ms (%7 % of the energy), peak %8, %9 clipped")
               .arg(ir.format == IrInspection::Format::Wav ? QStringLiteral("WAV") : QStringLiteral(".Gir"))
               .arg(ir.sampleRate)
               .arg(ir.bitsPerSample)
               .arg(ir.channels == 1 ? QStringLiteral("mono") : QStringLiteral("%1 ch").arg(ir.channels))
               .arg(ir.lengthMs(), 0, 'f', 1)
               .arg(ir.keptMs(), 0, 'f', 1)
               .arg(ir.energyShare * 100.0, 0, 'f', 0)
               .arg(DecibelText::level(ir.peakAfter))
               .arg(ir.clippedSamples)
        + preparedSummary(ir);
}

// What the preparation did, for the summary line: the measures above are
// already those of the prepared words.
QString InspectCommand::preparedSummary(const IrInspection& ir)
{
    if (ir.options.isDefault())
        return {};
    QString text = QStringLiteral("; %1: loudness %2")
                       .arg(QString::fromStdString(ir.options.toString()), DecibelText::value(ir.loudnessDb));
    if (ir.options.normalize && std::isfinite(ir.loudnessDb))
        text += QStringLiteral(" (gain %1 dB%2)")
                    .arg(DecibelText::number(ir.gainDb, true),
                        ir.gainLimited ? QStringLiteral(", held: more would clip") : QString());
    if (ir.options.trim)
        text += QStringLiteral(", %1 ms trimmed").arg(ir.trimmedMs, 0, 'f', 1);
    if (ir.options.fade)
        text += QStringLiteral(", %1-sample fade").arg(ir.fadeSamples);
    return text;
}

ExitCode InspectCommand::run(const CommandArgs& args)
{
    QElapsedTimer timer;
    timer.start();
    const IrInspection ir = IrInspector::inspect(args.positional.first(), args.prep);
    qCDebug(lcInspect, "%s read and measured in %lld ms", qUtf8Printable(ir.path), timer.elapsed());
    QJsonObject json = toJson(ir);
    // The report is printed whatever happens to the files asked for; a file
    // that cannot be written fails the run after it.
    PedalError failure;
    if (ir.accepted) {
        if (!args.wavOut.isEmpty()) {
            if (const PedalResult<> written
                = WavWriter::writeMono24(args.wavOut, ir.words, IrInspection::PedalRate))
                json[QStringLiteral("wav")] = args.wavOut;
            else
                failure = written.error().withContext(QStringLiteral("cannot write"));
        }
        if (!args.plotOut.isEmpty()) {
            if (const PedalResult<> saved = IrPlot::save(ir, args.plotOut))
                json[QStringLiteral("plot")] = args.plotOut;
            else if (!failure)
                failure = saved.error().withContext(QStringLiteral("cannot write"));
        }
    }
    const PedalError refused(
        PedalError::Kind::FileRefused, QStringLiteral("%1: %2").arg(ir.path, ir.refusal));
    // One JSON object even for a refused file: what was found, and why it is refused.
    if (!ir.accepted) {
        json[QStringLiteral("error")] = PedalError::kindName(refused.kind());
        json[QStringLiteral("message")] = refused.userText();
        json[QStringLiteral("exitCode")] = exitStatus(exitCodeFor(refused.kind()));
    }
    if (args.json)
        m_out.json(json);
    else if (ir.format != IrInspection::Format::Unknown)
        m_out.text(toText(ir));
    if (!ir.accepted) {
        m_out.setJson(false);
        return m_out.fail(refused);
    }
    if (failure)
        return m_out.fail(failure);
    return ExitCode::Success;
}
