// The opt-in preparation: each step against numbers worked out here, not by
// the code under test; the default options word for word the conversion as
// specified; refusals of options that cannot apply.
#include "irfile/irfileloader.h"
#include "irfile/irsampleword.h"
#include "irfilebuilder.h"
#include "irprep/irpreparer.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <random>

using namespace irfiletest;

namespace {

constexpr double Pi = 3.14159265358979323846;

// Divides by 2^23, so full scale is 1.0: word 0x400000 is 4194304 / 8388608 = 0.5, and negative
// words come out below zero through toSigned.
double level(unsigned int word)
{
    return irsample::toSigned(word) / 8388608.0;
}

// Pink-noise gain from 80 Hz to 8 kHz by a plain DFT at 44100 Hz on a
// 16384-point grid: sum of |H|^2 / f over sum of 1 / f.
double loudnessByDft(const std::vector<double>& x)
{
    // The bins are 2.69 Hz apart, so k runs from 30 (80.7 Hz) to 2972. Samples past the end of x
    // count as zero, which is why x may be shorter than the grid. Dividing by the sum of 1 / f
    // makes a single 1.0 sample measure 0 dB.
    const int size = 16384;
    const double binHz = 44100.0 / size;
    double weighted = 0, weights = 0;
    for (int k = int(std::ceil(80.0 / binHz)); k * binHz <= 8000.0; ++k) {
        double re = 0, im = 0;
        for (size_t n = 0; n < x.size(); ++n) {
            re += x[n] * std::cos(2 * Pi * k * double(n) / size);
            im -= x[n] * std::sin(2 * Pi * k * double(n) / size);
        }
        weighted += (re * re + im * im) / (k * binHz);
        weights += 1.0 / (k * binHz);
    }
    return 10 * std::log10(weighted / weights);
}

// count must not exceed words.size(), since nothing here checks it.
std::vector<double> levels(const std::vector<unsigned int>& words, int count)
{
    std::vector<double> out(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        out[size_t(i)] = level(words[size_t(i)]);
    return out;
}

// A parse error ends the whole run: a bad string here is a mistake in the test, not a result.
// Strings meant to be refused go straight to parse in badOptionStrings.
IrPrepOptions options(const char* text)
{
    IrPrepOptions o;
    std::string error;
    if (!IrPrepOptions::parse(text, o, &error))
        qFatal("bad options %s: %s", text, error.c_str());
    return o;
}

} // namespace

// Sample data takes one path: built in memory, written to a file under m_dir, read back as an
// IrSource and passed to IrPreparer::prepare, whose PreparedIr holds ok, the refusal, the words
// and what the steps did. Checking ok with QVERIFY2 prints the refusal when a row fails.
class TestIrPreparation : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void optionStrings_data();
    void optionStrings();
    void badOptionStrings_data();
    void badOptionStrings();
    void defaultIsTheSpecifiedConversion_data();
    void defaultIsTheSpecifiedConversion();
    void channels_data();
    void channels();
    void hqResamplingKeepsTheWaveform_data();
    void hqResamplingKeepsTheWaveform();
    void trim_data();
    void trim();
    void fade();
    void normalizeReachesTheTarget_data();
    void normalizeReachesTheTarget();
    void normalizeStopsAtFullScale();
    void girGetsTheStepsThatApply();
    void refusals_data();
    void refusals();

private:
    // The counter is shared with defaultIsTheSpecifiedConversion, so names stay distinct. A file
    // with bad contents is not fatal here: the IrSource carries the trouble on to prepare, which
    // the refusals test relies on.
    IrSource load(const Bytes& bytes)
    {
        const std::string path = m_dir.filePath(QStringLiteral("f%1").arg(m_count++)).toStdString();
        if (!writeFile(path, bytes))
            qFatal("cannot write %s", path.c_str());
        return IrSource::load(path);
    }

    QTemporaryDir m_dir;
    int m_count = 0;
};

void TestIrPreparation::optionStrings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("printed");
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("defaults spelt out") << "channel=left resample=spec"
                                        << "";
    QTest::newRow("all, any order") << "normalize fade trim resample=hq channel=mix"
                                    << "channel=mix resample=hq trim fade normalize";
    QTest::newRow("prepare") << "prepare"
                             << "resample=hq trim fade normalize";
    QTest::newRow("prepare keeps the channel") << "channel=right prepare"
                                               << "channel=right resample=hq trim fade normalize";
    QTest::newRow("extra spaces") << "  trim   fade "
                                  << "trim fade";
}

void TestIrPreparation::optionStrings()
{
    QFETCH(QString, text);
    QFETCH(QString, printed);
    IrPrepOptions o;
    std::string error;
    QVERIFY2(IrPrepOptions::parse(text.toStdString(), o, &error), error.c_str());
    QCOMPARE(QString::fromStdString(o.toString()), printed);
    // Parsing the printed form must give back equal options, so the text loses nothing. The error
    // pointer may be null when the parse succeeds.
    IrPrepOptions again;
    QVERIFY(IrPrepOptions::parse(o.toString(), again, nullptr));
    QVERIFY(again == o);
    QCOMPARE(o.isDefault(), printed.isEmpty());
}

void TestIrPreparation::badOptionStrings_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason");
    QTest::newRow("channel value") << "channel=both"
                                   << "channel is left, right or mix, not 'both'";
    QTest::newRow("resample value") << "trim resample=sinc"
                                    << "resample is spec or hq, not 'sinc'";
    QTest::newRow("unknown word") << "louder"
                                  << "unknown preparation option 'louder'";
    QTest::newRow("value on a switch") << "trim=yes"
                                       << "unknown preparation option 'trim=yes'";
}

void TestIrPreparation::badOptionStrings()
{
    QFETCH(QString, text);
    QFETCH(QString, reason);
    // Starting from options other than the defaults makes a reset to the defaults visible as a
    // change.
    IrPrepOptions o = IrPrepOptions::prepared();
    std::string error;
    QVERIFY(!IrPrepOptions::parse(text.toStdString(), o, &error));
    QCOMPARE(QString::fromStdString(error), reason);
    QVERIFY(o == IrPrepOptions::prepared()); // untouched
}

void TestIrPreparation::defaultIsTheSpecifiedConversion_data()
{
    QTest::addColumn<QByteArray>("file");
    std::mt19937 random(17);
    std::uniform_int_distribution<int> value(-8388608, 8388607);
    auto noise24 = [&](int n) {
        std::vector<int> v(size_t(n), 0);
        for (int& x : v)
            x = value(random);
        return pcm24(v);
    };
    auto bytes
        = [](const Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size())); };
    for (int rate : { 44100, 48000, 88200, 96000 }) {
        QTest::addRow("24-bit stereo %d Hz", rate)
            << bytes(simpleWav(1, 2, std::uint32_t(rate), 24, noise24(6000)));
        QTest::addRow("24-bit mono %d Hz, 300 frames", rate)
            << bytes(simpleWav(1, 1, std::uint32_t(rate), 24, noise24(300)));
    }
    std::vector<float> f(5000);
    std::uniform_real_distribution<float> unit(-1.2f, 1.2f);
    for (float& x : f)
        x = unit(random);
    QTest::newRow("float stereo 96000 Hz, beyond full scale") << bytes(simpleWav(3, 2, 96000, 32, floats(f)));
    QTest::newRow("16-bit 48000 Hz") << bytes(simpleWav(1, 1, 48000, 16, pcm16({ 1, -2, 32767, -32768, 5 })));
    QTest::newRow(".Gir") << bytes(
        girFile("talvoge", {}, floats(std::vector<float>(f.begin(), f.begin() + 1500))));
}

// The words an import sends without options are those of the conversion as
// specified, whatever the file.
void TestIrPreparation::defaultIsTheSpecifiedConversion()
{
    QFETCH(QByteArray, file);
    const Bytes bytes(file.begin(), file.end());
    const std::string path = m_dir.filePath(QStringLiteral("spec%1").arg(m_count++)).toStdString();
    QVERIFY(writeFile(path, bytes));
    // load gets a bare pointer without a length, so the buffer must have BufferWords words before
    // the call. It is cut to SentWords afterwards because prepared.words holds just the words
    // sent.
    std::vector<unsigned int> expected(IrFileLoader::BufferWords, 0);
    QVERIFY(IrFileLoader::accepted(IrFileLoader::load(path, expected.data())));
    expected.resize(IrFileLoader::SentWords);

    const PreparedIr prepared = IrPreparer::prepare(IrSource::load(path), IrPrepOptions());
    QVERIFY2(prepared.ok, prepared.refusal.c_str());
    QCOMPARE(prepared.words, expected);
}

void TestIrPreparation::channels_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<double>("first");
    QTest::newRow("left") << "channel=left trim" << 0.25;
    QTest::newRow("right") << "channel=right trim" << -0.5;
    // The mix is the mean of both channels: (0.25 - 0.5) / 2 = -0.125 for the first frame and (0.1
    // + 0.3) / 2 = 0.2 for the second.
    QTest::newRow("mix") << "channel=mix trim" << -0.125;
}

// The trim is there only to leave the default path: the impulse is at frame 0.
void TestIrPreparation::channels()
{
    QFETCH(QString, channel);
    QFETCH(double, first);
    const IrSource source = load(simpleWav(3, 2, 44100, 32, floats({ 0.25f, -0.5f, 0.1f, 0.3f })));
    const PreparedIr p = IrPreparer::prepare(source, options(channel.toLatin1()));
    QVERIFY2(p.ok, p.refusal.c_str());
    QCOMPARE(level(p.words[0]), first);
    const double second = channel.startsWith("channel=left") ? 0.1
        : channel.startsWith("channel=right")                ? 0.3
                                                             : 0.2;
    QVERIFY(std::fabs(level(p.words[1]) - second) < 1.0 / 8388608);
}

void TestIrPreparation::hqResamplingKeepsTheWaveform_data()
{
    QTest::addColumn<int>("rate");
    for (int rate : { 22050, 32000, 48000, 88200, 96000, 176400, 192000 })
        QTest::addRow("%d Hz", rate) << rate;
}

// A 1 kHz sine at any rate comes out as the same sine at 44100 Hz, at the
// same level: no gain by the rate ratio, no audible error.
void TestIrPreparation::hqResamplingKeepsTheWaveform()
{
    QFETCH(int, rate);
    std::vector<float> sine(size_t(rate / 5));
    for (size_t n = 0; n < sine.size(); ++n)
        sine[n] = float(0.5 * std::sin(2 * Pi * 1000.0 * double(n) / rate));
    const IrSource source = load(simpleWav(3, 1, std::uint32_t(rate), 32, floats(sine)));
    const PreparedIr p = IrPreparer::prepare(source, options("resample=hq"));
    QVERIFY2(p.ok, p.refusal.c_str());
    double worst = 0;
    // Away from the sine's abrupt start, where the filter rings.
    for (int k = 200; k < 2048; ++k)
        worst = std::max(
            worst, std::fabs(level(p.words[size_t(k)]) - 0.5 * std::sin(2 * Pi * 1000.0 * k / 44100.0)));
    QVERIFY2(worst < 1e-4, qPrintable(QString::number(worst)));
}

void TestIrPreparation::trim_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("earlySample"); // -1: none
    QTest::addColumn<float>("earlyLevel");
    // Counted in frames of the source file, before resampling: 1000 - 24 = 976 at 48000 Hz and
    // 1000 - 22 = 978 at 44100 Hz.
    QTest::addColumn<int>("start");
    // 0.5 ms is 22 samples at 44100 Hz and 24 at 48000 Hz.
    QTest::newRow("noise 50 dB below the peak is cut") << 44100 << 500 << 0.8f * 0.00316f << 1000 - 22;
    // 0.0316 is 10^(-30 / 20). This earlier sample becomes the onset, so the cut moves from 978 to
    // 478.
    QTest::newRow("30 dB below the peak is the onset") << 44100 << 500 << 0.8f * 0.0316f << 500 - 22;
    QTest::newRow("onset within 0.5 ms of the start") << 44100 << -1 << 0.0f << 1000 - 22;
    QTest::newRow("48000 Hz, resampled") << 48000 << 10 << 0.0f << 1000 - 24;
}

void TestIrPreparation::trim()
{
    QFETCH(int, rate);
    QFETCH(int, earlySample);
    QFETCH(float, earlyLevel);
    QFETCH(int, start);
    std::vector<float> x(6000, 0.0f);
    for (size_t i = 0; i < 1000; ++i)
        x[i] = (i % 2 ? 1.0f : -1.0f) * 0.8f * 0.00316f; // 50 dB below the peak
    if (earlySample >= 0)
        x[size_t(earlySample)] = earlyLevel;
    x[1000] = 0.8f;
    x[1001] = -0.4f;
    const IrSource source = load(simpleWav(3, 1, std::uint32_t(rate), 32, floats(x)));
    const PreparedIr p = IrPreparer::prepare(source, options(rate == 44100 ? "trim" : "trim resample=hq"));
    QVERIFY2(p.ok, p.refusal.c_str());
    QCOMPARE(int(p.startFrame), start);
    // Resampling spreads an impulse over its neighbours, so exact words can be expected at 44100
    // Hz alone. The peak lies at 1000 - start: word 22 for start 978, word 522 for start 478.
    if (rate == 44100) {
        const size_t at = size_t(1000 - start);
        QCOMPARE(p.words[at], irsample::fromFloat(0.8f));
        QCOMPARE(p.words[at + 1], irsample::fromFloat(-0.4f));
    }
}

// A constant level shows the fade's shape: half a cosine over the last 96
// samples, down to silence at the last one.
void TestIrPreparation::fade()
{
    // 4000 frames fill all 2048 words, so the fade sits at words 1952 to 2047 rather than at the
    // end of the file.
    const IrSource source = load(simpleWav(3, 1, 44100, 32, floats(std::vector<float>(4000, 0.5f))));
    const PreparedIr p = IrPreparer::prepare(source, options("fade"));
    QVERIFY2(p.ok, p.refusal.c_str());
    QCOMPARE(p.fadeSamples, 96);
    for (int k = 0; k < 2048 - 96; ++k)
        QCOMPARE(p.words[size_t(k)], 0x400000u);
    for (int i = 0; i < 96; ++i) {
        // The first 0.5 is the input level, the rest is the gain: nearly 1 at i = 0, one half at i
        // = 47 for a level of 0.25, and 0 at i = 95. The i + 1 is what makes the last sample
        // silent.
        const double expected = 0.5 * 0.5 * (1 + std::cos(Pi * (i + 1) / 96.0));
        QVERIFY2(std::fabs(level(p.words[size_t(2048 - 96 + i)]) - expected) <= 1.0 / 8388608,
            qPrintable(QStringLiteral("sample %1").arg(i)));
    }
    QCOMPARE(p.words[2047], 0u);
}

void TestIrPreparation::normalizeReachesTheTarget_data()
{
    QTest::addColumn<float>("scale");
    QTest::addColumn<int>("rate");
    QTest::newRow("quiet, 44100 Hz") << 0.05f << 44100;
    QTest::newRow("loud, 44100 Hz") << 0.9f << 44100;
    QTest::newRow("96000 Hz, resampled") << 0.2f << 96000;
}

// A decaying noise burst, as a cab IR roughly is: after --normalize its
// loudness, measured here by a plain DFT, is the target.
void TestIrPreparation::normalizeReachesTheTarget()
{
    QFETCH(float, scale);
    QFETCH(int, rate);
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<float> x(size_t(rate / 5));
    for (size_t n = 0; n < x.size(); ++n)
        x[n] = scale * 0.3f * noise(random) * float(std::exp(-double(n) / (rate * 0.02)));
    const IrSource source = load(simpleWav(3, 1, std::uint32_t(rate), 32, floats(x)));
    const PreparedIr p
        = IrPreparer::prepare(source, options(rate == 44100 ? "normalize" : "normalize resample=hq"));
    QVERIFY2(p.ok, p.refusal.c_str());
    QVERIFY(!p.gainLimited);
    const double measured = loudnessByDft(levels(p.words, 2048));
    QVERIFY2(
        std::fabs(measured - IrPreparer::TargetLoudnessDb) < 0.02, qPrintable(QString::number(measured)));
}

// A second difference (0.45, -0.9, 0.45) is quiet for pink noise but already
// near full scale: the gain stops where its peak reaches full scale, and says so.
void TestIrPreparation::normalizeStopsAtFullScale()
{
    const IrSource source = load(simpleWav(3, 1, 44100, 32, floats({ 0.45f, -0.9f, 0.45f })));
    const PreparedIr p = IrPreparer::prepare(source, options("normalize"));
    QVERIFY2(p.ok, p.refusal.c_str());
    QVERIFY(p.gainLimited);
    // The gain is 1 / 0.9, about 0.92 dB. It takes -0.9 to -1.0, written as -8388607 and not
    // -8388608, and 0.45 to 0.5, which falls between two words; hence the tolerance of 1 below.
    QCOMPARE(irsample::toSigned(p.words[1]), -8388607);
    QVERIFY(std::abs(irsample::toSigned(p.words[0]) - 8388607 / 2) <= 1);
    QVERIFY(std::fabs(p.gainDb - 20 * std::log10(1 / 0.9)) < 0.001);
    QVERIFY(loudnessByDft(levels(p.words, 2048)) < IrPreparer::TargetLoudnessDb);
}

// A .Gir container is mono at the pedal's rate: its 1024 samples are trimmed,
// faded at their end and normalised; the words after them stay silent.
void TestIrPreparation::girGetsTheStepsThatApply()
{
    std::vector<float> x(3000, 0.25f);
    for (size_t i = 0; i < 100; ++i)
        x[i] = 0.0f;
    const IrSource source = load(girFile("talvost", {}, floats(x)));
    const PreparedIr p = IrPreparer::prepare(source, options("prepare"));
    QVERIFY2(p.ok, p.refusal.c_str());
    QCOMPARE(p.keptSamples, 1024);
    QCOMPARE(int(p.startFrame), 100 - 22);
    QCOMPARE(p.words[0], 0u);
    QVERIFY(p.words[22] != 0u);
    QCOMPARE(p.words[1023], 0u); // the fade's last sample
    QVERIFY(p.words[1022] != 0u);
    for (size_t k = 1024; k < 2048; ++k)
        QCOMPARE(p.words[k], 0u);
}

void TestIrPreparation::refusals_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("reason");
    auto bytes
        = [](const Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size())); };
    QTest::newRow(".Gir, right channel")
        << bytes(girFile("talvoge", {}, floats({ 0.5f }))) << "channel=right"
        << "a .Gir container holds one channel: there is no right channel to take";
    QTest::newRow("mono WAV, right channel")
        << bytes(simpleWav(1, 1, 44100, 16, pcm16({ 1 }))) << "channel=right"
        << "the file is mono: there is no right channel to take";
    QTest::newRow(".Gir, mix") << bytes(girFile("talvoge", {}, floats({ 0.5f }))) << "channel=mix"
                               << "a .Gir container holds one channel: there are no two channels to mix";
    QTest::newRow("mono WAV, mix") << bytes(simpleWav(1, 1, 44100, 16, pcm16({ 1 }))) << "channel=mix trim"
                                   << "the file is mono: there are no two channels to mix";
    QTest::newRow("22050 Hz without hq") << bytes(simpleWav(1, 1, 22050, 16, pcm16({ 1 }))) << "trim"
                                         << "22050 Hz: the pedal takes 44100, 48000, 88200 or 96000 Hz "
                                            "(high-quality resampling takes any rate)";
    QTest::newRow("12-bit, hq")
        << bytes(simpleWav(1, 1, 44100, 12, pcm16({ 1 }))) << "resample=hq"
        << "1 channels of 12-bit samples: the pedal takes mono or stereo 8, 16, 24 or "
           "32-bit integer or 32-bit float samples";
    QTest::newRow("not an IR file") << QByteArray("hello, this is not a WAV file at all") << "prepare"
                                    << "neither a WAV file nor a .Gir container";
}

void TestIrPreparation::refusals()
{
    QFETCH(QByteArray, file);
    // This local hides the helper function of the same name, hence ::options below.
    QFETCH(QString, options);
    QFETCH(QString, reason);
    const IrSource source = load(Bytes(file.begin(), file.end()));
    const PreparedIr p = IrPreparer::prepare(source, ::options(options.toLatin1()));
    QVERIFY(!p.ok);
    QCOMPARE(QString::fromStdString(p.refusal), reason);
    // A refusal hands back no words at all, so a caller that ignores ok has nothing to send.
    QVERIFY(p.words.empty());
}

QTEST_GUILESS_MAIN(TestIrPreparation)
#include "tst_irpreparation.moc"
