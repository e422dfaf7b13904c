// lp07-mrtool as the tests, the demo and scripts/try use it: the containers it
// writes must read back through the program's own reader.
#include "common/qzkfilecombine.h"
#include "mrcontainerwriter.h"
#include "processwait.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

namespace {

// One branch as read back from a container: fields decoded from its 512-byte tag, plus the
// payload. The length of data is what the reader handed over, while size is what the tag claims.
struct Branch {
    int dataCmd, replyCmd, first;
    std::uint32_t size;
    std::vector<char> data;
};

// Reads a little-endian 32-bit field: the bytes 78 56 34 12 give 0x12345678. The unsigned view
// stops bytes from 0x80 up being sign-extended, and the top byte is widened first because a signed
// int cannot hold 0x80 << 24.
std::uint32_t u32(const char* p)
{
    auto u = reinterpret_cast<const unsigned char*>(p);
    return u[0] | u[1] << 8 | u[2] << 16 | std::uint32_t(u[3]) << 24;
}

// k counts from 1. If the reader has no such tag, the result stays zeroed with empty data, which
// fails the callers' comparisons with non-zero codes.
Branch branch(QZKFileCombine& reader, int k)
{
    char tag[512];
    Branch b {};
    if (reader.GetBraTag(k, tag) != 512)
        return b;
    b.dataCmd = static_cast<unsigned char>(tag[21]);
    b.replyCmd = static_cast<unsigned char>(tag[22]);
    b.first = static_cast<unsigned char>(tag[27]) | static_cast<unsigned char>(tag[28]) << 8;
    b.size = u32(tag + 17);
    // The extra byte keeps the buffer non-empty even for a size of 0; the next resize cuts it to
    // the count the reader returned.
    b.data.resize(b.size + 1);
    b.data.resize(std::size_t(reader.GetBraTagData(k, b.data.data())));
    return b;
}

} // namespace

class TestMrTool : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    int run(const QStringList& args)
    {
        QProcess p;
        processwait::start(p, QStringLiteral(LP07_MRTOOL), args);
        if (!processwait::finished(p, 20000))
            return -1;
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

private slots:
    void defaults();
    void branchesFromFilesAndGenerated();
    void refusesBadArguments_data();
    void refusesBadArguments();
};

void TestMrTool::defaults()
{
    const QString out = m_dir.filePath(QStringLiteral("LP07.mr"));
    QCOMPARE(run({ out }), 0);

    QZKFileCombine reader;
    // 128 + 1536 + 6144 = 7808 bytes: the summary tag, three branch tags and three branches of
    // four 512-byte packets.
    QCOMPARE(reader.Read(out.toUtf8().constData()), 128 + 3 * 512 + 3 * 4 * 512);
    char sum[128];
    QCOMPARE(reader.GetSumTag(sum), 128);
    QCOMPARE(QByteArray(sum + 9), QByteArray("LP07"));
    // Where char is signed, 0xA0 would compare as -96 without the cast.
    QCOMPARE(static_cast<unsigned char>(sum[41]), 0xA0);
    QCOMPARE(static_cast<unsigned char>(sum[42]), 0xA1);
    QCOMPARE(int(sum[47]), 3);

    const int codes[3][2] = { { 0xA2, 0xA3 }, { 0xA4, 0xA5 }, { 0xA6, 0xA7 } };
    for (int k = 1; k <= 3; ++k) {
        Branch b = branch(reader, k);
        QCOMPARE(b.dataCmd, codes[k - 1][0]);
        QCOMPARE(b.replyCmd, codes[k - 1][1]);
        QCOMPARE(b.first, (k - 1) * 4); // packet numbers count on across the branches
        QCOMPARE(b.size, 2048u);
        const std::vector<unsigned char> expected = MrContainerWriter::pattern(k, 2048);
        QVERIFY(std::memcmp(b.data.data(), expected.data(), 2048) == 0);
    }
}

void TestMrTool::branchesFromFilesAndGenerated()
{
    QByteArray firmware(1536, '\0');
    // The pattern takes every byte value once per 256 bytes, zero included: i = 51 gives 256,
    // stored as 0. A copy that stopped at a zero byte would come out short.
    for (int i = 0; i < firmware.size(); ++i)
        firmware[i] = char(i * 5 + 1);
    const QString bin = m_dir.filePath(QStringLiteral("part.bin"));
    QFile f(bin);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(firmware);
    // Closing flushes the buffered bytes; the tool is a separate process and must find the whole
    // file.
    f.close();

    const QString out = m_dir.filePath(QStringLiteral("custom.mr"));
    // Codes are given in hex in either case and without a prefix. Only the first branch names its
    // first packet; the second leaves it out, so the tool has to work it out.
    QCOMPARE(run({ QStringLiteral("--product"), QStringLiteral("LX99"), QStringLiteral("--start"),
                 QStringLiteral("b0:B1"), QStringLiteral("--param"), QStringLiteral("0x12345678"),
                 QStringLiteral("--branch"), QStringLiteral("C2:C3:0x0100=gen:1000"),
                 QStringLiteral("--branch"), QStringLiteral("C4:C5=") + bin, out }),
        0);

    QZKFileCombine reader;
    QVERIFY(reader.Read(out.toUtf8().constData()) > 0);
    char sum[128];
    reader.GetSumTag(sum);
    QCOMPARE(QByteArray(sum + 9), QByteArray("LX99"));
    QCOMPARE(static_cast<unsigned char>(sum[41]), 0xB0);
    QCOMPARE(static_cast<unsigned char>(sum[42]), 0xB1);
    QCOMPARE(int(sum[47]), 2);
    QCOMPARE(u32(sum + 48), 0x12345678u);

    Branch one = branch(reader, 1);
    QCOMPARE(one.dataCmd, 0xC2);
    QCOMPARE(one.replyCmd, 0xC3);
    QCOMPARE(one.first, 0x0100);
    QCOMPARE(one.size, 1000u);
    Branch two = branch(reader, 2);
    QCOMPARE(two.dataCmd, 0xC4);
    QCOMPARE(two.first, 0x0101); // after the one whole packet of branch 1
    QCOMPARE(QByteArray(two.data.data(), qsizetype(two.data.size())), firmware);
}

void TestMrTool::refusesBadArguments_data()
{
    // The name x.mr stands for the output path, which refusesBadArguments() moves into the
    // temporary folder.
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no output") << QStringList();
    QTest::newRow("bad codes") << QStringList { QStringLiteral("--start"), QStringLiteral("A0"),
        QStringLiteral("x.mr") };
    QTest::newRow("code too large") << QStringList { QStringLiteral("--branch"),
        QStringLiteral("1A2:A3=gen:512"), QStringLiteral("x.mr") };
    QTest::newRow("missing source") << QStringList { QStringLiteral("--branch"),
        QStringLiteral("A2:A3=/nonexistent/b"), QStringLiteral("x.mr") };
    QTest::newRow("product too long")
        << QStringList { QStringLiteral("--product"), QString(40, QLatin1Char('P')), QStringLiteral("x.mr") };
    QTest::newRow("unknown option") << QStringList { QStringLiteral("--frobnicate"), QStringLiteral("x.mr") };
}

void TestMrTool::refusesBadArguments()
{
    QFETCH(QStringList, args);
    // Only an argument that is exactly x.mr is replaced, so a file written by mistake lands where
    // the check below looks for it.
    for (QString& a : args)
        if (a == QStringLiteral("x.mr"))
            a = m_dir.filePath(a);
    // Exactly 2, the tool's own refusal; a crash or time-out gives -1 from run() and fails here.
    QCOMPARE(run(args), 2);
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("x.mr"))));
}

QTEST_GUILESS_MAIN(TestMrTool)
#include "tst_mrtool.moc"
