// The pedal on its own: frames in, transfers out, kept state and the host
// faults it reports.
#include "pedalcore.h"
#include "wireframe.h"

#include <QtTest>

#include <cstdio>
#include <random>

using vpedal::Clock;
using vpedal::PedalConfig;
using vpedal::PedalCore;
using vpedal::PedalState;
using Bytes = std::vector<uint8_t>;

// Lets QTest carry Bytes, and through it std::vector<Bytes>, as data columns for addColumn and
// QFETCH.
Q_DECLARE_METATYPE(Bytes)

namespace {

// Layout as receive() reads it: AA 55, a two-byte body length with the low byte first, the
// command, the payload, then the CRC with the high byte first. The length counts the command too,
// so an empty payload gives length 1 and a frame of 7 bytes.
Bytes frame(uint8_t cmd, const Bytes& payload)
{
    return wireframe::frame(cmd, payload);
}

// The host's side of the link: cuts frames into counted 64-byte transfers and
// reassembles what the pedal sends back.
struct Host {
    explicit Host(const PedalConfig& config = PedalConfig(), const PedalState& state = PedalState::factory())
        : core(config, state)
    {
    }

    // Returns the last event other than None, so an event raised by an early transfer of a long
    // frame is not hidden by the quiet ones after it. The source number stands for the writing
    // thread; interleavedThreadsAreAViolation uses a second one.
    PedalCore::Event send(const Bytes& f, uint64_t source = 1)
    {
        PedalCore::Event last = PedalCore::Event::None;
        // A transfer has 63 bytes of room after its count byte. A 522-byte upload packet therefore
        // goes out as eight full transfers and one that counts 18.
        for (size_t pos = 0; pos < f.size(); pos += 63) {
            // Cleared on each turn, so a short last piece is padded with zeros and not with bytes
            // of the piece before it.
            uint8_t packet[64] = {};
            size_t n = std::min<size_t>(63, f.size() - pos);
            packet[0] = uint8_t(n);
            std::copy(f.begin() + long(pos), f.begin() + long(pos + n), packet + 1);
            // The transfer is 64 bytes long whatever the count byte says; the pedal treats a
            // shorter one as a fault.
            PedalCore::Event e = core.hostOut(packet, 64, source, now);
            if (e != PedalCore::Event::None)
                last = e;
        }
        return last;
    }

    // Every frame the pedal has ready at now + ms; stray bytes are skipped the way
    // the host resynchronises (a header, then length and checksum decide).
    std::vector<Bytes> receive(int ms = 0)
    {
        uint8_t packet[64];
        // The time asked for is an offset from the fixed member now, so calls don't add up:
        // receive(10) followed by receive(60) looks at 10 ms and then at 60 ms after the same
        // instant.
        while (core.takeIn(now + std::chrono::milliseconds(ms), packet)) {
            ++transfers;
            // A bad count is noted for the test to check, while the insert below is capped at 63
            // so that it can't read past the packet.
            if (packet[0] < 1 || packet[0] > 63)
                badCounts++;
            stream.insert(stream.end(), packet + 1, packet + 1 + std::min<int>(packet[0], 63));
        }
        std::vector<Bytes> out;
        size_t i = 0;
        // Six bytes are the header, length and CRC around the body. With fewer left, the length
        // field might not be there to read.
        while (i + 6 <= stream.size()) {
            if (stream[i] != 0xAA || stream[i + 1] != 0x55) {
                ++i;
                continue;
            }
            size_t body = stream[i + 2] | stream[i + 3] << 8;
            // The rest of this frame has not arrived. The loop stops here and the erase below
            // keeps the partial frame for the next call.
            if (i + body + 6 > stream.size())
                break;
            // The checksum covers the two length bytes as well as the body, but not the AA 55
            // header.
            uint16_t crc = PedalCore::crc16(stream.data() + i + 2, body + 2);
            if ((stream[i + 4 + body] << 8 | stream[i + 5 + body]) != crc) {
                // Moves on by one byte and not by the claimed length, because a real frame may
                // begin inside what merely looked like one.
                ++i;
                continue;
            }
            out.emplace_back(stream.begin() + long(i), stream.begin() + long(i + body + 6));
            i += body + 6;
        }
        // Drops what was skipped or returned and keeps the unfinished tail.
        stream.erase(stream.begin(), stream.begin() + long(i));
        return out;
    }

    PedalCore core;
    // Taken once and never advanced, so delays are tested by asking for a later time instead of
    // sleeping.
    Clock::time_point now = Clock::now();
    // Received bytes not yet cut into frames; they survive from one receive() to the next.
    Bytes stream;
    // Counts the transfers of all receive() calls on this host, not just the latest one.
    int transfers = 0;
    int badCounts = 0;
};

// An IR of 2048 samples. The standard fixes the output of mt19937, so a seed gives the same
// samples on each platform.
std::vector<uint32_t> randomIr(unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<uint32_t> s(2048);
    // The upload carries three bytes per sample. A value with any of the top eight bits set could
    // not come back equal.
    for (uint32_t& v : s)
        v = gen() & 0xFFFFFF;
    return s;
}

// The 13 packets of one IR upload: 12 byte planes, then the name.
std::vector<Bytes> uploadPackets(uint8_t slot, const std::vector<uint32_t>& samples, const std::string& name)
{
    std::vector<Bytes> out;
    for (int g = 0; g < 4; ++g)
        for (int p = 0; p < 3; ++p) {
            // Four groups of 512 samples, each sent as three planes: group 2, plane 1 is packet 7.
            Bytes payload { slot, uint8_t(3 * g + p) };
            // Plane 0 takes the highest byte. A sample of 0x123456 puts 0x12, 0x34 and 0x56 at the
            // same offset of three successive packets.
            for (int m = 0; m < 512; ++m)
                payload.push_back(uint8_t(samples[512 * g + m] >> (16 - 8 * p)));
            // The closing byte has to be zero; hostFaultsAreViolations sets it to 1 and expects a
            // fault.
            payload.push_back(0);
            out.push_back(frame(0xE2, payload));
        }
    // The braces make two bytes, the slot and packet number 12, not twelve copies of the slot.
    Bytes payload { slot, 12 };
    // The name field is 50 bytes, filled up with zeros. A longer name is cut at 50 and then has no
    // terminator.
    for (int i = 0; i < 50; ++i)
        payload.push_back(i < int(name.size()) ? uint8_t(name[i]) : 0);
    out.push_back(frame(0xE2, payload));
    return out;
}

// Reads a fixed-size text field, stopping at the first NUL or at the field's end. The frame must
// reach from + size when there is no NUL, as nothing here checks its length.
std::string text(const Bytes& b, size_t from, size_t size)
{
    std::string s;
    for (size_t i = from; i < from + size && b[i]; ++i)
        s.push_back(char(b[i]));
    return s;
}

} // namespace

// Tests that need a pedal build their own Host, so no queue, state or violation carries over from
// one test or data row to the next.
class TestPedalCore : public QObject {
    Q_OBJECT

private slots:
    void checksum_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("crc");
        QTest::newRow("check value") << QByteArray("123456789") << 0xCE3C;
        QTest::newRow("abc") << QByteArray("abc") << 0x6229;
        // With no input the result is the register's starting value, which also shows that nothing
        // is XORed in at the end.
        QTest::newRow("empty") << QByteArray() << 0xFFFF;
        // The size is given because the bytes contain NULs; without it QByteArray would stop after
        // the first byte. These are the length and command of an empty version request, so its
        // frame ends in C8 CF.
        QTest::newRow("version request") << QByteArray("\x01\x00\x00", 3) << 0xC8CF;
    }

    void checksum()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, crc);
        QCOMPARE(
            int(PedalCore::crc16(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()))),
            crc);
    }

    // A blank product or mode text is accepted by set() and leaves the default in place: LP07 and
    // the letter of the mode.
    void versionAnswer_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("modeText");
        QTest::addColumn<QString>("expectedProduct");
        QTest::addColumn<QByteArray>("expectedMode");
        QTest::newRow("A") << "A"
                           << ""
                           << ""
                           << "LP07" << QByteArray("A\0", 2);
        QTest::newRow("B") << "B"
                           << ""
                           << ""
                           << "LP07" << QByteArray("B\0", 2);
        QTest::newRow("other product") << "A"
                                       << "LP08"
                                       << ""
                                       << "LP08" << QByteArray("A\0", 2);
        QTest::newRow("mode C") << "A"
                                << ""
                                << "C"
                                << "LP07" << QByteArray("C\0", 2);
        // Two characters fill the whole mode field, so the answer has to go out without a NUL
        // behind them.
        QTest::newRow("A without NUL") << "A"
                                       << ""
                                       << "AX"
                                       << "LP07" << QByteArray("AX", 2);
    }

    void versionAnswer()
    {
        QFETCH(QString, mode);
        QFETCH(QString, product);
        QFETCH(QString, modeText);
        QFETCH(QString, expectedProduct);
        QFETCH(QByteArray, expectedMode);
        PedalConfig config;
        QVERIFY(config.set("MODE", mode.toStdString(), nullptr));
        QVERIFY(config.set("PRODUCT", product.toStdString(), nullptr));
        QVERIFY(config.set("MODE_TEXT", modeText.toStdString(), nullptr));
        Host host(config);
        host.send(frame(0x00, {}));
        std::vector<Bytes> frames = host.receive();
        QCOMPARE(frames.size(), size_t(1));
        const Bytes& f = frames[0];
        // The body of 56 and the 6 bytes around it make 62, which still fits the 63 bytes of one
        // transfer.
        QCOMPARE(f.size(), size_t(62)); // L = 56
        QCOMPARE(int(f[4]), 0x01);
        QCOMPARE(QString::fromStdString(text(f, 5, 32)), expectedProduct);
        // The mode field is the last two bytes before the CRC at offset 60. They are compared raw
        // because text() stops at a NUL and so could not show whether the second byte is there.
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(&f[58]), 2), expectedMode);
        // One transfer: the host takes the answer from the first transfer it reads.
        QCOMPARE(host.transfers, 1);
        QVERIFY(host.core.violations().empty());
    }

    // One request brings two answers: the flags are ready at once, the names only at a later time.
    // The first receive() must find the flags alone.
    void statusRequestSendsFlagsThenNames()
    {
        Host host;
        host.send(frame(0xEC, { 0x01 }));
        std::vector<Bytes> now = host.receive();
        QCOMPARE(now.size(), size_t(1));
        QCOMPARE(int(now[0][4]), 0xE6);
        // Eleven flags, one per position, with the 7 bytes that frame any payload.
        QCOMPARE(now[0].size(), size_t(11 + 7));
        std::vector<Bytes> later = host.receive(10);
        QCOMPARE(later.size(), size_t(1));
        const Bytes& names = later[0];
        QCOMPARE(int(names[4]), 0xE7);
        // Eleven names of 50 bytes each. Name n starts at 5 + 50 * n, so the last one, number 10,
        // starts at 505.
        QCOMPARE(names.size(), size_t(550 + 7));
        // The trailing space belongs to the name and must not be trimmed.
        QCOMPARE(text(names, 5, 50), std::string("65DLX 1x12 "));
        QCOMPARE(text(names, 5 + 10 * 50, 50), std::string("B.svt 8x10"));
        // 557 bytes: eight full transfers and one of 53.
        QCOMPARE(host.transfers, 1 + 9);
        QCOMPARE(host.badCounts, 0);
        QVERIFY(host.core.violations().empty());
    }

    // Sends the 13 packets one at a time and reads the ack after each, as it must name the same
    // slot and packet number. The same position is then deleted to see the upload undone.
    void uploadIsRebuiltAndKept()
    {
        Host host;
        std::vector<uint32_t> samples = randomIr(7);
        int changes = 0;
        // Counts how often the pedal hands its state out to be kept.
        host.core.setStateSink([&](const PedalState&) { ++changes; });
        std::vector<Bytes> packets = uploadPackets(1, samples, "clean.ir");
        for (size_t i = 0; i < packets.size(); ++i) {
            host.send(packets[i]);
            std::vector<Bytes> acks = host.receive();
            QCOMPARE(acks.size(), size_t(1));
            QCOMPARE(int(acks[0][4]), 0xE3);
            QCOMPARE(int(acks[0][5]), 1);
            QCOMPARE(int(acks[0][6]), int(i));
        }
        // One change for the whole upload: the packets before the last don't report a half-built
        // IR.
        QCOMPARE(changes, 1);
        const PedalState& s = host.core.state();
        QCOMPARE(s.irs.count(1), size_t(1));
        QVERIFY(s.irs.at(1).samples == samples);
        QCOMPARE(s.irs.at(1).name, std::string("clean.ir"));
        QCOMPARE(s.name(1), std::string("clean.ir"));
        // The flag tells an uploaded position from one that holds its factory entry; the delete
        // below clears it again.
        QCOMPARE(int(s.flags[1]), 1);

        host.send(frame(0xE4, { 1 }));
        std::vector<Bytes> done = host.receive();
        QCOMPARE(done.size(), size_t(1));
        QCOMPARE(int(done[0][4]), 0xE5);
        QCOMPARE(int(done[0][5]), 1);
        // Deleting brings the factory name back instead of leaving the position blank, and removes
        // the stored samples with it.
        QCOMPARE(host.core.state().name(1), std::string("A15 1x12"));
        QCOMPARE(int(host.core.state().flags[1]), 0);
        QCOMPARE(host.core.state().irs.count(1), size_t(0));
        QVERIFY(host.core.violations().empty());
    }

    // The helper cuts the 60 characters to 50, which fills the field to its last byte. The pedal
    // has to stop at the field's end, as there is no NUL to stop at.
    void fiftyByteNameHasNoTerminator()
    {
        Host host;
        std::string name(60, 'n');
        // The acks are left unread on purpose of the test's scope: the upload completes whether or
        // not the host collects them.
        for (const Bytes& p : uploadPackets(0, randomIr(1), name))
            host.send(p);
        QCOMPARE(host.core.state().name(0), std::string(50, 'n'));
        QVERIFY(host.core.violations().empty());
    }

    // Each row lists raw transfers and how many frames the pedal still answers with. A violation
    // does not by itself mean silence: two rows expect an answer as well.
    void hostFaultsAreViolations_data()
    {
        QTest::addColumn<std::vector<Bytes>>("transfers");
        QTest::addColumn<int>("answers");
        Bytes version = frame(0x00, {});
        // The count is passed separately from the bytes so that a row can make the two disagree.
        auto packet = [](const Bytes& f, int count) {
            Bytes p(64, 0);
            p[0] = uint8_t(count);
            std::copy(f.begin(), f.begin() + std::min<long>(long(f.size()), 63), p.begin() + 1);
            return p;
        };
        Bytes badCrc = version;
        // Flips one bit of the checksum's low byte and leaves the rest of the frame valid.
        badCrc.back() ^= 1;
        QTest::newRow("bad checksum") << std::vector<Bytes> { packet(badCrc, 7) } << 0;
        QTest::newRow("count 0") << std::vector<Bytes> { packet(version, 0) } << 0;
        QTest::newRow("count 64") << std::vector<Bytes> { packet(version, 64) } << 0;
        // Count and frame are both right here; the transfer's own length of 32 is the one thing
        // wrong.
        Bytes shortTransfer = packet(version, 7);
        shortTransfer.resize(32);
        QTest::newRow("32-byte transfer") << std::vector<Bytes> { shortTransfer } << 0;
        QTest::newRow("not a frame") << std::vector<Bytes> { packet(Bytes { 0x12, 0x34, 0x56 }, 3) } << 0;
        QTest::newRow("body length 0")
            << std::vector<Bytes> { packet(Bytes { 0xAA, 0x55, 0, 0, 0xFF, 0xFF }, 6) } << 0;
        // Two extra bytes make the count 9. The complete frame in front of them is still answered.
        Bytes trailing = version;
        trailing.insert(trailing.end(), { 1, 2 });
        QTest::newRow("bytes after the frame") << std::vector<Bytes> { packet(trailing, 9) } << 1;
        // This frame has a valid checksum, so it is the command that gets refused.
        QTest::newRow("unknown command") << std::vector<Bytes> { packet(frame(0x42, {}), 7) } << 0;
        QTest::newRow("status request payload") << std::vector<Bytes> { packet(frame(0xEC, { 2 }), 8) } << 0;
        // Positions run from 0 to 10, so 11 is the first one out of range.
        QTest::newRow("delete position 11") << std::vector<Bytes> { packet(frame(0xE4, { 11 }), 8) } << 0;
        // The name packet, number 12, arrives with none of the data packets before it. At 59 bytes
        // it fits one transfer, and it is answered despite the fault.
        Bytes nameOnly = uploadPackets(0, randomIr(2), "x").back();
        QTest::newRow("upload out of order") << std::vector<Bytes> { packet(nameOnly, 59) } << 1;
        Bytes data = uploadPackets(0, randomIr(2), "x").front();
        // The payload starts at offset 5 and its closing zero is byte 514 of it, offset 519 of the
        // frame.
        data[5 + 514] = 1;
        // The checksum is made right again, so that the changed byte is what the pedal objects to.
        // It covers 2 length bytes and a body of 516, which puts the CRC at offsets 520 and 521.
        uint16_t crc = PedalCore::crc16(data.data() + 2, 518);
        data[520] = uint8_t(crc >> 8);
        data[521] = uint8_t(crc);
        std::vector<Bytes> cut;
        // Each call passes everything from pos on; packet() copies at most 63 bytes of it.
        for (size_t pos = 0; pos < data.size(); pos += 63)
            cut.push_back(packet(
                Bytes(data.begin() + long(pos), data.end()), int(std::min<size_t>(63, data.size() - pos))));
        QTest::newRow("data packet with non-zero last byte") << cut << 0;
    }

    // Calls hostOut directly, because Host::send would put correct counts and lengths on the
    // transfers.
    void hostFaultsAreViolations()
    {
        QFETCH(std::vector<Bytes>, transfers);
        QFETCH(int, answers);
        Host host;
        for (const Bytes& t : transfers)
            host.core.hostOut(t.data(), int(t.size()), 1, host.now);
        QVERIFY(!host.core.violations().empty());
        // Looks 100 ms ahead so that an answer which is merely delayed would be counted too.
        QCOMPARE(int(host.receive(100).size()), answers);
    }

    // Writer 1 sends the first 63 bytes of a 522-byte frame, then writer 2 sends a whole frame
    // before writer 1 has finished.
    void interleavedThreadsAreAViolation()
    {
        Host host;
        Bytes big = uploadPackets(0, randomIr(3), "x").front();
        uint8_t first[64] = { 63 };
        std::copy(big.begin(), big.begin() + 63, first + 1);
        host.core.hostOut(first, 64, 1, host.now);
        // An unfinished frame is no fault yet; it becomes one when the other source cuts in.
        QVERIFY(host.core.violations().empty());
        host.send(frame(0x00, {}), 2);
        QCOMPARE(host.core.violations().size(), size_t(1));
        // The whole frame of the second writer is still answered.
        QCOMPARE(host.receive().size(), size_t(1));
    }

    // Four packets are sent, and answers are counted at 10 ms and again at 60 ms after the same
    // instant. Acks are numbered from 0: with "2:50", acks 0 and 1 come at once, while 2 and 3
    // come after the 50 ms.
    void ackFaults_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("readyAtOnce");
        QTest::addColumn<int>("readyLater");
        QTest::newRow("drop 2") << "DROP_ACK"
                                << "2" << 3 << 0;
        QTest::newRow("delay 2") << "DELAY_ACK"
                                 << "2:50" << 2 << 2;
    }

    void ackFaults()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(int, readyAtOnce);
        QFETCH(int, readyLater);
        PedalConfig config;
        QVERIFY(config.set(name.toStdString(), value.toStdString(), nullptr));
        Host host(config);
        std::vector<Bytes> packets = uploadPackets(0, randomIr(4), "x");
        for (int i = 0; i < 4; ++i)
            host.send(packets[size_t(i)]);
        // Answers keep their order: a delayed ack holds back the ones after it.
        QCOMPARE(int(host.receive(10).size()), readyAtOnce);
        QCOMPARE(int(host.receive(60).size()), readyLater);
        // Faults the pedal was configured to make don't count against the host.
        QVERIFY(host.core.violations().empty());
    }

    // Both requests go out before anything is read, so the two answers queue up and must come back
    // whole and in order.
    void strayBytesAndSplitFrames()
    {
        PedalConfig config;
        config.stray = true;
        config.split = true;
        Host host(config);
        host.send(frame(0xE4, { 2 }));
        host.send(frame(0x00, {}));
        std::vector<Bytes> frames = host.receive();
        QCOMPARE(frames.size(), size_t(2));
        // Equal to the byte, which shows that receive() skipped the stray bytes and joined the
        // split frame correctly.
        QCOMPARE(frames[0], frame(0xE5, { 2 }));
        QCOMPARE(int(frames[1][4]), 0x01);
        // E5 split over two transfers after stray bytes; the version answer whole.
        QCOMPARE(host.transfers, 3);
    }

    // The event comes back from the very transfer that completes the second frame, not from a
    // later call.
    void unplugAfterFrames()
    {
        PedalConfig config;
        config.unplugAfter = 2;
        Host host(config);
        QCOMPARE(host.send(frame(0x00, {})), PedalCore::Event::None);
        QCOMPARE(host.send(frame(0x00, {})), PedalCore::Event::Unplug);
    }

    // A refuse value of -1 matches no packet, since the numbers sent run from 0x0100 to 0x0103.
    // 0x0101 refuses the second of the four.
    void firmwareUpdate_data()
    {
        QTest::addColumn<QString>("handover");
        QTest::addColumn<int>("refuse");
        QTest::addColumn<int>("event");
        QTest::newRow("restart") << "restart" << -1 << int(PedalCore::Event::Restart);
        QTest::newRow("in place") << "inplace" << -1 << int(PedalCore::Event::None);
        QTest::newRow("refused packet") << "restart" << 0x0101 << int(PedalCore::Event::Restart);
    }

    // Walks through an update in the required order: identity, start frame, data packets, end
    // frame. It keeps its own tally of accepted data to compare with the pedal's record.
    void firmwareUpdate()
    {
        QFETCH(QString, handover);
        QFETCH(int, refuse);
        QFETCH(int, event);
        PedalConfig config;
        config.mode = 'B';
        QVERIFY(config.set("HANDOVER", handover.toStdString(), nullptr));
        config.refusePacket = refuse;
        Host host(config);

        // A version request that carries a zero byte is answered just like the empty one in
        // versionAnswer.
        host.send(frame(0x00, { 0x00 }));
        std::vector<Bytes> identity = host.receive();
        QCOMPARE(identity.size(), size_t(1));
        QCOMPARE(int(identity[0][58]), int('B'));

        // The start value is read with its low byte first: 00 08 00 00 is 0x800, as checked at the
        // end.
        host.send(frame(0xA0, { 0x00, 0x08, 0x00, 0x00 }));
        QCOMPARE(host.receive(), (std::vector<Bytes> { frame(0xA1, { 1 }) }));

        // The standard 32-bit FNV-1a starting value; the loop below hashes the accepted bytes the
        // way the pedal should.
        uint32_t fnv = 2166136261u;
        int accepted = 0;
        for (int n = 0x0100; n < 0x0104; ++n) {
            // The packet number goes high byte first, unlike the start value.
            Bytes payload { uint8_t(n >> 8), uint8_t(n) };
            // The data shifts by one with each packet number, so a swapped or repeated packet
            // would change the hash.
            for (int i = 0; i < 512; ++i)
                payload.push_back(uint8_t(n + i));
            host.send(frame(0xA4, payload));
            // A refused packet is answered with status 0 and is not sent again; the next number
            // follows.
            uint8_t status = n == refuse ? 0 : 1;
            QCOMPARE(host.receive(), (std::vector<Bytes> { frame(0xA5, { status }) }));
            if (status) {
                ++accepted;
                // Starts at 2 to leave the packet number out of the hash.
                for (size_t i = 2; i < payload.size(); ++i)
                    fnv = (fnv ^ payload[i]) * 16777619u;
            }
        }
        // The handover setting decides the event, but the end frame is acknowledged in either case
        // and the mode is 'A' afterwards.
        QCOMPARE(int(host.send(frame(0xFF, { 0 }))), event);
        QCOMPARE(host.receive(), (std::vector<Bytes> { frame(0xA1, { 1 }) }));
        QCOMPARE(host.core.mode(), 'A');

        const PedalState& s = host.core.state();
        QVERIFY(s.fwStarted && s.fwEnded);
        QCOMPARE(s.fwStartValue, 0x800u);
        // Packets with the same command are collected in one record rather than one record each.
        QCOMPARE(s.firmware.size(), size_t(1));
        QCOMPARE(int(s.firmware[0].cmd), 0xA4);
        QCOMPARE(int(s.firmware[0].packets.size()), accepted);
        // 2048 bytes when all four packets are taken, 1536 when one is refused.
        QCOMPARE(s.firmware[0].bytes, uint64_t(512 * accepted));
        QCOMPARE(s.firmware[0].fnv1a, fnv);
        QCOMPARE(s.firmware[0].refused, 4 - accepted);
        QVERIFY(host.core.violations().empty());
    }

    // A start status of 0 is the pedal's refusal of the update; it is sent as a normal reply with
    // that byte.
    void startStatusIsConfigurable()
    {
        PedalConfig config;
        config.mode = 'B';
        QVERIFY(config.set("START_STATUS", "0", nullptr));
        Host host(config);
        host.send(frame(0xA0, { 0, 0, 0, 0 }));
        QCOMPARE(host.receive(), (std::vector<Bytes> { frame(0xA1, { 0 }) }));
    }

    // An unsolicited start reply goes out just before the answer it is set for.
    void extraStartReply_data()
    {
        // The setting names the answer that gets an extra frame in front, with an optional status
        // after the colon: "1:0" means packet 1, status 0. Without a status the extra frame has an
        // empty payload.
        QTest::addColumn<QString>("setting");
        QTest::addColumn<int>("packet"); // -1: the start frame
        QTest::addColumn<Bytes>("extra");
        QTest::newRow("no status, before the start reply") << "start" << -1 << frame(0xA1, {});
        QTest::newRow("refusal, before packet 1's answer") << "1:0" << 1 << frame(0xA1, { 0 });
    }

    void extraStartReply()
    {
        QFETCH(QString, setting);
        QFETCH(int, packet);
        QFETCH(Bytes, extra);
        PedalConfig config;
        config.mode = 'B';
        // Each bad value is tried on a fresh config. 256 does not fit the status byte, "1:" lacks
        // its status, and -1 is this test's own mark for the start frame, not a valid setting.
        for (const char* bad : { "x", "start:256", "-1", "1:" })
            QVERIFY(!PedalConfig().set("EXTRA_START_REPLY", bad, nullptr));
        QVERIFY(config.set("EXTRA_START_REPLY", setting.toStdString(), nullptr));
        Host host(config);

        // Gives the frames expected for step n: the extra one first if this is its step, otherwise
        // the answer alone.
        auto expect = [&](int n, const Bytes& answer) {
            return n == packet ? std::vector<Bytes> { extra, answer } : std::vector<Bytes> { answer };
        };
        host.send(frame(0xA0, { 0, 0, 0, 0 }));
        QCOMPARE(host.receive(), expect(-1, frame(0xA1, { 1 })));
        for (int n = 0; n < 2; ++n) {
            Bytes payload { 0, uint8_t(n) };
            // Two number bytes and 512 data bytes; resize fills the new ones with 0x33.
            payload.resize(514, 0x33);
            host.send(frame(0xA2, payload));
            QCOMPARE(host.receive(), expect(n, frame(0xA3, { 1 })));
        }
        QVERIFY(host.core.violations().empty());
    }

    // The name holds a quote, a backslash, a control character and a two-byte UTF-8 letter, all of
    // which plain JSON text would have to escape or pass through intact.
    void stateRoundTrip()
    {
        Host host;
        for (const Bytes& p : uploadPackets(2, randomIr(9), "n\"a\\m\x01\xc3\xa9"))
            host.send(p);
        // A copy, so the fields below can be set by hand to values that differ from an untouched
        // state.
        PedalState s = host.core.state();
        s.fwStarted = true;
        s.fwUpdates = 3;
        s.firmware.push_back({ 0xA2, { 1, 2, 3 }, 1536, 0x12345678u, 1 });

        QTemporaryDir dir;
        std::string path = dir.filePath("state.json").toStdString();
        std::string error;
        QVERIFY(s.save(path, &error));
        PedalState loaded;
        QVERIFY2(loaded.load(path, &error), error.c_str());
        // Comparing the two texts covers what toJson writes. Something it left out would be
        // missing from both, so the samples and the name are also compared directly.
        QCOMPARE(loaded.toJson(), s.toJson());
        QVERIFY(loaded.irs.at(2).samples == s.irs.at(2).samples);
        QCOMPARE(loaded.name(2), std::string("n\"a\\m\x01\xc3\xa9"));
        // Nothing but the target is left behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList { "state.json" });
    }

    // Most rows damage one thing in a valid document. The replaced text must match toJson's
    // spacing exactly, or replace() changes nothing and an intact document would be loaded.
    void malformedStateIsRefused_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("not JSON") << QByteArray("{\"positions\": [");
        QTest::newRow("too few positions") << QByteArray("{\"positions\": []}");
        QByteArray good = QByteArray::fromStdString(PedalState::factory().toJson());
        // 102 hex digits are 51 bytes, one more than a name may have. The number is even, so the
        // length is wrong and not the hex.
        QTest::newRow("name too long")
            << QByteArray(good).replace("\"nameHex\": \"", "\"nameHex\": \"" + QByteArray(102, 'a'));
        // One byte of samples where a full IR is due.
        QTest::newRow("short samples") << QByteArray(good).replace(
            "\"irs\": [", "\"irs\": [{\"slot\": 0, \"nameHex\": \"\", \"samples\": \"00\"}");
        // Refusal has to come from a depth limit or an error return, since a parser that recursed
        // without bound could run out of stack.
        QTest::newRow("deep nesting") << QByteArray(10000, '[');
    }

    // Loading is all or nothing: a refused document must give an error text and leave the earlier
    // state as it was, shown by the name set beforehand.
    void malformedStateIsRefused()
    {
        QFETCH(QByteArray, json);
        PedalState s = PedalState::factory();
        s.setName(0, "kept");
        std::string error;
        QVERIFY(!s.fromJson(json.toStdString(), &error));
        QVERIFY(!error.empty());
        QCOMPARE(s.name(0), std::string("kept"));
    }
};

QTEST_GUILESS_MAIN(TestPedalCore)
#include "tst_pedalcore.moc"
