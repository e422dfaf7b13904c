// Firmware updates against the virtual pedal in its update mode: what goes
// over the wire, the message series the window sees, and every way a run ends.
#include "common/pedalmodel.h"
#include "common/qzkbaselibusb.h"
#include "common/qzkupdatewritethread.h"
#include "mrcontainerwriter.h"
#include "vpedal.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <mutex>

namespace {

using Bytes = std::vector<unsigned char>;

struct Msg {
    int type;
    float value;
};

QString text(const QList<Msg>& msgs)
{
    QStringList parts;
    for (const Msg& m : msgs)
        parts << QStringLiteral("%1:%2").arg(m.type).arg(double(m.value));
    return parts.join(QLatin1Char(' '));
}

bool terminal(int type)
{
    return type == 4 || type == 5 || type == 6 || type == 10 || type == 12;
}

QJsonObject pedalJson(const char* command)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(vpedal::command(command))).object();
}

int pedalOutFrames()
{
    return pedalJson("stats")[QStringLiteral("pedals")][0][QStringLiteral("outFrames")].toInt();
}

// FNV-1a over the bytes the pedal accepted, as it keeps it in its state.
quint32 fnv1a(const unsigned char* data, std::size_t size)
{
    quint32 h = 2166136261u;
    for (std::size_t i = 0; i < size; ++i)
        h = (h ^ data[i]) * 16777619u;
    return h;
}

void putU32(Bytes& b, std::size_t pos, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[pos + i] = (v >> (8 * i)) & 0xFF;
}

// The link and the worker as the firmware window holds them, with the
// messages collected on the worker's own thread.
class UpdateRig {
public:
    UpdateRig()
    {
        m_link.setDeviceType(DEVICE_HID);
        m_link.setIsNeedReport(true);
        worker = std::make_unique<QZKUpdateWriteThread>();
        worker->setLibusb(&m_link);
        QObject::connect(
            worker.get(), &QZKUpdateWriteThread::emitUpdateMsg, worker.get(),
            [this](int type, float value) {
                std::lock_guard lock(m_mutex);
                m_msgs.append({ type, value });
            },
            Qt::DirectConnection);
    }
    ~UpdateRig() { worker.reset(); }

    bool open()
    {
        if (worker->openUsbConnect(
                Lp07.vendorId, Lp07.productId, Lp07.releaseNumber, std::string(Lp07.productCode))
            != 1)
            return false;
        worker->startReceiveThread();
        return true;
    }
    void start(const QString& path)
    {
        worker->setFilePath(path);
        worker->startThread();
    }
    QList<Msg> msgs() const
    {
        std::lock_guard lock(m_mutex);
        return m_msgs;
    }
    bool ended() const
    {
        std::lock_guard lock(m_mutex);
        return !m_msgs.isEmpty() && terminal(m_msgs.last().type);
    }

    std::unique_ptr<QZKUpdateWriteThread> worker;

private:
    QZKBaseLibusb m_link;
    mutable std::mutex m_mutex;
    QList<Msg> m_msgs;
};

} // namespace

class TestQZKUpdateWriteThread : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Two branches of two packets each, numbered 0 to 3.
    static MrContainerWriter fourPackets()
    {
        MrContainerWriter w;
        w.branches.resize(2);
        w.branches[0].data = MrContainerWriter::pattern(1, 1024);
        w.branches[1] = { 0xA4, 0xA5, 2, MrContainerWriter::pattern(2, 1024) };
        return w;
    }

    QString store(const QString& name, const Bytes& bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        f.write(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
        return path;
    }

private slots:
    void init();
    void cleanup();
    void fullUpdate();
    void failures_data();
    void failures();
    void repliesOutOfTurn_data();
    void repliesOutOfTurn();
    void unplugDuringData();
    void destroyedDuringData();
};

void TestQZKUpdateWriteThread::init()
{
    QVERIFY(vpedal::loaded());
    QCOMPARE(vpedal::command("reset"), std::string());
}

void TestQZKUpdateWriteThread::cleanup()
{
    const std::string v = vpedal::command("violations");
    QVERIFY2(v == "0", v.c_str());
}

void TestQZKUpdateWriteThread::fullUpdate()
{
    // Three branches, 200 whole packets; branch 2 ends in a tail that is not a packet.
    MrContainerWriter w;
    w.startParam = 0x12345678;
    const int packets[3] = { 60, 100, 40 };
    const std::uint16_t first[3] = { 0x0100, 0x0005, 0x8000 };
    for (int k = 0; k < 3; ++k) {
        MrBranch b;
        b.dataCmd = 0xA2 + 2 * k;
        b.replyCmd = 0xA3 + 2 * k;
        b.firstPacket = first[k];
        b.data = MrContainerWriter::pattern(k + 1, std::size_t(packets[k]) * 512 + (k == 1 ? 300 : 0));
        w.branches.push_back(b);
    }
    const QString path = store(QStringLiteral("LP07.mr"), w.build());

    UpdateRig rig;
    QVERIFY(rig.open());
    rig.start(path);
    QTRY_VERIFY_WITH_TIMEOUT(rig.ended(), 60000);

    // (11, 0) to (10, 100), with a progress message before each of the 200 packets.
    QList<Msg> expected = { { 11, 0 }, { 11, 2 }, { 11, 5 }, { 11, 9 } };
    for (unsigned sent = 1; sent <= 200; ++sent)
        expected.append({ 11, float(9 + std::max(2u, sent * 90 / 200)) });
    expected.append({ { 11, 99 }, { 11, 100 }, { 10, 100 } });
    const QList<Msg> msgs = rig.msgs();
    for (qsizetype i = 0; i < std::min(msgs.size(), expected.size()); ++i)
        QVERIFY2(text({ msgs[i] }) == text({ expected[i] }),
            qPrintable(QStringLiteral("message %1: %2, expected %3")
                           .arg(i)
                           .arg(text({ msgs[i] }), text({ expected[i] }))));
    QCOMPARE(msgs.size(), expected.size());
    QCOMPARE(msgs[4].value, 11.f);
    QCOMPARE(msgs[4 + 99].value, 54.f);
    QCOMPARE(msgs[4 + 199].value, 99.f);

    // What the pedal took: the start parameter, every packet of every branch in
    // order from the branch's first number, and exactly the branch's whole packets.
    const QJsonObject fw = pedalJson("state")[QStringLiteral("firmware")].toObject();
    QCOMPARE(fw[QStringLiteral("startValue")].toInteger(), 0x12345678);
    QCOMPARE(fw[QStringLiteral("ended")].toBool(), true);
    QCOMPARE(fw[QStringLiteral("updates")].toInt(), 1);
    const QJsonArray branches = fw[QStringLiteral("branches")].toArray();
    QCOMPARE(branches.size(), 3);
    for (int k = 0; k < 3; ++k) {
        const QJsonObject b = branches[k].toObject();
        QCOMPARE(b[QStringLiteral("cmd")].toInt(), 0xA2 + 2 * k);
        QCOMPARE(b[QStringLiteral("bytes")].toInt(), packets[k] * 512);
        const QJsonArray numbers = b[QStringLiteral("packets")].toArray();
        QCOMPARE(numbers.size(), packets[k]);
        for (int i = 0; i < packets[k]; ++i)
            QCOMPARE(numbers[i].toInt(), (first[k] + i) & 0xFFFF);
        QCOMPARE(b[QStringLiteral("fnv1a")].toInteger(),
            qint64(fnv1a(w.branches[k].data.data(), std::size_t(packets[k]) * 512)));
    }
    QVERIFY(!rig.worker->holdsBranchData());
}

void TestQZKUpdateWriteThread::failures_data()
{
    QTest::addColumn<QString>("container"); // "good", "" (no path), "missing" or a defect
    QTest::addColumn<QByteArray>("pedalSetting"); // applied after opening
    QTest::addColumn<QString>("series");
    QTest::addColumn<bool>("framesSent");

    const QString loaded = QStringLiteral("11:0 11:2 ");
    QTest::newRow("empty path") << QString() << QByteArray() << QStringLiteral("11:0 6:1") << false;
    QTest::newRow("missing container")
        << QStringLiteral("missing") << QByteArray() << QStringLiteral("11:0 6:2") << false;
    QTest::newRow("other signature") << QStringLiteral("signature") << QByteArray()
                                     << QStringLiteral("11:0 6:2") << false;
    QTest::newRow("no branches") << QStringLiteral("n0") << QByteArray() << QStringLiteral("11:0 6:2")
                                 << false;
    QTest::newRow("negative branch count")
        << QStringLiteral("n-1") << QByteArray() << QStringLiteral("11:0 6:2") << false;
    QTest::newRow("data past the end")
        << QStringLiteral("past") << QByteArray() << QStringLiteral("11:0 6:2") << false;
    QTest::newRow("packets without a packet count")
        << QStringLiteral("nototal") << QByteArray() << QStringLiteral("11:0 6:2") << false;
    // Damaged containers whose structure does not add up: before any frame.
    QTest::newRow("branch count 1 of 2")
        << QStringLiteral("n1") << QByteArray() << QStringLiteral("11:0 6:2") << false;
    QTest::newRow("branch chained to itself")
        << QStringLiteral("self") << QByteArray() << QStringLiteral("11:0 6:2") << false;
    QTest::newRow("packet numbers wrap")
        << QStringLiteral("wrap") << QByteArray() << QStringLiteral("11:0 6:2") << false;
    QTest::newRow("1.5 GB container")
        << QStringLiteral("huge") << QByteArray() << QStringLiteral("11:0 6:2") << false;
    QTest::newRow("other product") << QStringLiteral("product") << QByteArray()
                                   << loaded + QStringLiteral("6:3") << false;
    QTest::newRow("identity of another product")
        << QStringLiteral("good") << QByteArray("set PRODUCT LX99") << loaded + QStringLiteral("4:4") << true;
    QTest::newRow("silent pedal") << QStringLiteral("good") << QByteArray("set SILENT 1")
                                  << loaded + QStringLiteral("4:4") << true;
    QTest::newRow("start refused") << QStringLiteral("good") << QByteArray("set START_STATUS 0")
                                   << loaded + QStringLiteral("11:5 5:9") << true;
    // Packet 2 of 4 is answered with status 0: the run waits it out and reports 9 + 2 * 90 / 4.
    QTest::newRow("data packet refused") << QStringLiteral("good") << QByteArray("set REFUSE_PACKET 1")
                                         << loaded + QStringLiteral("11:5 11:9 11:31 11:54 12:54") << true;
}

void TestQZKUpdateWriteThread::failures()
{
    QFETCH(QString, container);
    QFETCH(QByteArray, pedalSetting);
    QFETCH(QString, series);
    QFETCH(bool, framesSent);

    MrContainerWriter w = fourPackets();
    Bytes bytes = w.build();
    if (container == QStringLiteral("signature"))
        bytes[0] = 't';
    else if (container == QStringLiteral("n0"))
        bytes[47] = 0;
    else if (container == QStringLiteral("n-1"))
        bytes[47] = 0xFF;
    else if (container == QStringLiteral("past"))
        putU32(bytes, w.tagOffset(2) + 17, 1025);
    else if (container == QStringLiteral("n1"))
        bytes[47] = 1;
    else if (container == QStringLiteral("self"))
        putU32(bytes, 128 + 13, 128); // tag 2 is tag 1 again
    else if (container == QStringLiteral("wrap"))
        bytes[w.tagOffset(2) + 27] = bytes[w.tagOffset(2) + 28] = 0xFF; // 0xFFFF, then 0
    else if (container == QStringLiteral("product"))
        bytes[9 + 3] = '8';
    else if (container == QStringLiteral("nototal")) {
        // 2 x 200 bytes of data make no whole packet, yet branch 2 claims 512 bytes elsewhere in the file.
        w.branches[0].data.resize(200);
        w.branches[1].data.resize(200);
        bytes = w.build();
        putU32(bytes, w.tagOffset(2) + 9, 128 + 1);
        putU32(bytes, w.tagOffset(2) + 17, 512);
    }
    QString path;
    if (container == QStringLiteral("missing"))
        path = m_dir.filePath(QStringLiteral("none/LP07.mr"));
    else if (!container.isEmpty())
        path = store(QStringLiteral("case.mr"), bytes);
    if (container == QStringLiteral("huge")) // sparse: costs no disk, only a reader that loads it
        QVERIFY(QFile::resize(path, 1536LL * 1024 * 1024));
    // What the run's error says of a damaged container.
    const QHash<QString, QString> reasons {
        { QStringLiteral("n1"), QStringLiteral("its branches do not fill the file") },
        { QStringLiteral("self"), QStringLiteral("its chain of branch tags loops") },
        { QStringLiteral("wrap"), QStringLiteral("branch 2's packet numbers run past 0xFFFF") },
        { QStringLiteral("huge"), QStringLiteral("it is 1610612736 bytes") },
    };

    UpdateRig rig;
    QVERIFY(rig.open());
    if (!pedalSetting.isEmpty())
        QCOMPARE(vpedal::command(pedalSetting.toStdString()), std::string());
    const int framesBefore = pedalOutFrames();
    rig.start(path);
    QTRY_VERIFY_WITH_TIMEOUT(rig.ended(), 15000);
    QCOMPARE(text(rig.msgs()), series);
    QCOMPARE(pedalOutFrames() > framesBefore, framesSent);
    if (reasons.contains(container)) {
        const QString error = rig.worker->lastError().userText();
        QVERIFY2(error.contains(
                     QStringLiteral("is not a firmware container the pedal can take: ") + reasons[container]),
            qPrintable(error));
    }

    // Nothing follows a failure, and nothing of the container is kept.
    const int framesAfter = pedalOutFrames();
    QTest::qWait(100);
    QCOMPARE(pedalOutFrames(), framesAfter);
    QCOMPARE(text(rig.msgs()), series);
    QVERIFY(!rig.worker->holdsBranchData());

    // The replies that were refused are kept as received.
    if (pedalSetting.contains("PRODUCT"))
        QCOMPARE(rig.worker->pedalProduct(), std::string("LX99"));
    if (pedalSetting.contains("START_STATUS"))
        QCOMPARE(rig.worker->startStatus(), 0);
}

// Replies the worker is not waiting for, or too short to hold a status, must
// neither end a wait nor pass for its answer: each wait ends on its own reply.
void TestQZKUpdateWriteThread::repliesOutOfTurn_data()
{
    QTest::addColumn<int>("startReply"); // the start reply code of container and pedal
    QTest::addColumn<QStringList>("pedalSettings");
    QTest::addColumn<QString>("series");

    const QString done = QStringLiteral("11:0 11:2 11:5 11:9 11:31 11:54 11:76 11:99 11:99 11:100 10:100");
    // The short reply's first checksum byte is 0x6D: taken for a status, it refused the start.
    QTest::newRow("start reply without status, then the real one")
        << 0xA1 << QStringList { "set EXTRA_START_REPLY start" } << done;
    // With code 0xC1 the short reply's first checksum byte is 0x01: taken for a
    // status, it accepted a start that the pedal then refuses.
    QTest::newRow("start reply without status, then a refusal")
        << 0xC1 << QStringList { "set FW_START A0:C1", "set START_STATUS 0", "set EXTRA_START_REPLY start" }
        << QStringLiteral("11:0 11:2 11:5 5:9");
    QTest::newRow("refusing start reply during the data phase")
        << 0xA1 << QStringList { "set EXTRA_START_REPLY 1:0" } << done;
    QTest::newRow("start reply without status during the data phase")
        << 0xA1 << QStringList { "set EXTRA_START_REPLY 2" } << done;
}

void TestQZKUpdateWriteThread::repliesOutOfTurn()
{
    QFETCH(int, startReply);
    QFETCH(QStringList, pedalSettings);
    QFETCH(QString, series);

    MrContainerWriter w = fourPackets();
    w.startReply = static_cast<unsigned char>(startReply);
    const QString path = store(QStringLiteral("LP07.mr"), w.build());

    UpdateRig rig;
    QVERIFY(rig.open());
    for (const QString& setting : pedalSettings)
        QCOMPARE(vpedal::command(setting.toStdString()), std::string());
    rig.start(path);
    QTRY_VERIFY_WITH_TIMEOUT(rig.ended(), 15000);
    QCOMPARE(text(rig.msgs()), series);
    if (series.endsWith(QStringLiteral("10:100"))) {
        const QJsonArray branches
            = pedalJson("state")[QStringLiteral("firmware")][QStringLiteral("branches")].toArray();
        QCOMPARE(branches.size(), 2);
        for (const QJsonValue& b : branches)
            QCOMPARE(b[QStringLiteral("packets")].toArray().size(), 2);
    }
}

void TestQZKUpdateWriteThread::unplugDuringData()
{
    MrContainerWriter w = MrContainerWriter::withDefaults(4); // 12 packets
    const QString path = store(QStringLiteral("LP07.mr"), w.build());

    UpdateRig rig;
    QVERIFY(rig.open());
    QSignalSpy lost(rig.worker.get(), &QZKBaseWriteThread::emitDeviceLostConnect);
    // Identity, start and five data packets reach the pedal; then the plug is pulled.
    QCOMPARE(vpedal::command("set UNPLUG_AFTER 7"), std::string());
    rig.start(path);

    // Well inside the 5000 ms that a silent pedal would be given: the loss ends the wait at once.
    QTRY_VERIFY_WITH_TIMEOUT(rig.ended(), 3000);
    const QList<Msg> msgs = rig.msgs();
    QCOMPARE(msgs.last().type, 12);
    QCOMPARE(msgs.last().value, float(9 + 5 * 90 / 12));
    QCOMPARE(msgs[msgs.size() - 2].value, msgs.last().value); // the packet in flight was the last one sent
    QTRY_COMPARE(lost.count(), 1);
    QVERIFY(!rig.worker->holdsBranchData());
}

void TestQZKUpdateWriteThread::destroyedDuringData()
{
    const QString path = store(QStringLiteral("LP07.mr"), MrContainerWriter::withDefaults(2).build());
    UpdateRig rig;
    QVERIFY(rig.open());
    QCOMPARE(vpedal::command("set REFUSE_PACKET 2"), std::string());
    rig.start(path);
    QTRY_VERIFY(text(rig.msgs()).endsWith(QStringLiteral("11:54"))); // waiting for packet 2's answer

    // The destructor stops the run at the data wait's next look, before its members go.
    rig.worker.reset();
    const QList<Msg> msgs = rig.msgs();
    QCOMPARE(msgs.last().type, 12);
    QCOMPARE(msgs.last().value, 54.f);
}

QTEST_GUILESS_MAIN(TestQZKUpdateWriteThread)
#include "tst_qzkupdatewritethread.moc"
