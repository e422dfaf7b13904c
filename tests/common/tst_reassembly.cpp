// Frame reassembly of the receive thread, fed one read at a time as the loop
// does: byte 0 of every read is the pedal's count byte and never frame data.
#include "common/qzkbasereceivethread.h"
#include "testframes.h"

#include <QtTest>

#include <vector>

using Bytes = std::vector<unsigned char>;
Q_DECLARE_METATYPE(QList<QByteArray>)

namespace {

using testframes::frameBytes;

// A frame with no command byte at all (body length 0).
QByteArray emptyFrame()
{
    return testframes::withChecksum(QByteArray::fromHex("aa550000"));
}

// One HID read: the count byte, then the bytes, filled up to 64 with filler.
QByteArray hidRead(const QByteArray& bytes, char filler = 0)
{
    QByteArray r;
    r.append(char(qMin<int>(63, int(bytes.size()))));
    r.append(bytes);
    while (r.size() < 64)
        r.append(filler);
    return r;
}

// Bytes as the transfer delivered them, without filling up (a short read).
QByteArray shortRead(const QByteArray& bytes)
{
    return QByteArray(1, char(bytes.size())) + bytes;
}

struct Collector {
    explicit Collector(QZKBaseReceiveThread& r)
    {
        QObject::connect(&r, &QZKBaseReceiveThread::emitCMDCallback, &r,
            [this](std::vector<unsigned char> f) { frames.push_back(f); });
    }
    // The frame as consumers read it: from index 0, length from indices 2 and 3.
    QByteArray frameAt(int i) const
    {
        const Bytes& v = frames.at(i);
        if (v.size() < 6)
            return {};
        const int len = v[2] | (v[3] << 8);
        return QByteArray(reinterpret_cast<const char*>(v.data()), qMin<int>(int(v.size()), len + 6));
    }
    std::vector<Bytes> frames;
};

void feed(QZKBaseReceiveThread& r, QByteArray read)
{
    r.DealData(reinterpret_cast<unsigned char*>(read.data()), int(read.size()));
}

QByteArray buffer(const QZKBaseReceiveThread& r)
{
    const Bytes& b = r.recvBuffer();
    return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size()));
}

const QByteArray versionAnswer = frameBytes(0x01, QByteArray(55, 'v'));
const QByteArray flags = frameBytes(0xE6, QByteArray::fromHex("0101000000000000000000"));
const QByteArray ack = frameBytes(0xE3, QByteArray::fromHex("0005"));

} // namespace

class TestReassembly : public QObject {
    Q_OBJECT
private slots:
    void frames_data();
    void frames();
    void splitFrameWaitsAtIndexZero();
    void mergedFramesInOneCall();
    void loneHeaderByteAfterStrayBytes();
    void corruptedLengthHoldsUntilEnoughBytes();
    void everyFlippedBitIsRefused();
    void bulkReadDropsLastByte();
    void oneByteReadAppendsNothing();
};

void TestReassembly::frames_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QList<QByteArray>>("expected");
    QTest::addColumn<QByteArray>("rest");

    const QByteArray big = frameBytes(0xE7, QByteArray(200, 'n'));
    QList<QByteArray> bigReads;
    for (int i = 0; i < big.size(); i += 63)
        bigReads << hidRead(big.mid(i, 63));

    QTest::newRow("whole frame, zero fill behind it") << QList<QByteArray> { hidRead(versionAnswer) }
                                                      << QList<QByteArray> { versionAnswer } << QByteArray();
    // The pedal fills every transfer but a frame's last, so a frame that goes on
    // in the next read starts behind stray bytes of a full first read.
    QTest::newRow("split in two reads")
        << QList<QByteArray> { hidRead(QByteArray(56, 0) + flags.left(7)), hidRead(flags.mid(7)) }
        << QList<QByteArray> { flags } << QByteArray();
    QTest::newRow("frame over four reads") << bigReads << QList<QByteArray> { big } << QByteArray();
    QTest::newRow("two frames in one read")
        << QList<QByteArray> { hidRead(ack + flags) } << QList<QByteArray> { ack, flags } << QByteArray();
    QTest::newRow("stray bytes lead") << QList<QByteArray> { hidRead(QByteArray::fromHex("5aaa00") + ack) }
                                      << QList<QByteArray> { ack } << QByteArray();
    QTest::newRow("AA not followed by 55 is skipped")
        << QList<QByteArray> { hidRead(QByteArray::fromHex("aa11aaaa") + ack) } << QList<QByteArray> { ack }
        << QByteArray();
    QTest::newRow("bad checksum, then a good frame")
        << QList<QByteArray> { hidRead(ack.left(ack.size() - 1) + char(ack.back() ^ 1) + flags) }
        << QList<QByteArray> { flags } << QByteArray();
    // A corrupted header whose announced length ends inside the next frame.
    QTest::newRow("good frame inside a bad one")
        << QList<QByteArray> { hidRead(QByteArray::fromHex("aa550600") + ack + QByteArray(8, 0x11)) }
        << QList<QByteArray> { ack } << QByteArray();
    QTest::newRow("body holds AA 55")
        << QList<QByteArray> { hidRead(frameBytes(0xE7, QByteArray::fromHex("aa55aa5504")) + ack) }
        << QList<QByteArray> { frameBytes(0xE7, QByteArray::fromHex("aa55aa5504")), ack } << QByteArray();
    QTest::newRow("body length 0") << QList<QByteArray> { hidRead(emptyFrame()) }
                                   << QList<QByteArray> { emptyFrame() } << QByteArray();
    QTest::newRow("short read, header incomplete")
        << QList<QByteArray> { shortRead(QByteArray::fromHex("0102aa5504")) } << QList<QByteArray> {}
        << QByteArray::fromHex("0102aa5504");
    QTest::newRow("only noise") << QList<QByteArray> { hidRead(QByteArray(63, 0x42)) } << QList<QByteArray> {}
                                << QByteArray();
    QTest::newRow("empty and negative reads")
        << QList<QByteArray> { QByteArray(), QByteArray(1, 0x3F), shortRead(ack) }
        << QList<QByteArray> { ack } << QByteArray();
}

void TestReassembly::frames()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QList<QByteArray>, expected);
    QFETCH(QByteArray, rest);

    QZKBaseReceiveThread receiver;
    Collector got(receiver);
    for (const QByteArray& read : reads)
        feed(receiver, read);

    QCOMPARE(int(got.frames.size()), int(expected.size()));
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(got.frameAt(i).toHex(' '), expected.at(i).toHex(' '));
        QCOMPARE(got.frames.at(i).front(), 0xAA);
    }
    QCOMPARE(buffer(receiver).toHex(' '), rest.toHex(' '));
    QCOMPARE(receiver.scanIndex(), 0);
}

void TestReassembly::splitFrameWaitsAtIndexZero()
{
    QZKBaseReceiveThread receiver;
    Collector got(receiver);
    feed(receiver, hidRead(QByteArray::fromHex("0000") + versionAnswer.left(61)));
    QCOMPARE(int(got.frames.size()), 0);
    // Not yet complete: the buffer is kept whole and rescanned from its start next time.
    QCOMPARE(buffer(receiver).mid(2, 61), versionAnswer.left(61));
    feed(receiver, hidRead(versionAnswer.mid(61)));
    QCOMPARE(int(got.frames.size()), 1);
    QCOMPARE(got.frameAt(0), versionAnswer);
    QVERIFY(buffer(receiver).isEmpty());
}

void TestReassembly::mergedFramesInOneCall()
{
    QZKBaseReceiveThread receiver;
    Collector got(receiver);
    const QByteArray second = frameBytes(0xE5, QByteArray(1, 2));
    feed(receiver, hidRead(ack + second + ack));
    QCOMPARE(int(got.frames.size()), 3);
    QCOMPARE(got.frameAt(0), ack);
    QCOMPARE(got.frameAt(1), second);
    QCOMPARE(got.frameAt(2), ack);
    // The first vector carries what followed the frame in the buffer too.
    QVERIFY(got.frames.at(0).size() >= std::size_t(ack.size() + second.size()));
}

void TestReassembly::loneHeaderByteAfterStrayBytes()
{
    QZKBaseReceiveThread receiver;
    Collector got(receiver);
    feed(receiver, shortRead(QByteArray::fromHex("010203") + ack.left(1)));
    QCOMPARE(buffer(receiver), ack.left(1));
    QCOMPARE(int(got.frames.size()), 0);
    feed(receiver, hidRead(ack.mid(1)));
    QCOMPARE(int(got.frames.size()), 1);
    QCOMPARE(got.frameAt(0), ack);
}

void TestReassembly::corruptedLengthHoldsUntilEnoughBytes()
{
    QZKBaseReceiveThread receiver;
    Collector got(receiver);
    // Announces 0x0100 body bytes: 262 bytes must arrive before the checksum can be tested.
    QByteArray stream = QByteArray::fromHex("aa550001") + ack + flags;
    while (stream.size() < 262)
        stream += ack;
    stream += flags;
    int reads = 0;
    for (int i = 0; i < stream.size(); i += 63, ++reads) {
        feed(receiver, hidRead(stream.mid(i, 63)));
        if (i + 63 < 262)
            QCOMPARE(int(got.frames.size()), 0);
    }
    QVERIFY(reads >= 5);
    // Every frame after the bad header comes through, in order.
    QVERIFY(got.frames.size() >= 4);
    QCOMPARE(got.frameAt(0), ack);
    QCOMPARE(got.frameAt(1), flags);
    QCOMPARE(got.frameAt(int(got.frames.size()) - 1), flags);
    QVERIFY(buffer(receiver).isEmpty());
}

void TestReassembly::everyFlippedBitIsRefused()
{
    const QByteArray good = frameBytes(0xE7, QByteArray::fromHex("0102030405"));
    for (int byte = 2; byte < good.size(); ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            QByteArray bad = good;
            bad[byte] = char(bad[byte] ^ (1 << bit));
            QZKBaseReceiveThread receiver;
            Collector got(receiver);
            // Enough trailing bytes that a length made larger by the flip is still complete.
            feed(receiver, shortRead(bad + QByteArray(40, 0x00)));
            const bool accepted = std::any_of(got.frames.begin(), got.frames.end(), [&](const Bytes& f) {
                return f.size() >= std::size_t(good.size())
                    && std::equal(good.begin(), good.end(), f.begin(),
                        [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
            });
            QVERIFY2(
                got.frames.empty() && !accepted, qPrintable(QString("byte %1 bit %2").arg(byte).arg(bit)));
        }
    }
}

void TestReassembly::bulkReadDropsLastByte()
{
    // A bulk read longer than 64 bytes loses its first and its last byte.
    QZKBaseReceiveThread receiver;
    Collector got(receiver);
    QByteArray read(512, 0x00);
    const QByteArray f = frameBytes(0xE7, QByteArray(100, 'x'));
    read.replace(511 - f.size(), f.size(), f); // ends at index 510
    feed(receiver, read);
    QCOMPARE(int(got.frames.size()), 1);
    QCOMPARE(got.frameAt(0), f);

    QZKBaseReceiveThread cut;
    Collector none(cut);
    QByteArray last(512, 0x00);
    last.replace(512 - f.size(), f.size(), f); // its final byte is index 511
    feed(cut, last);
    QCOMPARE(int(none.frames.size()), 0);
    QVERIFY(buffer(cut).endsWith(f.left(f.size() - 1)));
}

void TestReassembly::oneByteReadAppendsNothing()
{
    QZKBaseReceiveThread receiver;
    Collector got(receiver);
    feed(receiver, shortRead(flags.left(10)));
    const QByteArray before = buffer(receiver);
    feed(receiver, QByteArray(1, char(0xAA)));
    QCOMPARE(buffer(receiver), before);
    feed(receiver, hidRead(flags.mid(10)));
    QCOMPARE(int(got.frames.size()), 1);
    QCOMPARE(got.frameAt(0), flags);
}

QTEST_GUILESS_MAIN(TestReassembly)
#include "tst_reassembly.moc"
