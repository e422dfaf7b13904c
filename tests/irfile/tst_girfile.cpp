// AMPForVXL::openGirFile and SampleFile: tags, length check, 1024-sample
// conversion and refusal of damaged containers.
#include "irfile/ampforvxl.h"
#include "irfile/samplefile.h"
#include "irfilebuilder.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

using namespace irfiletest;

// Builds .Gir containers in memory, writes each to a temporary directory and checks what
// openGirFile makes of it. The _data functions supply rows that Qt Test feeds to the test function
// of the same name. The output buffer is prefilled with a marker, so accepted files can be checked
// for overruns and refused ones for stray writes. The file counter is shared state: the length
// test uses it to reopen the file that was written last.
Q_DECLARE_METATYPE(irfiletest::Bytes)

namespace {

// The top byte is nonzero, so no 24-bit sample word can equal it and an untouched word stays
// recognisable.
constexpr unsigned int Sentinel = 0xA5A5A5A5u;

Bytes info()
{
    return Bytes { 'I', 'R', ' ', 'n', 'a', 'm', 'e' };
}

} // namespace

class TestGirFile : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_fileCounter = 0;

    std::string store(const Bytes& bytes)
    {
        // Counting up first gives each case its own file. A failed write must end the run:
        // openGirFile would find no file and return false, and a refusal test would pass for the
        // wrong reason.
        const std::string path = m_dir.filePath(QString("g%1.Gir").arg(++m_fileCounter)).toStdString();
        if (!writeFile(path, bytes))
            qFatal("cannot write %s", path.c_str());
        return path;
    }

    bool open(const Bytes& bytes, std::vector<unsigned int>& dest)
    {
        dest.assign(2560, Sentinel);
        AMPForVXL amp;
        return amp.openGirFile(store(bytes), dest.data());
    }

private slots:
    void sampleWords_data();
    void sampleWords();
    void dataLength_data();
    void dataLength();
    void refusals_data();
    void refusals();
    void hugeFileReadsOnlyItsStart();
};

void TestGirFile::sampleWords_data()
{
    QTest::addColumn<float>("value");
    QTest::addColumn<uint>("word");
    // Full scale lands nine steps inside the 24-bit range: 8388608 - 9 = 8388599 = 0x7FFFF7, and
    // its negative is 0x800009 in two's complement. Smaller values scale by 8388608, so -0.25
    // gives -2097152, or 0xE00000.
    QTest::newRow("1.0") << 1.0f << 0x7FFFF7u;
    QTest::newRow("-1.0") << -1.0f << 0x800009u;
    QTest::newRow("-0.25") << -0.25f << 0xE00000u;
    QTest::newRow("0.5") << 0.5f << 0x400000u;
    QTest::newRow("0") << 0.0f << 0u;
    QTest::newRow("2.0 clipped") << 2.0f << 0x7FFFF7u;
    QTest::newRow("-1.5 clipped") << -1.5f << 0x800009u;
    QTest::newRow("NaN silent") << std::numeric_limits<float>::quiet_NaN() << 0u;
}

// Both tags read the same; the value sits in word 0 of 1024.
void TestGirFile::sampleWords()
{
    QFETCH(float, value);
    QFETCH(uint, word);
    for (const char* tag : { "talvoge", "talvost" }) {
        std::vector<unsigned int> dest;
        QVERIFY(open(girFile(tag, info(), floats({ value, 0.125f })), dest));
        QCOMPARE(dest[0], word);
        QCOMPARE(dest[1], 0x100000u);
        QCOMPARE(dest[1023], 0u);
        QCOMPARE(dest[1024], Sentinel);
    }
}

void TestGirFile::dataLength_data()
{
    QTest::addColumn<int>("floatCount");
    QTest::addColumn<int>("infoLength");
    QTest::newRow("100 floats") << 100 << 7;
    QTest::newRow("1024 floats") << 1024 << 7;
    QTest::newRow("3000 floats, first 1024 used") << 3000 << 7;
    QTest::newRow("no data, no info") << 0 << 0;
}

void TestGirFile::dataLength()
{
    QFETCH(int, floatCount);
    QFETCH(int, infoLength);
    std::vector<float> values;
    // Multiples of 1/64 are exact in binary, so the words can be compared without a tolerance.
    for (int i = 0; i < floatCount; ++i)
        values.push_back(float((i % 64) - 32) / 64.0f);
    std::vector<unsigned int> dest;
    QVERIFY(open(girFile("talvoge", Bytes(infoLength, 'i'), floats(values)), dest));
    for (int i = 0; i < 1024; ++i) {
        // One 64th is 131072 steps: i = 0 gives -32 * 131072 = -4194304, or 0xC00000.
        const int expected = i < floatCount ? ((i % 64) - 32) * (8388608 / 64) : 0;
        QCOMPARE(dest[i], unsigned(expected) & 0xFFFFFFu);
    }
    for (int i = 1024; i < 2560; ++i)
        QCOMPARE(dest[i], Sentinel);

    SampleFile file;
    QVERIFY(file.open(m_dir.filePath(QString("g%1.Gir").arg(m_fileCounter)).toStdString(), false));
    // The chunk reports its full byte length, 12000 for 3000 floats, although the conversion stops
    // at 1024.
    QCOMPARE(file.getSampleDataChunk().length, std::uint32_t(floatCount * 4));
    QCOMPARE(file.fileData().info.info.payloadLength, std::uint32_t(infoLength));
}

void TestGirFile::refusals_data()
{
    QTest::addColumn<Bytes>("bytes");
    const Bytes data = floats({ 0.5f, -0.5f, 0.25f });

    QTest::newRow("length field one short") << girFile("talvoge", info(), data, -1);
    QTest::newRow("length field one long") << girFile("talvoge", info(), data, 1);
    QTest::newRow("other tag") << girFile("talvoxx", info(), data);
    QTest::newRow("tag without its zero") << girFile("talvogeX", info(), data);
    QTest::newRow("WAV file") << simpleWav(1, 1, 44100, 16, pcm16({ 1, 2, 3 }));
    const Bytes whole = girFile("talvoge", info(), data);
    QTest::newRow("15 bytes") << Bytes(whole.begin(), whole.begin() + 15);
    QTest::newRow("empty") << Bytes();

    Bytes noInfo = girFile("talvoge", info(), data);
    std::memcpy(noInfo.data() + 12, "inf0", 4);
    QTest::newRow("no info id") << noInfo;
    Bytes noData = girFile("talvoge", info(), data);
    // The info payload starts at offset 40, so the data id sits at 47 and its length field at 51.
    std::memcpy(noData.data() + 40 + info().size(), "dat4", 4);
    QTest::newRow("no data id") << noData;

    // Lengths that reach past the end, with the file length field kept right.
    Bytes longInfo = girFile("talvoge", info(), data);
    // Bytes 36 to 39 hold the payload length, low byte first. Added to offset 40 in 32 bits it
    // would wrap to 24 and seem to lie inside the file.
    longInfo[36] = 0xF0;
    longInfo[37] = longInfo[38] = longInfo[39] = 0xFF;
    QTest::newRow("info length 0xFFFFFFF0") << longInfo;
    Bytes longData = girFile("talvoge", info(), data);
    longData[44 + info().size()] += 1;
    QTest::newRow("data one byte past end") << longData;
    Bytes hugeData = girFile("talvoge", info(), data);
    std::memset(hugeData.data() + 44 + info().size(), 0xFF, 4);
    QTest::newRow("data length 0xFFFFFFFF") << hugeData;
    // With both parts empty the file has 48 bytes. Cutting it to 44 keeps the data id but drops
    // its length, and 44 - 12 = 32 keeps the file length field right.
    Bytes cutHeader = girFile("talvoge", Bytes(), Bytes());
    cutHeader.resize(44);
    cutHeader[8] = 32;
    QTest::newRow("data header cut") << cutHeader;
}

void TestGirFile::refusals()
{
    QFETCH(Bytes, bytes);
    std::vector<unsigned int> dest;
    QVERIFY(!open(bytes, dest));
    QCOMPARE(dest, std::vector<unsigned int>(2560, Sentinel));

    AMPForVXL amp;
    QVERIFY(!amp.openGirFile(m_dir.filePath("missing.Gir").toStdString(), dest.data()));
    QCOMPARE(dest, std::vector<unsigned int>(2560, Sentinel));
}

// A sparse .Gir of 1.5 GB: the data's first floats are read, not the rest;
// the words are those of a short file with the same first floats.
void TestGirFile::hugeFileReadsOnlyItsStart()
{
    std::vector<float> start(3000);
    for (std::size_t i = 0; i < start.size(); ++i)
        start[i] = float(std::sin(0.01 * double(i)) * 0.5);
    const Bytes small = girFile("talvoge", {}, floats(start));
    const std::uint64_t hugeSize = 1500000000ull;
    Bytes head = small;
    // Little-endian host assumed, as elsewhere in these tests.
    const std::uint32_t rest = std::uint32_t(hugeSize - 12);
    const std::uint32_t dataLength = std::uint32_t(hugeSize - 48);
    std::memcpy(head.data() + 8, &rest, 4);
    std::memcpy(head.data() + 44, &dataLength, 4);
    const std::string huge = store(head);
    std::error_code grown;
    std::filesystem::resize_file(huge, hugeSize, grown);
    QVERIFY2(!grown, grown.message().c_str());

    const long peakBefore = peakMemoryKb();
    SampleFile file;
    QVERIFY(file.open(huge, false));
    QCOMPARE(file.getSampleDataChunk().length, dataLength);
    QCOMPARE(file.getSampleDataChunk().loaded, SampleFile::MaxLoadedData);
    std::vector<unsigned int> hugeWords(SampleFile::SampleCount);
    file.goGetNewIRData(hugeWords.data());
    if (peakBefore >= 0) {
        const long grownKb = peakMemoryKb() - peakBefore;
        QVERIFY2(grownKb < 256 * 1024, qPrintable(QString("grew by %1 kB").arg(grownKb)));
    }

    SampleFile shortFile;
    QVERIFY(shortFile.open(store(small), false));
    std::vector<unsigned int> words(SampleFile::SampleCount);
    shortFile.goGetNewIRData(words.data());
    QCOMPARE(hugeWords, words);
}

QTEST_GUILESS_MAIN(TestGirFile)
#include "tst_girfile.moc"
