// Frame checksum: the published CRC-16/GSM check values and the frames the
// program builds with it.
#include "common/crc16.h"

#include <QtTest>

#include <vector>

// Pins the checksum routine from three sides: known results for whole byte ranges, single entries
// of its lookup table, and the place and byte order of the checksum in a finished frame. Qt Test
// runs checkValues once per row of checkValues_data; the other slots stand alone and share no
// state.
class TestCrc16 : public QObject {
    Q_OBJECT
private slots:
    void checkValues_data();
    void checkValues();
    void tableIsMsbFirstPolynomial();
    void versionRequestFrame();
    void largestFrameLength();
};

void TestCrc16::checkValues_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("expected");

    QTest::newRow("digits 1-9") << QByteArray("123456789") << 9 << 0xCE3C;
    QTest::newRow("abc") << QByteArray("abc") << 3 << 0x6229;
    // CRC-16/GSM inverts its result at the end, so a range without bytes yields 0xFFFF, not 0. A
    // negative length has to behave the same way.
    QTest::newRow("no bytes") << QByteArray("abc") << 0 << 0xFFFF;
    QTest::newRow("negative length") << QByteArray("abc") << -5 << 0xFFFF;
    QTest::newRow("version request body") << QByteArray::fromHex("010000") << 3 << 0xC8CF;
}

void TestCrc16::checkValues()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, length);
    QFETCH(int, expected);
    auto* data = reinterpret_cast<unsigned char*>(bytes.data());
    QCOMPARE(CRC16::Crc16Check(data, length) & 0xFFFF, expected);
}

void TestCrc16::tableIsMsbFirstPolynomial()
{
    QCOMPARE(CRC16::ccitt_table[0], 0x0000);
    QCOMPARE(CRC16::ccitt_table[1], 0x1021);
    QCOMPARE(CRC16::ccitt_table[2], 0x2042);
    // An LSB-first table would hold 0x8408 here, so this entry tells the two bit orders apart.
    QCOMPARE(CRC16::ccitt_table[128], 0x9188);
    QCOMPARE(CRC16::ccitt_table[255], 0x1EF0);
}

void TestCrc16::versionRequestFrame()
{
    unsigned char frame[7] = { 0xAA, 0x55, 0x01, 0x00, 0x00, 0x00, 0x00 };
    // The sum starts at the length field and leaves out AA 55. It is stored high byte first,
    // unlike the length: 0xC8CF becomes C8 CF.
    const int crc = CRC16::Crc16Check(frame + 2, 3);
    frame[5] = static_cast<unsigned char>(crc >> 8);
    frame[6] = static_cast<unsigned char>(crc & 0xFF);
    QCOMPARE(QByteArray(reinterpret_cast<char*>(frame), 7).toHex(' '), QByteArray("aa 55 01 00 00 c8 cf"));
}

void TestCrc16::largestFrameLength()
{
    // A 516-byte body: length bytes 04 02; one flipped bit anywhere in the covered range changes the
    // checksum.
    std::vector<unsigned char> covered(2 + 516, 0x5A);
    covered[0] = 0x04;
    covered[1] = 0x02;
    const int good = CRC16::Crc16Check(covered.data(), int(covered.size()));
    // Steps of 37 sample 14 positions, 0 to 481; the second XOR restores the byte before the next
    // flip.
    for (std::size_t i = 0; i < covered.size(); i += 37) {
        for (int bit = 0; bit < 8; ++bit) {
            covered[i] ^= static_cast<unsigned char>(1 << bit);
            QVERIFY2(CRC16::Crc16Check(covered.data(), int(covered.size())) != good,
                qPrintable(QString("byte %1 bit %2").arg(i).arg(bit)));
            covered[i] ^= static_cast<unsigned char>(1 << bit);
        }
    }
}

QTEST_APPLESS_MAIN(TestCrc16)
#include "tst_crc16.moc"
