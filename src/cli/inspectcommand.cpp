#include "cli/inspectcommand.h"

#include "cli/clioutput.h"
#include "cli/irinspector.h"
#include "cli/irplot.h"
#include "record/wavwriter.h"

#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace {

// dBFS of a linear level; JSON null for silence.
QJsonValue dbfsJson(double level)
{
    if (!(level > 0.0))
        return QJsonValue(QJsonValue::Null);
    return std::round(20.0 * std::log10(level) * 100.0) / 100.0;
}

QString dbfsText(double level)
{
    if (!(level > 0.0))
        return QStringLiteral("silent");
    return QStringLiteral("%1 dBFS").arg(20.0 * std::log10(level), 0, 'f', 1);
}

QString formatName(IrInspection::Format format)
{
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
    o[QStringLiteral("sampleRate")] = ir.sampleRate;
    o[QStringLiteral("bitsPerSample")] = ir.bitsPerSample;
    o[QStringLiteral("channels")] = ir.channels;
    o[QStringLiteral("frames")] = double(ir.frames);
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
    QString channels = ir.channels == 1 ? QStringLiteral("mono") : QStringLiteral("%1 channels").arg(ir.channels);
    if (ir.channels == 2)
        channels += QStringLiteral(" (the pedal takes the left one)");
    row(QStringLiteral("Format"),
        QStringLiteral("%1, %2 Hz, %3-bit %4, %5")
            .arg(ir.format == IrInspection::Format::Wav ? QStringLiteral("WAV") : QStringLiteral(".Gir"))
            .arg(ir.sampleRate)
            .arg(ir.bitsPerSample)
            .arg(ir.encoding, channels));
    row(QStringLiteral("Length"), QStringLiteral("%1 samples, %2 ms").arg(ir.frames).arg(ir.lengthMs(), 0, 'f', 1));
    if (!ir.accepted) {
        row(QStringLiteral("The pedal refuses it"), ir.refusal);
        return t;
    }
    QString kept = QStringLiteral("%1 samples at 44100 Hz = %2 ms").arg(ir.keptSamples).arg(ir.keptMs(), 0, 'f', 1);
    if (ir.sampleRate != IrInspection::PedalRate)
        kept += QStringLiteral(" (resampled from %1 Hz)").arg(ir.sampleRate);
    else if (ir.frames > std::uint32_t(ir.keptSamples))
        kept += QStringLiteral(" (the rest is cut)");
    row(QStringLiteral("The pedal keeps"), kept);
    row(QStringLiteral("Energy kept"),
        ir.peakBefore > 0.0 ? QStringLiteral("%1 % of the IR's energy").arg(ir.energyShare * 100.0, 0, 'f', 1)
                            : QStringLiteral("none (the file is silent)"));
    row(QStringLiteral("Peak level"),
        QStringLiteral("%1 in the file, %2 after conversion").arg(dbfsText(ir.peakBefore), dbfsText(ir.peakAfter)));
    row(QStringLiteral("Clipped samples"), QString::number(ir.clippedSamples));
    row(QStringLiteral("Silence before the impulse"), QStringLiteral("%1 ms").arg(ir.leadingSilenceMs, 0, 'f', 1));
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
        .arg(dbfsText(ir.peakAfter))
        .arg(ir.clippedSamples);
}

ExitCode InspectCommand::run(const CommandArgs& args)
{
    const IrInspection ir = IrInspector::inspect(args.positional.first());
    QJsonObject json = toJson(ir);
    if (ir.accepted) {
        QString error;
        if (!args.wavOut.isEmpty()) {
            if (!WavWriter::writeMono24(args.wavOut, ir.words, IrInspection::PedalRate, &error))
                return m_out.fail(ExitCode::Failure, QStringLiteral("%1: cannot write: %2").arg(args.wavOut, error));
            json[QStringLiteral("wav")] = args.wavOut;
        }
        if (!args.plotOut.isEmpty()) {
            if (!IrPlot::save(ir, args.plotOut, &error))
                return m_out.fail(ExitCode::Failure, QStringLiteral("%1: cannot write: %2").arg(args.plotOut, error));
            json[QStringLiteral("plot")] = args.plotOut;
        }
    }
    if (args.json)
        m_out.json(json);
    else if (ir.format != IrInspection::Format::Unknown)
        m_out.text(toText(ir));
    if (!ir.accepted)
        return m_out.fail(ExitCode::FileRefused, QStringLiteral("%1: %2").arg(ir.path, ir.refusal));
    return ExitCode::Success;
}
