// CWavFile::OpenIRFile: signatures, chunk location, frame count, and refusal
// of files whose used bytes reach past their end.
#include "irfile/cwavfile.h"
#include "irfile/irfileloader.h"
#include "irfile/samplefile.h"
#include "irfilebuilder.h"
#include "posixfiles.h"

#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <filesystem>
#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <vector>

using namespace irfiletest;

// Bytes travels through QVariant in addColumn, newRow and QFETCH, so it must be declared here,
// outside any namespace and before its first use as a column.
Q_DECLARE_METATYPE(irfiletest::Bytes)

namespace {

constexpr unsigned int Sentinel = 0xA5A5A5A5u;

// Values start at -15000, climb by step and wrap before 15000, so they fit 16 bits. With step 131,
// i = 229 gives 29999 - 15000 = 14999 and i = 230 wraps to 130 - 15000 = -14870.
std::vector<int> ramp(int count, int step)
{
    std::vector<int> v;
    for (int i = 0; i < count; ++i)
        v.push_back((i * step) % 30000 - 15000);
    return v;
}

} // namespace

class TestWavReader : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_fileCounter = 0;

    // The counter gives each call its own name, so no row reads what an earlier one wrote. A
    // failed write ends the run, because a missing file would let the refusal tests pass for the
    // wrong reason.
    std::string store(const Bytes& bytes)
    {
        const std::string path = m_dir.filePath(QString("f%1.wav").arg(++m_fileCounter)).toStdString();
        if (!writeFile(path, bytes))
            qFatal("cannot write %s", path.c_str());
        return path;
    }

    // The 2048 words a file yields, or empty when it is refused.
    std::vector<unsigned int> irData(const Bytes& bytes)
    {
        CWavFile wav;
        std::vector<unsigned int> words(2048, 0);
        if (!wav.OpenIRFile(store(bytes)) || !wav.GetIRData(words.data(), 4))
            return {};
        return words;
    }

private slots:
    void refusedFiles_data();
    void refusedFiles();
    void frameCount_data();
    void frameCount();
    void chunksFoundByWalk_data();
    void chunksFoundByWalk();
    void reopenStartsFromScratch();
    void notRegularFiles_data();
    void notRegularFiles();
    void hugeFileReadsOnlyItsStart();
};

void TestWavReader::refusedFiles_data()
{
    QTest::addColumn<Bytes>("bytes");
    const Bytes good = simpleWav(1, 1, 44100, 16, pcm16(ramp(100, 7)));

    QTest::newRow("31 bytes") << Bytes(good.begin(), good.begin() + 31);
    QTest::newRow("empty") << Bytes();
    Bytes notRiff = good;
    std::memcpy(notRiff.data(), "RIFX", 4);
    QTest::newRow("not RIFF") << notRiff;
    Bytes notWave = good;
    std::memcpy(notWave.data() + 8, "AVI ", 4);
    QTest::newRow("not WAVE") << notWave;
    QTest::newRow("no fmt") << riffWave(
        { rawChunk("LIST", Bytes(30, 'x')), rawChunk("data", pcm16(ramp(10, 1))) });
    QTest::newRow("no data") << riffWave({ fmtChunk(1, 1, 44100, 16), rawChunk("LIST", Bytes(30, 'x')) });
    QTest::newRow("channels 0") << simpleWav(1, 0, 44100, 16, pcm16(ramp(100, 7)));
    // With fewer than 8 bits, bits / 8 is zero, so a frame has no whole byte by which the data
    // size could be divided.
    QTest::newRow("bits 4") << simpleWav(1, 1, 44100, 4, Bytes(100, 0x11));
    QTest::newRow("bits 0") << simpleWav(1, 2, 44100, 0, Bytes(100, 0x11));

    Chunk longData = rawChunk("data", pcm16(ramp(100, 7)));
    longData.overrideSize = true;
    longData.size = 4000;
    QTest::newRow("data size past end") << riffWave({ fmtChunk(1, 1, 44100, 16), longData });
    // At this size a 32-bit sum wraps: 44 + 0xFFFFFFFF is 43, an end that appears to lie inside
    // the file.
    longData.size = 0xFFFFFFFFu;
    QTest::newRow("data size 0xFFFFFFFF") << riffWave({ fmtChunk(1, 1, 44100, 16), longData });

    Bytes lastFrameCut = simpleWav(1, 2, 44100, 24, pcm24(ramp(200, 3)));
    lastFrameCut.pop_back();
    QTest::newRow("last 24-bit stereo frame cut") << lastFrameCut;

    // The bytes appended after the finished fmt chunk are six of the eight a chunk header needs:
    // the name and half of the size.
    Bytes headerCut = riffWave({ fmtChunk(1, 1, 44100, 16) });
    putText(headerCut, "data");
    put16(headerCut, 8);
    QTest::newRow("data header cut") << headerCut;

    // The data chunk comes first and is whole, so the refusal has to come from fmt, which declares
    // 16 bytes and holds 4.
    Bytes fmtCut = riffWave({ rawChunk("data", pcm16(ramp(8, 1))) });
    putText(fmtCut, "fmt ");
    put32(fmtCut, 16);
    put32(fmtCut, 0x00010001);
    QTest::newRow("fmt chunk cut") << fmtCut;
}

// A refused file leaves the object closed, so the conversion refuses too and
// leaves the destination alone.
void TestWavReader::refusedFiles()
{
    QFETCH(Bytes, bytes);
    CWavFile wav;
    QVERIFY(!wav.OpenIRFile(store(bytes)));
    QVERIFY(!wav.isOpened());
    std::vector<unsigned int> dest(2560, Sentinel);
    QVERIFY(!wav.GetIRData(dest.data(), 4));
    QCOMPARE(dest, std::vector<unsigned int>(2560, Sentinel));
}

void TestWavReader::frameCount_data()
{
    QTest::addColumn<Bytes>("bytes");
    QTest::addColumn<uint>("frames");
    // Frames are data bytes over bytes per frame: 4000 / (2 * 2) = 1000. The u suffix is needed,
    // since a row value must have exactly the column's type.
    QTest::newRow("4000 bytes 16-bit stereo") << simpleWav(1, 2, 44100, 16, Bytes(4000, 1)) << 1000u;
    // 3001 / 3 leaves one byte over, which is dropped rather than refused.
    QTest::newRow("3001 bytes 24-bit mono") << simpleWav(1, 1, 44100, 24, Bytes(3001, 1)) << 1000u;
    QTest::newRow("8-bit stereo") << simpleWav(1, 2, 44100, 8, Bytes(10, 128)) << 5u;
    QTest::newRow("empty data chunk") << simpleWav(1, 1, 44100, 16, Bytes()) << 0u;
    QTest::newRow("6 channels, frames still counted") << simpleWav(1, 6, 48000, 16, Bytes(120, 1)) << 10u;
}

void TestWavReader::frameCount()
{
    QFETCH(Bytes, bytes);
    QFETCH(uint, frames);
    CWavFile wav;
    QVERIFY(wav.OpenIRFile(store(bytes)));
    QVERIFY(wav.isOpened());
    QCOMPARE(wav.frameCount(), frames);
}

// Metadata before the real chunks must not be mistaken for them; a broken
// chunk list still finds the chunks by their first occurrence.
void TestWavReader::chunksFoundByWalk_data()
{
    QTest::addColumn<Bytes>("bytes");
    QTest::addColumn<Bytes>("canonical");

    const Bytes samples = pcm16(ramp(1500, 131));
    const Bytes canonical = simpleWav(1, 1, 44100, 16, samples);

    Bytes listBody;
    putText(listBody, "INFOICMT");
    put32(listBody, 24);
    putText(listBody, "recorded data in a room\0");
    QTest::newRow("LIST text with 'data' before data")
        << riffWave({ fmtChunk(1, 1, 44100, 16), rawChunk("LIST", listBody), rawChunk("data", samples) })
        << canonical;

    Bytes bext(64, ' ');
    std::memcpy(bext.data() + 10, "fmt data", 8);
    QTest::newRow("bext with 'fmt ' and 'data' before fmt")
        << riffWave({ rawChunk("bext", bext), fmtChunk(1, 1, 44100, 16), rawChunk("data", samples) })
        << canonical;

    // The five bytes are followed by a pad byte that the size leaves out. A walk that steps 5
    // instead of 6 is one byte off and misses the header of the real data chunk.
    QTest::newRow("odd chunk and its pad byte") << riffWave({ fmtChunk(1, 1, 44100, 16),
        rawChunk("abc ", Bytes { 'd', 'a', 't', 'a', '!' }), rawChunk("data", samples) })
                                                << canonical;

    std::vector<float> values;
    for (int i = 0; i < 600; ++i)
        values.push_back(float(i % 50 - 25) / 32.0f);
    const Bytes floatData = floats(values);
    // Tag 0xFFFE is the extensible format, which names the real sample type in its extension; the
    // result must equal that of the plain float tag 3.
    QTest::newRow("JUNK before extensible float fmt") << riffWave({ rawChunk("JUNK", Bytes(28, 0)),
        fmtChunk(0xFFFE, 1, 44100, 32, 22, 3), rawChunk("data", floatData) })
                                                      << simpleWav(3, 1, 44100, 32, floatData);

    Chunk badFmt = fmtChunk(1, 1, 44100, 16);
    badFmt.overrideSize = true;
    badFmt.size = 0x7FFFFFF0u;
    QTest::newRow("broken fmt size, byte search")
        << riffWave({ badFmt, rawChunk("data", samples) }) << canonical;
}

void TestWavReader::chunksFoundByWalk()
{
    QFETCH(Bytes, bytes);
    QFETCH(Bytes, canonical);
    const std::vector<unsigned int> expected = irData(canonical);
    // irData gives an empty vector for a refused file, so without this check two refusals would
    // compare as equal.
    QVERIFY(!expected.empty());
    QCOMPARE(irData(bytes), expected);
}

void TestWavReader::reopenStartsFromScratch()
{
    const std::string good = store(simpleWav(1, 1, 44100, 16, pcm16(ramp(300, 11))));
    CWavFile wav;
    QVERIFY(wav.OpenIRFile(good));
    QCOMPARE(wav.formatBlock().format.channels, 1);
    QCOMPARE(wav.formatBlock().format.bitsPerSample, 16);
    QCOMPARE(wav.dataBlock().size, 600u);

    QVERIFY(!wav.OpenIRFile(m_dir.filePath("missing.wav").toStdString()));
    QVERIFY(!wav.isOpened());
    std::vector<unsigned int> dest(2048, Sentinel);
    QVERIFY(!wav.GetIRData(dest.data(), 4));
    QCOMPARE(dest, std::vector<unsigned int>(2048, Sentinel));

    QVERIFY(wav.OpenIRFile(good));
    QVERIFY(wav.GetIRData(dest.data(), 4));
    // dest held sentinels and again holds zeros, so equality shows both that a second read gives
    // the same words and that each of the 2048 is written.
    std::vector<unsigned int> again(2048, 0);
    QVERIFY(wav.GetIRData(again.data(), 4));
    QCOMPARE(again, dest);
    QVERIFY(!wav.OpenIRFile(m_dir.path().toStdString())); // a folder
    QVERIFY(!wav.isOpened());
}

void TestWavReader::notRegularFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("FIFO without a writer") << "fifo"
                                           << "not a regular file (a FIFO)";
    QTest::newRow("directory") << "dir"
                               << "not a regular file (a directory)";
    QTest::newRow("device") << "device"
                            << "not a regular file (a device)";
    QTest::newRow("missing") << "missing"
                             << "no such file";
}

// Refused before they are opened: a FIFO with no writer would block open()
// for ever (ctest's timeout would end this test), a device may never end.
void TestWavReader::notRegularFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, refusal);
    std::string path = m_dir.filePath(kind).toStdString();
    if (kind == "fifo") {
        if (!posixfiles::haveFifos())
            QSKIP(posixfiles::NoFifos);
        QVERIFY(posixfiles::makeFifo(QByteArray::fromStdString(path)));
    } else if (kind == "dir") {
        path = m_dir.path().toStdString();
    } else if (kind == "device") {
#ifdef Q_OS_WIN
        QSKIP("a device is no file in a folder on Windows (NUL has no attributes under Wine)");
#else
        path = "/dev/zero";
#endif
    }
    CWavFile wav;
    QVERIFY(!wav.OpenIRFile(path));
    SampleFile gir;
    QVERIFY(!gir.open(path, false));
    std::vector<unsigned int> dest(IrFileLoader::BufferWords);
    std::string why;
    QCOMPARE(IrFileLoader::load(path, dest.data(), &why), IrFileLoader::Result::Refused);
    QCOMPARE(QString::fromStdString(why), refusal);
}

// A sparse WAV of 1.5 GB: its header and first frames are read, not the
// rest; the words are those of a short file with the same first frames.
void TestWavReader::hugeFileReadsOnlyItsStart()
{
    const std::vector<int> start = ramp(6000, 13);
    Bytes small = simpleWav(1, 1, 48000, 16, pcm16(start));
    const std::uint64_t hugeSize = 1500000000ull;
    Bytes head = small;
    const std::uint32_t dataSize = std::uint32_t(hugeSize - 44);
    // Little-endian host assumed, as elsewhere in these tests.
    const std::uint32_t riffSize = std::uint32_t(hugeSize - 8);
    std::memcpy(head.data() + 4, &riffSize, 4);
    std::memcpy(head.data() + 40, &dataSize, 4);
    const std::string huge = m_dir.filePath("huge.wav").toStdString();
    QVERIFY(writeFile(huge, head));
    std::error_code grown;
    std::filesystem::resize_file(huge, hugeSize, grown);
    QVERIFY2(!grown, grown.message().c_str());

    const long peakBefore = peakMemoryKb();
    CWavFile wav;
    QVERIFY(wav.OpenIRFile(huge));
    QCOMPARE(wav.frameCount(), std::uint32_t(dataSize / 2));
    QCOMPARE(wav.loadedFrames(), CWavFile::MaxLoadedFrames);
    std::vector<unsigned int> words(2048, Sentinel);
    QVERIFY(wav.GetIRData(words.data(), 4));
    std::vector<float> left;
    QVERIFY(wav.firstChannel(left));
    QCOMPARE(left.size(), std::size_t(CWavFile::MaxLoadedFrames));
    if (peakBefore >= 0) {
        // The whole file would be 1.5 GB; what is kept is 8 MB of frames and 16 MB of floats.
        const long grownKb = peakMemoryKb() - peakBefore;
        QVERIFY2(grownKb < 256 * 1024, qPrintable(QString("grew by %1 kB").arg(grownKb)));
    }
    QCOMPARE(words, irData(small));
}

QTEST_GUILESS_MAIN(TestWavReader)
#include "tst_wavreader.moc"
