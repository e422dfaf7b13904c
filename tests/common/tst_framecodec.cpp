// The frame codec against frames written out by hand: what it writes, and what
// it makes of good, cut, corrupted and foreign bytes. The payload view must
// never reach past the body that the length field announces.
#include "common/framecodec.h"
#include "testframes.h"

#include <QtTest>

using testframes::Bytes;
using testframes::frameBytes;
using testframes::withChecksum;
using Status = FrameCodec::Status;

// QTest::addColumn and QFETCH pass values through QVariant, so the enum has to be known to the
// meta-type system before it can be a column.
Q_DECLARE_METATYPE(Status)

namespace {

// The pointer looks into the array's own storage and is valid only while that array lives
// unchanged; constData() avoids a detaching copy.
const unsigned char* bytesOf(const QByteArray& b)
{
    return reinterpret_cast<const unsigned char*>(b.constData());
}

// Works on its own copy, so one good frame can serve several corrupted rows.
QByteArray flipped(QByteArray b, int index)
{
    b[index] = char(b[index] ^ 0x01);
    return b;
}

} // namespace

class TestFrameCodec : public QObject {
    Q_OBJECT

private slots:
    void write_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArray>("expected"); // empty: the same as the hand-written frame
        QTest::newRow("version request") << 0x00 << QByteArray() << QByteArray::fromHex("aa55010000c8cf");
        QTest::newRow("delete slot 1") << 0xE4 << QByteArray::fromHex("01") << QByteArray();
        QTest::newRow("payload holds AA 55") << 0xE7 << QByteArray::fromHex("aa55aa5504") << QByteArray();
        QTest::newRow("IR data packet, body 516") << 0xE2 << QByteArray(515, char(0x5A)) << QByteArray();
        QTest::newRow("body of 300 bytes: length high byte")
            << 0xA2 << QByteArray(299, char(0xFF)) << QByteArray();
    }

    void write()
    {
        QFETCH(int, command);
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, expected);
        if (expected.isEmpty())
            expected = frameBytes(static_cast<unsigned char>(command), payload);
        const int size = FrameCodec::frameSize(int(payload.size()));
        QCOMPARE(size, expected.size());

        // Whole, and begun in place then sealed, as the workers build their packets.
        QByteArray out(size + 3, char(0x77));
        QCOMPARE(FrameCodec::write(reinterpret_cast<unsigned char*>(out.data()), std::size_t(size),
                     static_cast<unsigned char>(command), bytesOf(payload), int(payload.size())),
            size);
        QCOMPARE(out.left(size), expected);
        QCOMPARE(out.mid(size), QByteArray(3, char(0x77)));

        QByteArray built(size, char(0));
        auto* b = reinterpret_cast<unsigned char*>(built.data());
        QVERIFY(FrameCodec::begin(
            b, std::size_t(size), static_cast<unsigned char>(command), int(payload.size())));
        std::copy(payload.begin(), payload.end(), built.begin() + FrameCodec::PayloadOffset);
        QCOMPARE(FrameCodec::seal(b), size);
        QCOMPARE(built, expected);

        // One byte too little room: nothing is written.
        QByteArray tight(size, char(0x77));
        auto* t = reinterpret_cast<unsigned char*>(tight.data());
        QCOMPARE(FrameCodec::write(t, std::size_t(size - 1), static_cast<unsigned char>(command),
                     bytesOf(payload), int(payload.size())),
            0);
        QVERIFY(!FrameCodec::begin(
            t, std::size_t(size - 1), static_cast<unsigned char>(command), int(payload.size())));
        QCOMPARE(tight, QByteArray(size, char(0x77)));
    }

    void bodyLengthLimit()
    {
        // The length field holds at most 65535: command plus 65534 payload bytes.
        std::vector<unsigned char> big(FrameCodec::frameSize(65535));
        // The buffer has room even for this payload, so the refusal can only come from the length
        // limit: 65535 plus the command would be 65536, which two bytes cannot hold.
        QVERIFY(!FrameCodec::begin(big.data(), big.size(), 0xE2, 65535));
        QVERIFY(FrameCodec::begin(big.data(), big.size(), 0xE2, 65534));
        QCOMPARE(int(big[2]), 0xFF);
        QCOMPARE(int(big[3]), 0xFF);
        QVERIFY(!FrameCodec::begin(big.data(), big.size(), 0xE2, -1));
    }

    void read_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Status>("status");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("command");
        QTest::addColumn<QByteArray>("payload");

        const QByteArray ack = frameBytes(0xE3, QByteArray::fromHex("0105"));
        const QByteArray version = frameBytes(0x01, QByteArray(55, 'v'));
        const QByteArray none;
        QTest::newRow("version request")
            << QByteArray::fromHex("aa55010000c8cf") << Status::Ok << 7 << 0x00 << none;
        QTest::newRow("acknowledgement") << ack << Status::Ok << 9 << 0xE3 << QByteArray::fromHex("0105");
        QTest::newRow("bytes after the frame are not payload")
            << ack + QByteArray::fromHex("aa5507") + QByteArray(50, 'z') << Status::Ok << 9 << 0xE3
            << QByteArray::fromHex("0105");
        // A start reply with no status: what follows it (its checksum, padding)
        // must not show through as a status byte.
        QTest::newRow("no payload, padding behind")
            << frameBytes(0xA1, none) + QByteArray(56, char(1)) << Status::Ok << 7 << 0xA1 << none;
        QTest::newRow("version answer") << version << Status::Ok << 62 << 0x01 << QByteArray(55, 'v');
        QTest::newRow("zero-length body")
            << withChecksum(QByteArray::fromHex("aa550000")) << Status::Ok << 6 << 0 << none;
        QTest::newRow("body holds AA 55") << frameBytes(0xE7, QByteArray::fromHex("aa55aa5504")) << Status::Ok
                                          << 12 << 0xE7 << QByteArray::fromHex("aa55aa5504");

        QTest::newRow("nothing") << none << Status::Incomplete << 0 << 0 << none;
        QTest::newRow("lone AA") << QByteArray::fromHex("aa") << Status::Incomplete << 0 << 0 << none;
        QTest::newRow("header only") << QByteArray::fromHex("aa55") << Status::Incomplete << 0 << 0 << none;
        QTest::newRow("half a length field")
            << QByteArray::fromHex("aa5503") << Status::Incomplete << 0 << 0 << none;
        QTest::newRow("length past the end") << ack.left(6) << Status::Incomplete << 9 << 0 << none;
        QTest::newRow("checksum cut") << ack.left(8) << Status::Incomplete << 9 << 0 << none;
        QTest::newRow("largest length, few bytes") << QByteArray::fromHex("aa55ffffe2") + QByteArray(100, 0)
                                                   << Status::Incomplete << 65541 << 0 << none;

        QTest::newRow("bad checksum, low byte") << flipped(ack, 8) << Status::BadChecksum << 9 << 0 << none;
        QTest::newRow("bad checksum, high byte") << flipped(ack, 7) << Status::BadChecksum << 9 << 0 << none;
        QTest::newRow("bit changed in the payload")
            << flipped(version, 40) << Status::BadChecksum << 62 << 0 << none;
        QTest::newRow("bit changed in the command")
            << flipped(ack, 4) << Status::BadChecksum << 9 << 0 << none;

        QTest::newRow("no header") << ack.mid(1) << Status::NoHeader << 0 << 0 << none;
        QTest::newRow("AA without 55")
            << QByteArray::fromHex("aa54") + ack.mid(2) << Status::NoHeader << 0 << 0 << none;
        QTest::newRow("55 AA") << QByteArray::fromHex("55aa0100") << Status::NoHeader << 0 << 0 << none;
    }

    void read()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(Status, status);
        QFETCH(int, size);
        QFETCH(int, command);
        QFETCH(QByteArray, payload);

        const FrameCodec::Frame f = FrameCodec::read(bytesOf(bytes), std::size_t(bytes.size()));
        QCOMPARE(f.status, status);
        QCOMPARE(f.size, size);
        // For any other status even holds(0) is false, so a caller that asks holds() first cannot
        // take bytes from a rejected frame.
        if (status != Status::Ok) {
            QVERIFY(!f.hasCommand());
            QVERIFY(!f.holds(0));
            return;
        }
        QCOMPARE(f.bodyLength, size - FrameCodec::Overhead);
        QCOMPARE(f.hasCommand(), f.bodyLength >= 1);
        QCOMPARE(int(f.command), command);
        QCOMPARE(f.payloadLength, int(payload.size()));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(f.payload), f.payloadLength), payload);
        if (f.hasCommand()) {
            // Checks both sides of the boundary: the acknowledgement holds 2 bytes but not 3, even
            // though checksum bytes follow.
            QVERIFY(f.holds(int(payload.size())));
            QVERIFY(!f.holds(int(payload.size()) + 1));
            // The view lies inside the frame.
            QVERIFY(f.payload >= bytesOf(bytes) && f.payload + f.payloadLength <= bytesOf(bytes) + size);
        }
    }

    // Frames handed on by the receive thread had their checksum checked on
    // arrival: only header and body have to be there, and nothing past the
    // body counts.
    void readReceived_data()
    {
        QTest::addColumn<Bytes>("bytes");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("payloadLength");

        Bytes ack { 0xAA, 0x55, 0x03, 0x00, 0xE3, 0x01, 0x05 };
        QTest::newRow("body without checksum bytes") << ack << true << 2;
        Bytes trailing = ack;
        trailing.insert(trailing.end(), 60, 0x01);
        QTest::newRow("trailing bytes") << trailing << true << 2;
        QTest::newRow("body cut") << Bytes(ack.begin(), ack.end() - 1) << false << 0;
        // The length field is zero, so the two 01 bytes behind it must not be taken for a command
        // or a payload.
        QTest::newRow("no command") << Bytes { 0xAA, 0x55, 0x00, 0x00, 0x01, 0x01 } << true << 0;
        QTest::newRow("other header") << Bytes { 0xAB, 0x55, 0x03, 0x00, 0xE3, 0x01, 0x05 } << false << 0;
        // The length announces one body byte and none is there, so the frame is refused.
        QTest::newRow("four bytes") << Bytes { 0xAA, 0x55, 0x01, 0x00 } << false << 0;
        QTest::newRow("empty") << Bytes() << false << 0;
    }

    void readReceived()
    {
        QFETCH(Bytes, bytes);
        QFETCH(bool, ok);
        QFETCH(int, payloadLength);
        const FrameCodec::Frame f = FrameCodec::readReceived(bytes);
        QCOMPARE(f.ok(), ok);
        QCOMPARE(f.payloadLength, payloadLength);
        // Runs for refused frames too: their payload length is 0, and holds(1) must then be false.
        QCOMPARE(f.holds(payloadLength + 1), false);
    }
};

QTEST_APPLESS_MAIN(TestFrameCodec)
#include "tst_framecodec.moc"
