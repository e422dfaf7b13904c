// lp07ctl's offline inspector: what it measures of a file, the WAV it writes
// of the pedal's samples, the magnitude response and the picture.
#include "inspect/irinspector.h"
#include "inspect/irplot.h"
#include "inspect/magnituderesponse.h"
#include "inspect/pngwriter.h"
#include "irfile/cwavfile.h"
#include "irfile/irsampleword.h"
#include "irfilebuilder.h"
#include "irfixtures.h"
#include "posixfiles.h"
#include "record/wavwriter.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

using namespace irfiletest;

namespace {

// An impulse after `delay` silent frames, decaying with time constant tau.
std::vector<int> decay16(int frames, int delay, double tau, int peak)
{
    std::vector<int> v(frames, 0);
    // The sign follows the frame index, not the distance from the impulse, so an odd delay starts
    // negative: delay 441 with peak 16384 begins at -16384. Frames before the delay keep their 0.
    for (int i = delay; i < frames; ++i)
        v[i] = int(std::lround(peak * std::exp(-(i - delay) / tau) * ((i % 2) ? -1 : 1)));
    return v;
}

// Sums the squares over from up to but not including to, stopping at the end of v. The rows divide
// two such sums, so the scale of the samples cancels out.
double energy(const std::vector<int>& v, int from, int to)
{
    double e = 0;
    for (int i = from; i < to && i < int(v.size()); ++i)
        e += double(v[i]) * v[i];
    return e;
}

} // namespace

// The measuring tests build a file in memory, write it into m_dir and hand its path to the
// inspector. Expected values are worked out from the samples that went into the file, not taken
// from the inspector.
class TestIrInspector : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Gives an empty path when the file could not be written. The rows of one test share a name,
    // so each row's file replaces that of the row before.
    QString write(const char* name, const Bytes& bytes)
    {
        const QString path = m_dir.filePath(QLatin1String(name));
        return writeFile(path.toStdString(), bytes) ? path : QString();
    }

private slots:
    // Qt Test fills a table from the slot ending in _data, then runs the slot without that ending
    // once for each row.
    void measures_data();
    void measures();
    void refuses_data();
    void refuses();
    void wavOfPedalSamplesReadsBackUnchanged();
    void responseOfImpulses();
    void plotIsDrawn();
};

void TestIrInspector::measures_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("keptSamples");
    QTest::addColumn<int>("keptSourceFrames");
    QTest::addColumn<double>("energyShare");
    QTest::addColumn<double>("peakBeforeDb");
    QTest::addColumn<int>("clipped");
    QTest::addColumn<double>("silenceMs");

    auto bytes
        = [](const Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size())); };
    const int wav = int(IrInspection::Format::Wav);

    // 10 ms of silence, then a slow decay longer than the 2048 samples kept.
    const std::vector<int> longIr = decay16(6000, 441, 1500.0, 16384);
    QTest::newRow("44100 Hz mono 16-bit, cut")
        << bytes(simpleWav(1, 1, 44100, 16, pcm16(longIr))) << wav << 44100 << 1 << 6000 << 2048 << 2048
        << energy(longIr, 0, 2048) / energy(longIr, 0, 6000) << 20 * std::log10(0.5) << 0 << 10.0;

    // Stereo at 96 kHz: the right channel is louder and must not count.
    std::vector<int> left = decay16(9600, 0, 3000.0, 4194304), both;
    for (int v : left) {
        both.push_back(v);
        both.push_back(8388607);
    }
    const int span96 = int(std::ceil(2048 * double(CWavFile::resampleRatio(96000))));
    QTest::newRow("96000 Hz stereo 24-bit")
        << bytes(simpleWav(1, 2, 96000, 24, pcm24(both))) << wav << 96000 << 2 << 9600 << 2048 << span96
        << energy(left, 0, span96) / energy(left, 0, 9600) << 20 * std::log10(0.5) << 0 << 0.0;

    // A hot float file: five samples beyond full scale, one exactly at it.
    std::vector<float> hot(1000, 0.0f);
    for (int i = 100; i < 106; ++i)
        hot[i] = i == 105 ? -1.0f : 1.5f;
    QTest::newRow("float beyond full scale")
        << bytes(simpleWav(3, 1, 44100, 32, floats(hot))) << wav << 44100 << 1 << 1000 << 2048 << 1000 << 1.0
        << 20 * std::log10(1.5) << 6 << 100 * 1000.0 / 44100;

    std::vector<float> gir(100, 0.0f);
    gir[3] = 0.25f;
    // NaN and infinities are measured as the conversion takes them: silence
    // and full scale, never an infinite peak.
    std::vector<float> broken(1000, 0.0f);
    broken[50] = std::numeric_limits<float>::quiet_NaN();
    broken[60] = std::numeric_limits<float>::infinity();
    broken[70] = -std::numeric_limits<float>::infinity();
    broken[80] = 0.5f;
    QTest::newRow("float NaN and infinities")
        << bytes(simpleWav(3, 1, 44100, 32, floats(broken))) << wav << 44100 << 1 << 1000 << 2048 << 1000
        << 1.0 << 0.0 << 2 << 60 * 1000.0 / 44100;

    QTest::newRow(".Gir of 100 floats")
        << bytes(girFile("talvoge", {}, floats(gir))) << int(IrInspection::Format::Gir) << 44100 << 1 << 100
        << 1024 << 100 << 1.0 << 20 * std::log10(0.25) << 0 << 3 * 1000.0 / 44100;

    QTest::newRow("silent file") << bytes(simpleWav(1, 1, 44100, 16, pcm16(std::vector<int>(500, 0)))) << wav
                                 << 44100 << 1 << 500 << 2048 << 500 << 0.0 << double(-INFINITY) << 0
                                 << 500 * 1000.0 / 44100;
}

void TestIrInspector::measures()
{
    QFETCH(QByteArray, bytes);
    const QString path = write("measured", Bytes(bytes.begin(), bytes.end()));
    QVERIFY(!path.isEmpty());

    const IrInspection ir = IrInspector::inspect(path);
    QVERIFY2(ir.accepted, qPrintable(ir.refusal));
    QTEST(int(ir.format), "format");
    QTEST(ir.sampleRate, "rate");
    QTEST(ir.channels, "channels");
    QTEST(int(ir.frames), "frames");
    QTEST(ir.keptSamples, "keptSamples");
    QTEST(int(ir.keptSourceFrames), "keptSourceFrames");
    QFETCH(double, energyShare);
    QVERIFY2(std::fabs(ir.energyShare - energyShare) < 1e-6, qPrintable(QString::number(ir.energyShare)));
    QFETCH(double, peakBeforeDb);
    const double peakDb = ir.peakBefore > 0 ? 20 * std::log10(ir.peakBefore) : -INFINITY;
    QVERIFY2(std::isinf(peakBeforeDb) ? std::isinf(peakDb) : std::fabs(peakDb - peakBeforeDb) < 0.01,
        qPrintable(QString::number(peakDb)));
    QTEST(ir.clippedSamples, "clipped");
    QFETCH(double, silenceMs);
    QVERIFY2(
        std::fabs(ir.leadingSilenceMs - silenceMs) < 0.001, qPrintable(QString::number(ir.leadingSilenceMs)));

    // The words are those an import sends, read the worker's way.
    QCOMPARE(ir.words, irfixtures::expectedSamples(path));
    double peakAfter = 0;
    for (unsigned int w : ir.words)
        peakAfter = std::max(peakAfter, std::fabs(double(irsample::toSigned(w))) / 8388608.0);
    QCOMPARE(ir.peakAfter, peakAfter);
}

void TestIrInspector::refuses_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("reason");

    auto bytes
        = [](const Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size())); };
    const std::vector<int> some(100, 1000);
    QTest::newRow("22050 Hz") << bytes(simpleWav(1, 1, 22050, 16, pcm16(some)))
                              << int(IrInspection::Format::Wav) << "22050 Hz";
    QTest::newRow("12-bit") << bytes(simpleWav(1, 1, 44100, 12, pcm16(some)))
                            << int(IrInspection::Format::Wav) << "12-bit";
    QTest::newRow("three channels") << bytes(simpleWav(1, 3, 44100, 16, pcm16(std::vector<int>(300, 5))))
                                    << int(IrInspection::Format::Wav) << "3 channels";
    // Readable samples at a rate that is none: said so, with the rate as the file states it.
    QTest::newRow("0 Hz") << bytes(simpleWav(1, 1, 0, 16, pcm16(some))) << int(IrInspection::Format::Wav)
                          << "0 Hz is not a sample rate";
    QTest::newRow("0xFFFFFFFF Hz") << bytes(simpleWav(1, 1, 0xFFFFFFFFu, 16, pcm16(some)))
                                   << int(IrInspection::Format::Wav) << "4294967295 Hz is not a sample rate";
    QTest::newRow("text") << QByteArray("neither a RIFF file nor a container, just text\n")
                          << int(IrInspection::Format::Unknown) << "neither a WAV file nor a .Gir container";
    QTest::newRow("missing") << QByteArray() << int(IrInspection::Format::Unknown) << "no such file";
}

void TestIrInspector::refuses()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    const QString path = bytes.isEmpty() ? m_dir.filePath(QStringLiteral("absent.wav"))
                                         : write("refused", Bytes(bytes.begin(), bytes.end()));
    const IrInspection ir = IrInspector::inspect(path);
    QVERIFY(!ir.accepted);
    QTEST(int(ir.format), "format");
    // The reason is a fragment of the message, so the wording around it may change.
    QVERIFY2(ir.refusal.contains(reason), qPrintable(ir.refusal));
    // A refused file must leave no words that a caller could go on to send.
    QVERIFY(ir.words.empty());
}

void TestIrInspector::wavOfPedalSamplesReadsBackUnchanged()
{
    // Every 24-bit pattern class: zero, extremes, negative, odd low bytes.
    std::vector<unsigned int> words(2048);
    for (int i = 0; i < 2048; ++i)
        words[i] = (unsigned(i) * 2654435761u) & 0xFFFFFFu;
    words[0] = 0;
    words[1] = 0x7FFFFF;
    words[2] = 0x800000;
    const QString path = m_dir.filePath(QStringLiteral("pedal.wav"));
    const PedalResult<> written = WavWriter::writeMono24(path, words, 44100);
    QVERIFY2(written, qPrintable(written.error().userText()));

    CWavFile wav;
    QVERIFY(wav.OpenIRFile(path.toStdString()));
    QCOMPARE(wav.formatBlock().format.channels, std::uint16_t(1));
    QCOMPARE(wav.formatBlock().format.sampleRate, 44100u);
    QCOMPARE(wav.formatBlock().format.bitsPerSample, std::uint16_t(24));
    QCOMPARE(wav.frameCount(), 2048u);
    // Loaded again the way an import loads it: the same words.
    QCOMPARE(irfixtures::expectedSamples(path), words);

    // A failure names the file and the system's reason.
    const QString nowhere = m_dir.filePath(QStringLiteral("no/such/folder/x.wav"));
    const PedalResult<> refused = WavWriter::writeMono24(nowhere, words, 44100);
    QVERIFY(!refused);
    QCOMPARE(refused.error().path(), nowhere);
    QVERIFY2(refused.error().userText().startsWith(nowhere + QStringLiteral(": "))
            && refused.error().userText().size() > nowhere.size() + 2,
        qPrintable(refused.error().userText()));
}

void TestIrInspector::responseOfImpulses()
{
    // A unit impulse passes everything at 0 dB; half of it at -6.02 dB; a
    // delay changes nothing; above the Nyquist frequency there is nothing.
    for (const auto& [value, delay, expected] :
        { std::tuple { 1.0f, 0, 0.0 }, { 0.5f, 0, -6.0206 }, { 1.0f, 37, 0.0 } }) {
        std::vector<float> ir(2048, 0.0f);
        ir[size_t(delay)] = value;
        const std::vector<double> db = MagnitudeResponse::perBand(ir, 44100, 20, 20000, 200, 1.0 / 6);
        QCOMPARE(db.size(), size_t(200));
        for (double v : db)
            QVERIFY2(std::fabs(v - expected) < 1e-3, qPrintable(QString::number(v)));
    }
    std::vector<float> ir(256, 0.0f);
    ir[0] = 1.0f;
    const std::vector<double> low = MagnitudeResponse::perBand(ir, 16000, 20, 20000, 100, 1.0 / 6);
    QVERIFY(std::isfinite(low.front()));
    QVERIFY(std::isinf(low.back()));
    // A silent IR has no level anywhere.
    for (double v : MagnitudeResponse::perBand(std::vector<float>(512, 0.0f), 44100, 20, 20000, 50, 1.0 / 6))
        QVERIFY(std::isinf(v) && v < 0);
}

void TestIrInspector::plotIsDrawn()
{
    const std::vector<int> v = decay16(20000, 100, 4000.0, 20000);
    const QString path = write("plotted.wav", simpleWav(1, 1, 48000, 16, pcm16(v)));
    const IrInspection ir = IrInspector::inspect(path);
    QVERIFY(ir.accepted);
    const QString png = m_dir.filePath(QStringLiteral("plot.png"));
    const PedalResult<> saved = IrPlot::save(ir, png);
    QVERIFY2(saved, qPrintable(saved.error().userText()));
    QImage image(png);
    QCOMPARE(image.size(), QSize(IrPlot::Width, IrPlot::Height));
    // The PNG holds the picture exactly: every pixel, colours in their places.
    QCOMPARE(image.convertToFormat(QImage::Format_RGB32), IrPlot::render(ir));
    // Both curves are drawn: the two legend colours appear many times.
    int file = 0, pedal = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            file += c == qRgb(31, 119, 180);
            pedal += c == qRgb(230, 97, 1);
        }
    QVERIFY2(file > 500 && pedal > 500, qPrintable(QStringLiteral("%1 %2").arg(file).arg(pedal)));

    // A device that takes no bytes fails the write, and says so.
    QBuffer readOnly;
    QVERIFY(readOnly.open(QIODevice::ReadOnly));
    const PedalResult<> refused = PngWriter::write(image, &readOnly);
    QVERIFY(!refused);
    QVERIFY(!refused.error().userText().isEmpty());

#ifdef Q_OS_UNIX
    // No room for the picture: the file is not left cut short, and the
    // failure names it with the system's reason.
    const QString full = m_dir.filePath(QStringLiteral("full.png"));
    PedalResult<> cut;
    {
        const posixfiles::FileSizeLimit limit(8192);
        for (const QString& name : { full, m_dir.filePath(QStringLiteral("full.bmp")) }) {
            cut = IrPlot::save(ir, name);
            QVERIFY(!cut);
            QCOMPARE(cut.error().userText(), name + QStringLiteral(": File too large"));
            QVERIFY(!QFile::exists(name));
        }
    }
#endif
}

QTEST_MAIN(TestIrInspector)
#include "tst_irinspector.moc"
