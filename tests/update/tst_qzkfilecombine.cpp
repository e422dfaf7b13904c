// The firmware container reader: signature, branch lookup through the tag
// chain, and refusal of containers whose tags or data do not fit the file.
#include "common/qzkfilecombine.h"
#include "mrcontainerwriter.h"
#include "posixfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <sys/stat.h>

namespace {

using Bytes = std::vector<unsigned char>;

// Overwrites four bytes in place, lowest first, to forge a single tag field: 641 is stored as 81
// 02 00 00. The index is unchecked, so pos + 3 must lie inside the container.
void putU32(Bytes& b, std::size_t pos, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[pos + i] = (v >> (8 * i)) & 0xFF;
}

// Three branches of 1, 2 and 3 packets.
MrContainerWriter threeBranches()
{
    MrContainerWriter w;
    for (int k = 1; k <= 3; ++k) {
        MrBranch b;
        // k = 1, 2, 3 gives the code pairs A2/A3, A4/A5 and A6/A7.
        b.dataCmd = 0xA0 + 2 * k;
        b.replyCmd = 0xA1 + 2 * k;
        b.firstPacket = 0x0100 * k;
        // The sizes 512, 1024 and 1536 differ, so a returned length alone tells which branch was
        // read. Tags then start at 128, 1152 and 2688, and the file is 4736 bytes long.
        b.data = MrContainerWriter::pattern(k, std::size_t(k) * 512);
        w.branches.push_back(b);
    }
    return w;
}

// Copies by explicit length, since a container holds zero bytes that would end a C string.
QByteArray toQ(const Bytes& b)
{
    return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size()));
}

} // namespace

Q_DECLARE_METATYPE(QZKFileCombine::Problem)

class TestQZKFileCombine : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Writes the bytes to a file in the temporary folder and returns its path, or an empty string
    // if it cannot be opened. Truncating lets each row reuse one name without leftovers from a
    // longer file. The QFile closes on return, so the data is on disk before a reader opens it.
    QString store(const QString& name, const QByteArray& bytes)
    {
        QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        f.write(bytes);
        return path;
    }

private slots:
    void read_data();
    void read();
    void tooLarge_data();
    void tooLarge();
    void branchLookup();
    void dataPositionField();
    void outOfRangeAndUnloaded();
    void pathsAndModes();
    void utf8ToUnicode_data();
    void utf8ToUnicode();
};

void TestQZKFileCombine::read_data()
{
    using P = QZKFileCombine::Problem;
    QTest::addColumn<QByteArray>("container");
    QTest::addColumn<P>("problem"); // None: accepted

    const MrContainerWriter w = threeBranches();
    const Bytes good = w.build();
    const std::size_t tag2 = w.tagOffset(2), tag3 = w.tagOffset(3);
    auto variant = [&](auto change) {
        Bytes b = good;
        change(b);
        return toQ(b);
    };
    auto firstPacket = [](Bytes& b, std::size_t tag, unsigned first) {
        b[tag + 27] = first & 0xFF;
        b[tag + 28] = first >> 8;
    };

    QTest::newRow("three branches") << toQ(good) << P::None;
    QTest::newRow("branch tag signature is not checked")
        << variant([&](Bytes& b) { b[tag2] = 'X'; }) << P::None;
    QTest::newRow("branch 1 data position ignored")
        << variant([&](Bytes& b) { putU32(b, 128 + 9, 0xFFFFFFFF); }) << P::None;
    QTest::newRow("empty file") << QByteArray() << P::NoSignature;
    QTest::newRow("shorter than the signature") << QByteArray("Talvo_") << P::NoSignature;
    QTest::newRow("signature only") << QByteArray("Talvo_TAG") << P::PastTheEnd;
    QTest::newRow("other signature") << variant([](Bytes& b) { b[8] = 'g'; }) << P::NoSignature;
    QTest::newRow("no branches") << variant([](Bytes& b) { b[47] = 0; }) << P::NoBranches;
    QTest::newRow("negative branch count") << variant([](Bytes& b) { b[47] = 0x80; }) << P::NoBranches;
    QTest::newRow("more branches than tags") << variant([&](Bytes& b) {
        b[47] = 4;
        putU32(b, tag3 + 13, std::uint32_t(b.size()));
    }) << P::PastTheEnd;
    QTest::newRow("next tag past the end")
        << variant([&](Bytes& b) { putU32(b, 128 + 13, std::uint32_t(b.size() - 100)); }) << P::PastTheEnd;
    QTest::newRow("branch 1 data past the end")
        << variant([](Bytes& b) { putU32(b, 128 + 17, std::uint32_t(b.size())); }) << P::PastTheEnd;
    QTest::newRow("branch 3 data past the end")
        << variant([&](Bytes& b) { putU32(b, tag3 + 9, std::uint32_t(b.size())); }) << P::PastTheEnd;
    QTest::newRow("data size wraps around")
        << variant([&](Bytes& b) { putU32(b, tag2 + 17, 0xFFFFFFFF); }) << P::PastTheEnd;
    QTest::newRow("data position field zero")
        << variant([&](Bytes& b) { putU32(b, tag2 + 9, 0); }) << P::PastTheEnd;
    QTest::newRow("last byte cut off") << variant([](Bytes& b) { b.pop_back(); }) << P::PastTheEnd;
    QTest::newRow("only the summary tag") << variant([](Bytes& b) { b.resize(128); }) << P::PastTheEnd;

    // The structure must add up: the tags and data of N branches fill the
    // file, the chain does not come back, the packet numbers do not wrap.
    QTest::newRow("branch count 1 of 3") << variant([](Bytes& b) { b[47] = 1; }) << P::NotCovered;
    QTest::newRow("branch count 2 of 3") << variant([](Bytes& b) { b[47] = 2; }) << P::NotCovered;
    QTest::newRow("branch 2 chained to itself")
        << variant([&](Bytes& b) { putU32(b, tag2 + 13, std::uint32_t(tag2)); }) << P::ChainLoops;
    QTest::newRow("branch 2 chained back to branch 1")
        << variant([&](Bytes& b) { putU32(b, tag2 + 13, 128); }) << P::ChainLoops;
    QTest::newRow("two branches on one data")
        << variant([&](Bytes& b) { putU32(b, tag3 + 9, std::uint32_t(tag2 + 512 + 1)); }) << P::Overlap;
    QTest::newRow("a byte after the last branch")
        << variant([](Bytes& b) { b.push_back(0); }) << P::NotCovered;
    QTest::newRow("a gap before branch 3") << variant([&](Bytes& b) {
        b.insert(b.begin() + std::ptrdiff_t(tag3), 512, 0);
        putU32(b, tag2 + 13, std::uint32_t(tag3 + 512));
        putU32(b, tag3 + 512 + 9, std::uint32_t(tag3 + 1024 + 1));
    }) << P::NotCovered;
    QTest::newRow("first packet 0xFFFF of 3")
        << variant([&](Bytes& b) { firstPacket(b, tag3, 0xFFFF); }) << P::PacketsWrap;
    QTest::newRow("packets 0xFFFD to 0xFFFF")
        << variant([&](Bytes& b) { firstPacket(b, tag3, 0xFFFD); }) << P::None;
    QTest::newRow("one packet numbered 0xFFFF")
        << variant([&](Bytes& b) { firstPacket(b, 128, 0xFFFF); }) << P::None;
}

void TestQZKFileCombine::read()
{
    QFETCH(QByteArray, container);
    QFETCH(QZKFileCombine::Problem, problem);
    const bool accepted = problem == QZKFileCombine::Problem::None;
    QZKFileCombine reader;
    const QString path = store(QStringLiteral("case.mr"), container);
    QCOMPARE(reader.Read(path.toUtf8().constData()), accepted ? int(container.size()) : 0);
    QCOMPARE(reader.problem(), problem);
    QCOMPARE(reader.problemText().empty(), accepted);

    // A refused container hands out nothing; an accepted one hands out every branch.
    std::vector<char> tag(512), data(container.size() + 1);
    char sum[128];
    QCOMPARE(reader.GetSumTag(sum), accepted ? 128 : 0);
    for (int k = 1; k <= 3; ++k) {
        QCOMPARE(reader.GetBraTag(k, tag.data()), accepted ? 512 : 0);
        QCOMPARE(reader.GetBraTagData(k, data.data()), accepted ? k * 512 : 0);
    }
}

// A container far beyond any firmware is refused by its size, before a byte
// of it is read: sparse files cost no disk, but a reader that loads them costs
// their size in memory.
void TestQZKFileCombine::tooLarge_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("accepted");
    // 65536 packets numbered 0 to 0xFFFF: as much as a branch can carry.
    QTest::newRow("the largest branch") << 640 + 65536LL * 512 << true;
    QTest::newRow("one byte over the limit") << qint64(QZKFileCombine::MaxContainerSize) + 1 << false;
    QTest::newRow("1.5 GB") << 1536LL * 1024 * 1024 << false;
}

void TestQZKFileCombine::tooLarge()
{
    QFETCH(qint64, size);
    QFETCH(bool, accepted);
    // One branch whose data fills the rest of the file, its packets numbered from 0.
    MrContainerWriter w;
    w.branches.resize(1);
    Bytes bytes = w.build();
    putU32(bytes, 128 + 17, std::uint32_t(size - 640));
    const QString path = store(QStringLiteral("huge.mr"), toQ(bytes));
    QVERIFY(QFile::resize(path, size));

    QZKFileCombine reader;
    const int read = reader.Read(path.toUtf8().constData());
    QCOMPARE(read, accepted ? int(size) : 0);
    QCOMPARE(reader.fileSize(), size);
    QCOMPARE(reader.problem(), accepted ? QZKFileCombine::Problem::None : QZKFileCombine::Problem::TooLarge);
}

void TestQZKFileCombine::branchLookup()
{
    const MrContainerWriter w = threeBranches();
    const Bytes bytes = w.build();
    const QString path = store(QStringLiteral("three.mr"), toQ(bytes));
    QZKFileCombine reader;
    QCOMPARE(reader.Read(path.toUtf8().constData()), int(bytes.size()));
    QVERIFY(reader.CheckMrSumTag());
    QCOMPARE(reader.GetMrFileSize(), int(bytes.size()));

    char sum[128];
    QCOMPARE(reader.GetSumTag(sum), 128);
    QVERIFY(std::memcmp(sum, bytes.data(), 128) == 0);

    // Tag 3 is reached only through the next-tag fields of tags 1 and 2.
    for (int k = 1; k <= 3; ++k) {
        std::vector<char> tag(512), data(std::size_t(k) * 512);
        QCOMPARE(reader.GetBraTag(k, tag.data()), 512);
        // The writer's own offsets serve as the reference, so a lookup that lands on the wrong tag
        // shows up as different bytes.
        QVERIFY(std::memcmp(tag.data(), bytes.data() + w.tagOffset(k), 512) == 0);
        QCOMPARE(reader.GetBraTagData(k, data.data()), k * 512);
        QVERIFY(std::memcmp(data.data(), w.branches[k - 1].data.data(), data.size()) == 0);
    }
}

void TestQZKFileCombine::dataPositionField()
{
    // Branch 1 of 896 bytes puts tag 2 at 1536 and its data at 2048 (field 2049).
    MrContainerWriter w;
    w.branches.resize(2);
    w.branches[0].data = MrContainerWriter::pattern(1, 896);
    w.branches[1].data = MrContainerWriter::pattern(2, 512);
    Bytes bytes = w.build();
    QCOMPARE(w.tagOffset(2), std::size_t(1536));
    QCOMPARE(bytes[1536 + 9] | bytes[1536 + 10] << 8, 2049);

    QZKFileCombine reader;
    QVERIFY(reader.Read(store(QStringLiteral("pos.mr"), toQ(bytes)).toUtf8().constData()) > 0);
    std::vector<char> data(512);
    QCOMPARE(reader.GetBraTagData(2, data.data()), 512);
    QVERIFY(std::memcmp(data.data(), bytes.data() + 2048, 512) == 0);

    // The field decides, not the tag's place: branch 2's data before its tag.
    Bytes swapped(bytes.begin(), bytes.begin() + 1536);
    swapped.insert(swapped.end(), bytes.begin() + 2048, bytes.end());
    swapped.insert(swapped.end(), bytes.begin() + 1536, bytes.begin() + 2048);
    putU32(swapped, 128 + 13, 2048);
    putU32(swapped, 2048 + 9, 1536 + 1);
    QVERIFY(reader.Read(store(QStringLiteral("pos2.mr"), toQ(swapped)).toUtf8().constData()) > 0);
    QCOMPARE(reader.GetBraTagData(2, data.data()), 512);
    QVERIFY(std::memcmp(data.data(), w.branches[1].data.data(), 512) == 0);

    // Pointed at branch 1's data, branch 2 would send bytes that are not its
    // own, and its own would count as packets that never go out.
    putU32(bytes, 1536 + 9, 640 + 1);
    QCOMPARE(reader.Read(store(QStringLiteral("pos3.mr"), toQ(bytes)).toUtf8().constData()), 0);
    QCOMPARE(reader.problem(), QZKFileCombine::Problem::Overlap);
}

void TestQZKFileCombine::outOfRangeAndUnloaded()
{
    char tag[512];
    QZKFileCombine idle;
    // With nothing loaded, each getter reports 0 or false instead of touching a container.
    QCOMPARE(idle.Read(), 0);
    QCOMPARE(idle.GetMrFileSize(), 0);
    QVERIFY(!idle.CheckMrSumTag());
    QCOMPARE(idle.GetSumTag(tag), 0);
    QCOMPARE(idle.GetBraTag(1, tag), 0);
    QCOMPARE(idle.GetBraTagData(1, tag), 0);

    QZKFileCombine reader;
    QVERIFY(reader.Read(store(QStringLiteral("range.mr"), toQ(threeBranches().build())).toUtf8().constData())
        > 0);
    // Branch numbers run from 1 to 3 here, so 0 and 4 are the nearest misses on either side.
    for (int k : { -1, 0, 4, 127 }) {
        QCOMPARE(reader.GetBraTag(k, tag), 0);
        QCOMPARE(reader.GetBraTagData(k, tag), 0);
    }
}

void TestQZKFileCombine::pathsAndModes()
{
    const Bytes bytes = threeBranches().build();

    // A UTF-8 path with letters outside ASCII, in a folder that cannot be written.
    QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("Fïrmwäre ß")));
    const QString path = store(QStringLiteral("Fïrmwäre ß/LP07 ü€.mr"), toQ(bytes));
    QVERIFY(!path.isEmpty());
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    QZKFileCombine reader;
    QCOMPARE(reader.Read(path.toUtf8().constData()), int(bytes.size()));

    QCOMPARE(reader.Read(m_dir.filePath(QStringLiteral("missing.mr")).toUtf8().constData()), 0);
    char sum[128];
    QCOMPARE(reader.GetSumTag(sum), 0);
    QCOMPARE(reader.Read(""), 0);
    QCOMPARE(reader.Read(static_cast<const char*>(nullptr)), 0);
    QCOMPARE(reader.Read(m_dir.path().toUtf8().constData()), 0); // a folder
    // A FIFO without a writer is refused at once, not waited on for ever.
    const QByteArray fifo = QFile::encodeName(m_dir.filePath(QStringLiteral("pipe.mr")));
    if (posixfiles::haveFifos()) {
        QVERIFY(posixfiles::makeFifo(fifo));
        QCOMPARE(reader.Read(fifo.constData()), 0);
    }
}

void TestQZKFileCombine::utf8ToUnicode_data()
{
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<QString>("expected"); // empty: refused

    QTest::newRow("ascii") << QByteArray("C:/Fireware/LP07.mr") << QStringLiteral("C:/Fireware/LP07.mr");
    // Accepted, although expected is empty: utf8ToUnicode() treats an empty result as refusal only
    // when the input is not empty.
    QTest::newRow("empty") << QByteArray("") << QString();
    // The last character, U+1D11E, takes two units where wchar_t has 16 bits and one where it has
    // 32.
    QTest::newRow("two, three and four bytes") << QByteArray("\xC3\xBC\xE2\x82\xAC\xF0\x9D\x84\x9E")
                                               << QString::fromUtf8("\xC3\xBC\xE2\x82\xAC\xF0\x9D\x84\x9E");
    // 259 characters and the terminating zero fill 260 places; one more character leaves no room
    // for the zero.
    QTest::newRow("259 characters fit") << QByteArray(259, 'a') << QString(259, QLatin1Char('a'));
    QTest::newRow("260 characters refused") << QByteArray(260, 'a') << QString();
    // C0 80 is a two-byte spelling of U+0000, which UTF-8 forbids. The valid letter in front shows
    // whether output starts before the fault is found.
    QTest::newRow("overlong") << QByteArray("a\xC0\x80") << QString();
    QTest::newRow("lone continuation") << QByteArray("a\x80") << QString();
    QTest::newRow("cut sequence") << QByteArray("a\xE2\x82") << QString();
    // ED A0 80 would decode to U+D800, half of a surrogate pair and not a character.
    QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << QString();
    // F4 90 80 80 would decode to U+110000, one past the last code point.
    QTest::newRow("past U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << QString();
}

void TestQZKFileCombine::utf8ToUnicode()
{
    QFETCH(QByteArray, utf8);
    QFETCH(QString, expected);
    const bool refused = expected.isEmpty() && !utf8.isEmpty();

    // One guard character after the limit shows that nothing is written past it.
    wchar_t out[MaxWidePath + 1];
    // Filling with a marker makes any write visible, and a missing terminating zero too.
    std::fill(std::begin(out), std::end(out), L'#');
    QCOMPARE(UTF8ToUnicode(utf8.constData(), out), refused ? 0 : 1);
    QCOMPARE(out[MaxWidePath], L'#');
    if (refused) {
        // A refusal must leave the first character untouched, even where the input begins with a
        // valid letter.
        QCOMPARE(out[0], L'#');
        return;
    }
    // Reads up to the terminating zero, so the conversion must have written one.
    QCOMPARE(QString::fromWCharArray(out), expected);
}

QTEST_GUILESS_MAIN(TestQZKFileCombine)
#include "tst_qzkfilecombine.moc"
