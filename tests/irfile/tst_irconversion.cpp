// CWavFile::GetIRData: sample words per depth and format, the 44100 Hz copy,
// the fixed-ratio resampling (bit-exact) and the refused formats.
#include "irfile/cwavfile.h"
#include "irfilebuilder.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>
#include <vector>

using namespace irfiletest;

// Checks GetIRData by writing generated WAV files to a temporary directory, converting them and
// comparing the 24-bit words that come back. At 44100 Hz the expected words follow directly from
// the samples. At the other accepted rates they come from a reference resampler, fed with the
// signal as the reader would see it after the loss of its sample format. The destination is
// prefilled with a marker, which exposes writes past the requested length and writes made before a
// refusal.
Q_DECLARE_METATYPE(irfiletest::Bytes)
Q_DECLARE_METATYPE(std::vector<int>)

namespace {

// Sample words keep their top byte zero, so this value cannot be mistaken for one.
constexpr unsigned int Sentinel = 0xA5A5A5A5u;

// Giving the bit pattern pins the exact float, where a decimal literal would leave the last bit to
// rounding. The copy through memcpy avoids reading an integer through a float pointer.
float floatFromBits(std::uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Reference of the conversion for resampled rates, written from its
// definition: 24-bit words to floats over the rate's source window, linear
// interpolation with the carried fraction, limit rule, back to 24 bits.
std::vector<unsigned int> referenceResample(const std::vector<int>& source, int rate)
{
    // Matches the default factor of convert(): 4 * 512 = 2048 output words.
    const unsigned n = 4;
    float r;
    unsigned window;
    if (rate == 48000) {
        // About 1.088, close to but not equal to 48000 / 44100 = 1.0884. The bit-exact comparison
        // depends on this constant, so it must not be replaced by the computed quotient. The same
        // holds for the 96000 Hz ratio below, about 2.177.
        r = floatFromBits(0x3F8B4396u);
        window = n * 560;
    } else if (rate == 88200) {
        r = 2.0f;
        window = n * 1025;
    } else {
        r = floatFromBits(0x400B53F8u);
        window = n * 1120;
    }
    // Sized for the largest window, 4480 frames, plus room for the in[j + 1] read. The zero fill
    // makes a short source, or anything beyond the window, read as silence.
    std::vector<float> in(n * 1120 + 2, 0.0f);
    for (unsigned m = 0; m < window && m < source.size(); ++m)
        in[m] = float(source[m]) / 8388608.0f;

    std::vector<float> out(n * 512);
    out[0] = in[0];
    // j and a together are the source position, j + a = k * r. For r = 2.177, k = 1 starts at j =
    // 1 with a = 1.177; the carry moves that to j = 2, a = 0.177.
    std::size_t j = 1;
    float a = 0.0f;
    for (std::size_t k = 1; k < out.size(); ++k) {
        // The fraction is accumulated step by step because its rounding builds up with it.
        // Computing k * r directly is equal on paper but could change the last bits of the result.
        a = a + (r - 1.0f);
        while (a >= 1.0f) {
            a = a - 1.0f;
            ++j;
        }
        out[k] = in[j] + (in[j + 1] - in[j]) * a;
        ++j;
    }

    std::vector<unsigned int> words;
    // Only exact full scale is replaced. The substitute scales to 8388599.5 and truncates to
    // 8388599, or 0x7FFFF7; -1.0 becomes 0x800009 in the same way.
    for (float f : out) {
        if (f == 1.0f)
            f = floatFromBits(0x3F7FFFEFu);
        else if (f == -1.0f)
            f = floatFromBits(0xBF7FFFEFu);
        // The cast truncates toward zero, so rounding to nearest here would break the bit-exact
        // match.
        const int v = int(f * 8388608.0f);
        words.push_back((unsigned(v) & 0xFFFFFFu) | (v < 0 ? 0x800000u : 0u));
    }
    return words;
}

// Deterministic 24-bit test signal with runs at both full-scale ends.
std::vector<int> testSignal(int frames, unsigned seed)
{
    std::vector<int> v;
    unsigned x = seed;
    for (int i = 0; i < frames; ++i) {
        // Unsigned arithmetic wraps by definition, so a seed gives the same signal on each run.
        // The upper 24 bits, less 0x800000, cover the whole signed 24-bit range.
        x = x * 1664525u + 1013904223u;
        int s = int(x >> 8) - 0x800000;
        // The negative run is tested first and wins where both match, as at i = 0. Frames 0 to 3
        // are therefore at the minimum, and 89 to 91 at the maximum.
        if (i % 97 < 4)
            s = -0x800000;
        else if (i % 89 < 3)
            s = 0x7FFFFF;
        v.push_back(s);
    }
    return v;
}

Bytes encode(const std::vector<int>& values, unsigned bits, unsigned channels)
{
    Bytes b;
    // Values are 24-bit integers. 16-bit output drops their low byte, while 32-bit output is float
    // and loses nothing, since a float holds 24 significant bits. Halving the value keeps the
    // right channel within 24 bits too.
    for (std::size_t i = 0; i < values.size(); ++i) {
        for (unsigned c = 0; c < channels; ++c) {
            const int v = c == 0 ? values[i] : 0x123456 - values[i] / 2; // right channel differs
            if (bits == 16)
                put16(b, unsigned(v >> 8) & 0xFFFF);
            else if (bits == 24)
                b.insert(b.end(),
                    { (unsigned char)(v & 0xFF), (unsigned char)((v >> 8) & 0xFF),
                        (unsigned char)((v >> 16) & 0xFF) });
            else
                putFloat(b, float(v) / 8388608.0f);
        }
    }
    return b;
}

// The 24-bit value each source frame carries once read.
std::vector<int> asRead(const std::vector<int>& values, unsigned bits)
{
    std::vector<int> v;
    // 24-bit values pass unchanged. At 16 bits the low byte is gone, so 0x123456 is read as
    // 0x123400; multiplying by 256 avoids shifting a negative number left. The float case matters
    // because the limited value, not -1.0, then enters the interpolation.
    for (int s : values) {
        if (bits == 16)
            s = (s >> 8) * 256;
        else if (bits == 32 && s == -0x800000)
            s = -8388599; // a float -1.0 meets the limit rule when read
        v.push_back(s);
    }
    return v;
}

} // namespace

class TestIrConversion : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_fileCounter = 0;

    // Runs the conversion into a 2560-word buffer prefilled with a sentinel.
    bool convert(const Bytes& bytes, std::vector<unsigned int>& dest, unsigned short factor = 4)
    {
        // Each call gets a new file name and, below, a new CWavFile, so no state carries over
        // between cases.
        const std::string path = m_dir.filePath(QString("c%1.wav").arg(++m_fileCounter)).toStdString();
        // A missing file would look like a refusal to the caller, so a failed write ends the run.
        if (!writeFile(path, bytes))
            qFatal("cannot write %s", path.c_str());
        dest.assign(2560, Sentinel);
        CWavFile wav;
        // False can come from either step, so the refusal tests do not tell which of the two
        // rejected the file.
        return wav.OpenIRFile(path) && wav.GetIRData(dest.data(), factor);
    }

private slots:
    void sampleWords_data();
    void sampleWords();
    void copyAt44100();
    void resampledBitExact_data();
    void resampledBitExact();
    void resampledKnownValues();
    void refusals_data();
    void refusals();
};

void TestIrConversion::sampleWords_data()
{
    QTest::addColumn<uint>("tag");
    QTest::addColumn<uint>("bits");
    QTest::addColumn<int>("extension");
    QTest::addColumn<uint>("subFormat");
    QTest::addColumn<Bytes>("sample");
    QTest::addColumn<uint>("word");

    // The default ext of -1 writes the plain 16-byte format chunk. Streamed types must match the
    // declared columns, hence the unsigned parameters.
    auto row = [](const char* name, unsigned tag, unsigned bits, Bytes sample, unsigned word, int ext = -1,
                   unsigned sub = 1) { QTest::newRow(name) << tag << bits << ext << sub << sample << word; };
    // 8-bit samples are unsigned with 128 as zero: 255 - 128 = 127 becomes 0x7F0000, and 0 - 128
    // becomes 0x800000.
    row("8-bit 128", 1, 8, { 128 }, 0x000000);
    row("8-bit 255", 1, 8, { 255 }, 0x7F0000);
    row("8-bit 0", 1, 8, { 0 }, 0x800000);
    row("16-bit 0x1234", 1, 16, { 0x34, 0x12 }, 0x123400);
    row("16-bit -1", 1, 16, { 0xFF, 0xFF }, 0xFFFF00);
    row("24-bit 0x123456", 1, 24, { 0x56, 0x34, 0x12 }, 0x123456);
    // Integer full scale keeps 0x800000 here, unlike float -1.0 below, which the limit rule turns
    // into 0x800009.
    row("24-bit minimum", 1, 24, { 0x00, 0x00, 0x80 }, 0x800000);
    row("24-bit extensible", 0xFFFE, 24, { 0x56, 0x34, 0x12 }, 0x123456, 22, 1);
    // The lowest byte, 0x78, is dropped without rounding.
    row("32-bit int 0x12345678", 1, 32, { 0x78, 0x56, 0x34, 0x12 }, 0x123456);
    row("32-bit extensible int", 0xFFFE, 32, { 0x78, 0x56, 0x34, 0x12 }, 0x123456, 22, 1);
    row("float 1.0", 3, 32, floats({ 1.0f }), 0x7FFFF7);
    row("float -1.0", 3, 32, floats({ -1.0f }), 0x800009);
    row("float 0.5", 3, 32, floats({ 0.5f }), 0x400000);
    row("float -0.25", 3, 32, floats({ -0.25f }), 0xE00000);
    // Just below 1.0, so the limit rule does not apply: 8388607.5 truncates to 0x7FFFFF, which is
    // above the word for 1.0 itself.
    row("float 0.99999994", 3, 32, floats({ 0.99999994f }), 0x7FFFFF);
    row("float 2.0 clipped", 3, 32, floats({ 2.0f }), 0x7FFFF7);
    row("float -3.0 clipped", 3, 32, floats({ -3.0f }), 0x800009);
    row("float 1e30 clipped", 3, 32, floats({ 1e30f }), 0x7FFFF7);
    row("float +inf clipped", 3, 32, floats({ std::numeric_limits<float>::infinity() }), 0x7FFFF7);
    row("float -inf clipped", 3, 32, floats({ -std::numeric_limits<float>::infinity() }), 0x800009);
    row("float NaN silent", 3, 32, floats({ std::numeric_limits<float>::quiet_NaN() }), 0);
    row("extensible float 0.5", 0xFFFE, 32, floats({ 0.5f }), 0x400000, 22, 3);
    row("extensible float -1.0", 0xFFFE, 32, floats({ -1.0f }), 0x800009, 22, 3);
}

// One frame at 44100 Hz, mono and stereo: word 0 is the sample, the rest of
// the 2048 words silence; the stereo right channel never counts.
void TestIrConversion::sampleWords()
{
    QFETCH(uint, tag);
    QFETCH(uint, bits);
    QFETCH(int, extension);
    QFETCH(uint, subFormat);
    QFETCH(Bytes, sample);
    QFETCH(uint, word);

    for (unsigned channels : { 1u, 2u }) {
        Bytes data = sample;
        if (channels == 2)
            data.insert(data.end(), sample.size(), 0x3C); // a right channel unlike the left
        std::vector<unsigned int> dest;
        QVERIFY(convert(simpleWav(tag, channels, 44100, bits, data, extension, subFormat), dest));
        QCOMPARE(dest[0], word);
        for (int i = 1; i < 2048; ++i)
            QCOMPARE(dest[i], 0u);
        for (int i = 2048; i < 2560; ++i)
            QCOMPARE(dest[i], Sentinel);
    }
}

void TestIrConversion::copyAt44100()
{
    // 1000 frames: the samples shifted up by 8 bits, then silence.
    std::vector<int> values;
    // i * 37 stays below 65536 for 1000 frames, so the values climb steadily from -32768 and a
    // misplaced sample shows up. The first one becomes 0x800000.
    for (int i = 0; i < 1000; ++i)
        values.push_back((i * 37) % 65536 - 32768);
    std::vector<unsigned int> dest;
    QVERIFY(convert(simpleWav(1, 1, 44100, 16, pcm16(values)), dest));
    for (int i = 0; i < 1000; ++i)
        QCOMPARE(dest[i], (unsigned(values[i]) << 8) & 0xFFFFFFu);
    for (int i = 1000; i < 2048; ++i)
        QCOMPARE(dest[i], 0u);

    // 5000 frames: only the first 2048 are used.
    const std::vector<int> longSignal = testSignal(5000, 7);
    QVERIFY(convert(simpleWav(1, 2, 44100, 24, encode(longSignal, 24, 2)), dest));
    for (int i = 0; i < 2048; ++i)
        QCOMPARE(dest[i], unsigned(longSignal[i]) & 0xFFFFFFu);
    QCOMPARE(dest[2048], Sentinel);

    // A length factor of 1 fills 512 words and no more.
    QVERIFY(convert(simpleWav(1, 2, 44100, 24, encode(longSignal, 24, 2)), dest, 1));
    QCOMPARE(dest[511], unsigned(longSignal[511]) & 0xFFFFFFu);
    QCOMPARE(dest[512], Sentinel);
}

void TestIrConversion::resampledBitExact_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<uint>("bits");
    QTest::addColumn<uint>("channels");
    QTest::addColumn<std::vector<int>>("signal");

    // The lengths fall on different sides of the source windows, which are 2240, 4100 and 4480
    // frames: 5000 exceeds all three, 4480 fills the largest exactly, and 1000 and 100 end early
    // and leave a silent tail.
    for (int rate : { 48000, 88200, 96000 }) {
        const QByteArray r = QByteArray::number(rate);
        QTest::newRow(r + " 24-bit mono, longer than the window") << rate << 24u << 1u << testSignal(5000, 1);
        QTest::newRow(r + " 16-bit stereo, 1000 frames") << rate << 16u << 2u << testSignal(1000, 2);
        QTest::newRow(r + " float mono, 4480 frames") << rate << 32u << 1u << testSignal(4480, 3);
        QTest::newRow(r + " 24-bit mono, 100 frames") << rate << 24u << 1u << testSignal(100, 4);
    }
}

void TestIrConversion::resampledBitExact()
{
    QFETCH(int, rate);
    QFETCH(uint, bits);
    QFETCH(uint, channels);
    QFETCH(std::vector<int>, signal);

    std::vector<unsigned int> dest;
    QVERIFY(
        convert(simpleWav(bits == 32 ? 3 : 1, channels, rate, bits, encode(signal, bits, channels)), dest));
    // The reference needs the values after the loss of the file format, not the original signal;
    // otherwise 16-bit rows would differ in their low bits.
    const std::vector<unsigned int> expected = referenceResample(asRead(signal, bits), rate);
    for (int k = 0; k < 2048; ++k) {
        // Reports the index and both words in hex, which a plain QCOMPARE in the loop would not
        // show.
        if (dest[k] != expected[k])
            QFAIL(qPrintable(
                QString("sample %1: %2, expected %3").arg(k).arg(dest[k], 6, 16).arg(expected[k], 6, 16)));
        QVERIFY((dest[k] & 0xFF000000u) == 0);
    }
    QCOMPARE(dest[2048], Sentinel);
}

void TestIrConversion::resampledKnownValues()
{
    std::vector<unsigned int> dest;

    // 88200 Hz: ratio 2.0 exactly, so output k is source frame 2k unchanged.
    const std::vector<int> signal = testSignal(4100, 9);
    QVERIFY(convert(simpleWav(1, 1, 88200, 24, encode(signal, 24, 1)), dest));
    for (int k = 0; k < 2048; ++k) {
        // -1.0 exactly meets the limit rule on the way out.
        const unsigned expected
            = signal[2 * k] == -0x800000 ? 0x800009u : unsigned(signal[2 * k]) & 0xFFFFFFu;
        QCOMPARE(dest[k], expected);
    }

    // A constant stays constant wherever the window covers it.
    for (int rate : { 48000, 96000 }) {
        // Equal neighbours make the interpolation term zero, so the fraction has no effect. 4480
        // frames reach past the last position needed at 96000 Hz, about 2047 * 2.177 = 4456.
        QVERIFY(convert(simpleWav(1, 1, rate, 24, pcm24(std::vector<int>(4480, -1234567))), dest));
        for (int k = 0; k < 2048; ++k)
            QCOMPARE(dest[k], unsigned(-1234567) & 0xFFFFFFu);
    }

    // 96000 Hz, 100 frames: interpolation runs on over the zeroed tail.
    QVERIFY(convert(simpleWav(1, 1, 96000, 24, pcm24(std::vector<int>(100, 0x100000))), dest));
    // Output 45 lies at about 45 * 2.177 = 97.97, between frames 97 and 98, which both hold the
    // constant. Output 46 lies at about 100.14, already past the last frame, 99, so no partly
    // faded word appears.
    QCOMPARE(dest[45], 0x100000u);
    for (int k = 46; k < 2048; ++k)
        QCOMPARE(dest[k], 0u);

    // 48000 Hz reads at most 2240 frames: what follows them changes nothing.
    std::vector<int> window = testSignal(2240, 5);
    std::vector<unsigned int> first;
    QVERIFY(convert(simpleWav(1, 1, 48000, 24, pcm24(window)), first));
    // Full-scale frames are appended so that any leak from beyond the window would be plain to
    // see.
    window.insert(window.end(), 800, 0x7FFFFF);
    QVERIFY(convert(simpleWav(1, 1, 48000, 24, pcm24(window)), dest));
    QCOMPARE(dest, first);
}

void TestIrConversion::refusals_data()
{
    QTest::addColumn<Bytes>("bytes");
    QTest::addColumn<int>("factor");
    const Bytes s16 = pcm16({ 1000, 2000, 3000, 4000 });
    const Bytes s32 = floats({ 0.5f, 0.25f, 0.125f, 0.0625f });

    QTest::newRow("22050 Hz") << simpleWav(1, 1, 22050, 16, s16) << 4;
    QTest::newRow("192000 Hz") << simpleWav(1, 1, 192000, 16, s16) << 4;
    QTest::newRow("12 bits") << simpleWav(1, 1, 44100, 12, s16) << 4;
    QTest::newRow("20 bits") << simpleWav(1, 1, 44100, 20, s16) << 4;
    QTest::newRow("32-bit tag 2") << simpleWav(2, 1, 44100, 32, s32) << 4;
    QTest::newRow("extensible, extension size 0") << simpleWav(0xFFFE, 1, 44100, 32, s32, 0) << 4;
    // fmtChunk adds extension bytes only for size 22, so this chunk states 18 but ends after the
    // size field, with no sub-format to read.
    QTest::newRow("extensible, extension size 18") << simpleWav(0xFFFE, 1, 44100, 32, s32, 18) << 4;
    QTest::newRow("extensible, sub-format 2") << simpleWav(0xFFFE, 1, 44100, 32, s32, 22, 2) << 4;
    QTest::newRow("3 channels") << simpleWav(1, 3, 44100, 16, pcm16({ 1, 2, 3, 4, 5, 6 })) << 4;
    // 120 bytes make ten whole frames of six 16-bit channels, so the data length is not a reason
    // to refuse the file.
    QTest::newRow("6 channels") << simpleWav(1, 6, 48000, 16, Bytes(120, 1)) << 4;
    QTest::newRow("length factor 0") << simpleWav(1, 1, 44100, 16, s16) << 0;

    // Extensible format chunk at the end of the file, its extension cut off.
    Bytes cut = riffWave({ rawChunk("data", s32) });
    putText(cut, "fmt ");
    put32(cut, 40);
    Bytes fmtBody = fmtChunk(0xFFFE, 1, 44100, 32, 22, 3).body;
    cut.insert(cut.end(), fmtBody.begin(), fmtBody.begin() + 18);
    QTest::newRow("extension past the end") << cut << 4;
}

// Each refusal leaves the destination untouched.
void TestIrConversion::refusals()
{
    QFETCH(Bytes, bytes);
    QFETCH(int, factor);
    std::vector<unsigned int> dest;
    QVERIFY(!convert(bytes, dest, static_cast<unsigned short>(factor)));
    // Comparing all 2560 words shows that nothing was written before the refusal.
    QCOMPARE(dest, std::vector<unsigned int>(2560, Sentinel));
}

QTEST_GUILESS_MAIN(TestIrConversion)
#include "tst_irconversion.moc"
