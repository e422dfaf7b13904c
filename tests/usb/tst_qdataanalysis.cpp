// The reply decoder: every decoded code, the signals it raises, frames too
// short for their layout, and the hand-over from the worker's signal.
#include "testframes.h"
#include "usb/datainfo.h"
#include "usb/productinfo.h"
#include "usb/qdataanalysis.h"
#include "usb/qusbwritethread.h"

#include <QSignalSpy>
#include <QTest>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using Bytes = std::vector<unsigned char>;

using testframes::frame;

// Builds the 21-byte preset layout: the index, then ten 16-bit values, high byte first. A fill of
// 500 (0x01F4) gives 01 F4 ten times, so any field of the decoded preset can be checked against
// the same number.
static Bytes presetPayload(unsigned char index, unsigned short fill)
{
    Bytes p { index };
    for (int i = 0; i < 10; ++i) {
        p.push_back(static_cast<unsigned char>(fill >> 8));
        p.push_back(static_cast<unsigned char>(fill & 0xFF));
    }
    return p;
}

// Each test builds a frame, passes it to the decoder through signalsOf(), and then checks both the
// order of the signals and the contents of the model. The expected signal lists are exact, so a
// code that starts raising one more of the six recorded signals, or raises them in another order,
// fails here.
class TestQDataAnalysis : public QObject {
    Q_OBJECT

private:
    // Replaced by init() before every test function and every data row, so no row sees what an
    // earlier one decoded.
    std::unique_ptr<QDataAnalysis> m_decoder;

    // Names of the signals raised by one frame, in order.
    QStringList signalsOf(const Bytes& f)
    {
        QStringList raised;
        QMetaObject::Connection c[6];
        // The inner lambda keeps a reference to the local list, and takes no arguments, which lets
        // it connect to signals with different parameters.
        auto record = [&raised](const char* name) {
            return [&raised, name] { raised << QString::fromLatin1(name); };
        };
        QDataAnalysis* d = m_decoder.get();
        c[0] = connect(d, &QDataAnalysis::emitUpdateIR, this, record("UpdateIR"));
        c[1] = connect(d, &QDataAnalysis::emitDeleteIR, this, record("DeleteIR"));
        c[2] = connect(d, &QDataAnalysis::emitShowIRFileName, this, record("ShowIRFileName"));
        c[3] = connect(d, &QDataAnalysis::emitUpdateCAB, this, record("UpdateCAB"));
        c[4] = connect(d, &QDataAnalysis::emitUpdateBypass, this, record("UpdateBypass"));
        c[5] = connect(d, &QDataAnalysis::emitUpdatePresetIndex, this, record("UpdatePresetIndex"));
        // Decoder and test object live on the same thread, so the slots run during this call and
        // the list is complete when it returns.
        m_decoder->dataAnalysis(f);
        // Must happen before returning: a connection left behind would write into a list that no
        // longer exists at the next signal.
        for (auto& conn : c)
            disconnect(conn);
        return raised;
    }

    // Refers to the decoder's own model, so a test that writes through it sets up the state the
    // next frame meets.
    DataInfo& info() { return *m_decoder->dataInfo(); }

    // Snapshot of every byte of the model, to show that a frame changed nothing.
    QByteArray modelBytes()
    {
        // Appended member by member, which keeps padding between the members of DataInfo out of
        // the comparison. A new member has to be added here, or the tests for dropped frames won't
        // notice a change to it.
        const DataInfo& i = info();
        QByteArray b;
        b.append(reinterpret_cast<const char*>(&i.m_statusValue), sizeof i.m_statusValue);
        b.append(char(i.m_currentPresetIndex));
        b.append(reinterpret_cast<const char*>(&i.m_currentPreset), sizeof i.m_currentPreset);
        b.append(reinterpret_cast<const char*>(i.m_presets), sizeof i.m_presets);
        b.append(reinterpret_cast<const char*>(i.m_irFlags), sizeof i.m_irFlags);
        b.append(reinterpret_cast<const char*>(i.m_irNames), sizeof i.m_irNames);
        b.append(char(i.m_switch1));
        b.append(char(i.m_switch2));
        b.append(char(i.m_cabMode));
        const ProductInfo& p = *m_decoder->productInfo();
        b.append((p.m_deviceName + p.m_version1 + p.m_appVersion + p.m_version3 + p.m_mode).toUtf8());
        return b;
    }

private slots:
    void init()
    {
        m_decoder = std::make_unique<QDataAnalysis>();
        // Some state for the decoder to overwrite or keep.
        std::memset(info().m_irNames, 'n', sizeof info().m_irNames);
        // Non-zero flags and unterminated names make a reset visible: a cleared flag reads 0, and
        // an untouched name still reads as 50 times 'n'.
        std::memset(info().m_irFlags, 1, sizeof info().m_irFlags);
    }

    void versionAnswer()
    {
        // The strings start at 0, 32, 39, 46 and 53. The zero fill ends the shorter ones, while
        // the seven bytes at 32 run right up to the next field, so the decoder has to stop by
        // width there.
        Bytes p(55, 0);
        std::memcpy(p.data(), "LP07", 4);
        std::memcpy(p.data() + 32, "1.2.345", 7); // fills its field: no zero
        std::memcpy(p.data() + 39, "V2", 2);
        std::memcpy(p.data() + 46, "\xC3\xA9", 2); // UTF-8
        p[53] = 'A';
        QCOMPARE(signalsOf(frame(0x01, p)), QStringList());
        const ProductInfo& info = *m_decoder->productInfo();
        QCOMPARE(info.m_deviceName, QStringLiteral("LP07"));
        QCOMPARE(info.m_version1, QStringLiteral("1.2.345"));
        QCOMPARE(info.m_appVersion, QStringLiteral("V2"));
        QCOMPARE(info.m_version3, QString::fromUtf8("\xC3\xA9"));
        QCOMPARE(info.m_mode, QStringLiteral("A"));
    }

    // Position is the zero-based byte in the frame, index the slot remembered through SetIndex().
    // They differ in every row, so mixing them up shows. Index 0 stands for never having called
    // SetIndex().
    void deleteConfirmed_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("name");
        QTest::newRow("slot 1") << 0 << 1 << QStringLiteral("65DLX 1x12 ");
        QTest::newRow("slot 3") << 2 << 3 << QStringLiteral("Twinverb.B 2x12");
        QTest::newRow("last position") << 10 << 2 << QStringLiteral("B.svt 8x10");
        QTest::newRow("no SetIndex") << 1 << 0 << QStringLiteral("A15 1x12");
    }

    void deleteConfirmed()
    {
        QFETCH(int, position);
        QFETCH(int, index);
        QFETCH(QString, name);
        if (index != 0)
            m_decoder->SetIndex(index);
        QCOMPARE(m_decoder->GetIndex(), index);
        // signalsOf() records names only, so the spy is needed to get at the signal's argument.
        QSignalSpy deleted(m_decoder.get(), &QDataAnalysis::emitDeleteIR);
        QCOMPARE(signalsOf(frame(0xE5, { static_cast<unsigned char>(position) })),
            (QStringList { "UpdateIR", "DeleteIR" }));
        QCOMPARE(deleted.count(), 1);
        QCOMPARE(deleted.first().first().toInt(), index); // the remembered slot, not the position
        // A deletion doesn't blank the name but puts back a fixed one for that position, including
        // the trailing space at position 0.
        QCOMPARE(QString::fromLocal8Bit(info().irName(position)), name);
        QCOMPARE(info().m_irFlags[position], 0);
        // A neighbour must be untouched: slot 1 when position 0 was deleted, otherwise slot 0.
        QCOMPARE(info().irName(position == 0 ? 1 : 0), std::string(50, 'n'));
    }

    void deleteOfUnknownPositionIgnored_data()
    {
        QTest::addColumn<int>("position");
        // Positions run from 0 to 10, so 11 is the first one outside; 255 would turn into -1 if
        // the byte were read as signed.
        QTest::newRow("11") << 11;
        QTest::newRow("255") << 255;
    }

    void deleteOfUnknownPositionIgnored()
    {
        QFETCH(int, position);
        m_decoder->SetIndex(2);
        const QByteArray before = modelBytes();
        QCOMPARE(signalsOf(frame(0xE5, { static_cast<unsigned char>(position) })), QStringList());
        QCOMPARE(modelBytes(), before);
    }

    void irFlags()
    {
        // Eleven different values show a shift by one position, and also that flags are stored as
        // sent rather than reduced to 0 or 1.
        Bytes flags { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 };
        QCOMPARE(signalsOf(frame(0xE6, flags)), QStringList { "UpdateIR" });
        QCOMPARE(Bytes(info().m_irFlags, info().m_irFlags + 11), flags);
    }

    void irNames()
    {
        // Eleven fields of 50 bytes. Slot 1 has no terminating zero and is directly followed by
        // slot 2, so irName() has to stop after 50 bytes; the untouched zero field at slot 10 must
        // read as an empty string.
        Bytes names(550, 0);
        std::memcpy(names.data(), "Clean", 5);
        std::memset(names.data() + 50, 'z', 50); // a full field
        std::memcpy(names.data() + 100, "\xC3\xA4mp", 4);
        QCOMPARE(signalsOf(frame(0xE7, names)), (QStringList { "UpdateIR", "ShowIRFileName" }));
        QCOMPARE(info().irName(0), std::string("Clean"));
        QCOMPARE(info().irName(1), std::string(50, 'z'));
        QCOMPARE(QString::fromUtf8(info().irName(2)), QString::fromUtf8("\xC3\xA4mp"));
        QCOMPARE(info().irName(10), std::string());
    }

    void statusValue()
    {
        QCOMPARE(signalsOf(frame(0xED, { 0xFE })), QStringList());
        // The byte is widened without a sign: 0xFE stays 254.
        QCOMPARE(info().m_statusValue, 0xFEu);
    }

    void presetSelected_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("cabMode");
        QTest::newRow("index 0 takes the cab mode") << 0 << 1;
        QTest::newRow("index 1 takes the cab mode") << 1 << 1;
        QTest::newRow("index 5 keeps the cab mode") << 5 << 7;
        QTest::newRow("index 14 past the presets") << 14 << 7;
    }

    void presetSelected()
    {
        QFETCH(int, index);
        QFETCH(int, cabMode);
        // 7 differs from the 1 sent in the frame, so the rows can tell a kept cab mode from one
        // that was taken over.
        info().m_cabMode = 7;
        // Gives preset 5 contents unlike the default, so the row for index 5 passes only if the
        // stored preset is really copied to the current one.
        info().insertPresetData(presetPayload(5, 42).data());
        QCOMPARE(signalsOf(frame(0x91, { static_cast<unsigned char>(index), 1 })),
            (QStringList { "UpdatePresetIndex", "UpdateCAB" }));
        QCOMPARE(int(info().m_currentPresetIndex), index);
        QCOMPARE(int(info().m_cabMode), cabMode);
        // Index 14 is still stored as the current index, but has no preset to compare with; the
        // guard keeps the test from reading past the array.
        if (index < 14)
            QCOMPARE(info().m_currentPreset, info().m_presets[index]);
    }

    void cabValue_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("field");
        // Field is the place in the values array of cabValue(): level, cab type, latency, low cut,
        // high cut. The two lists must keep the same order.
        QTest::newRow("level, first") << 0x92 << 0 << 0;
        // A single value is stored as sent, whereas a whole preset has its cab type limited to 10,
        // as storedPreset() shows.
        QTest::newRow("cab type 500 not limited") << 0x93 << 0 << 1;
        QTest::newRow("latency, second") << 0x94 << 1 << 2;
        QTest::newRow("low cut, mode 9 is second") << 0x95 << 9 << 3;
        QTest::newRow("high cut, second") << 0x96 << 1 << 4;
    }

    void cabValue()
    {
        QFETCH(int, code);
        QFETCH(int, mode);
        QFETCH(int, field);
        // The payload is the mode and a 16-bit value, high byte first: 0x01 * 256 + 0xF4 = 500.
        QCOMPARE(signalsOf(frame(
                     static_cast<unsigned char>(code), { static_cast<unsigned char>(mode), 0x01, 0xF4 })),
            QStringList { "UpdateCAB" });
        QCOMPARE(int(info().m_cabMode), mode);
        // Mode 0 addresses the first module and any other value the second, so mode 9 changes the
        // second module while m_cabMode keeps the 9.
        const CABModuleData& changed
            = mode == 0 ? info().m_currentPreset.m_firstModule : info().m_currentPreset.m_secondModule;
        const CABModuleData& other
            = mode == 0 ? info().m_currentPreset.m_secondModule : info().m_currentPreset.m_firstModule;
        const unsigned short values[]
            = { changed.m_level, changed.m_cabType, changed.m_latency, changed.m_lowCut, changed.m_highCut };
        for (int i = 0; i < 5; ++i)
            QCOMPARE(int(values[i]), i == field ? 500 : 0);
        QCOMPARE(other, CABModuleData());
    }

    void cabModeAndSwitches()
    {
        // The mode alone is stored silently; the two switches are announced.
        QCOMPARE(signalsOf(frame(0x97, { 1 })), QStringList());
        QCOMPARE(int(info().m_cabMode), 1);
        QCOMPARE(signalsOf(frame(0x98, { 3, 4 })), QStringList { "UpdateBypass" });
        QCOMPARE(int(info().m_switch1), 3);
        QCOMPARE(int(info().m_switch2), 4);
    }

    void storedPreset()
    {
        // Not the current preset: stored, no signal.
        QCOMPARE(signalsOf(frame(0x9A, presetPayload(3, 500))), QStringList());
        // The 500 sent in every field is cut to 10 for the cab type.
        QCOMPARE(info().m_presets[3].m_firstModule.m_cabType, 10);
        QCOMPARE(info().m_currentPreset, PresetData());
        // The current preset: stored and taken over.
        QCOMPARE(signalsOf(frame(0x9A, presetPayload(0, 7))), QStringList { "UpdateCAB" });
        QCOMPARE(info().m_currentPreset.m_secondModule.m_highCut, 7);
        QCOMPARE(info().m_currentPreset, info().m_presets[0]);
    }

    void currentPreset()
    {
        // The signals come in the opposite order to a preset selection with 0x91, where the index
        // is announced first.
        QCOMPARE(signalsOf(frame(0x9C, presetPayload(6, 500))),
            (QStringList { "UpdateCAB", "UpdatePresetIndex" }));
        QCOMPARE(int(info().m_currentPresetIndex), 6);
        QCOMPARE(info().m_currentPreset.m_firstModule.m_cabType, 10);
        // Level is limited to 100 and cab type to 10, both from 500.
        QCOMPARE(info().m_currentPreset.m_firstModule.m_level, 100);
        // This code fills the current preset only; the stored preset of the same index stays as it
        // was.
        QCOMPARE(info().m_presets[6], PresetData());
    }

    void ignoredCodes_data()
    {
        QTest::addColumn<Bytes>("data");
        QTest::newRow("ack 0xE3") << frame(0xE3, { 0, 5 });
        // 600 bytes are more than the longest layout, 550, so the frame can only be dropped for
        // its code.
        QTest::newRow("unknown 0x42") << frame(0x42, Bytes(600, 1));
        QTest::newRow("request echo 0x00") << frame(0x00, {});
        // Ends after the length field, so there isn't even a code byte to read.
        QTest::newRow("four bytes") << Bytes { 0xAA, 0x55, 0x01, 0x00 };
        QTest::newRow("empty") << Bytes();
    }

    void ignoredCodes()
    {
        QFETCH(Bytes, data);
        const QByteArray before = modelBytes();
        QCOMPARE(signalsOf(data), QStringList());
        QCOMPARE(modelBytes(), before);
    }

    // Each code one byte short of its layout, announced or actually cut off:
    // the frame is dropped whole, nothing is read past its end.
    void shortFramesDropped_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("payloadLength");
        // Lengths count the payload without the code byte: 550 is 11 names of 50 bytes, 21 an
        // index and ten 16-bit values. A new code with a fixed layout belongs in this list.
        const QList<QPair<int, int>> layouts { { 0x01, 55 }, { 0xE5, 1 }, { 0xE6, 11 }, { 0xE7, 550 },
            { 0xED, 1 }, { 0x91, 2 }, { 0x92, 3 }, { 0x96, 3 }, { 0x97, 1 }, { 0x98, 2 }, { 0x9A, 21 },
            { 0x9C, 21 } };
        for (const auto& [code, length] : layouts)
            QTest::addRow("0x%02X", code) << code << length;
    }

    void shortFramesDropped()
    {
        QFETCH(int, code);
        QFETCH(int, payloadLength);
        // Parentheses matter: braces would make a vector of two elements. Ones also serve as a
        // valid position or preset index, so the full frame at the end can be accepted.
        const Bytes payload(payloadLength, 1);
        const QByteArray before = modelBytes();

        // Announced one byte short (the checksum bytes follow in the vector).
        QCOMPARE(
            signalsOf(frame(static_cast<unsigned char>(code), Bytes(payloadLength - 1, 1))), QStringList());
        // Announced in full, but the vector ends before the body does.
        Bytes cut = frame(static_cast<unsigned char>(code), payload);
        // Removes the two checksum bytes and the last byte of the payload.
        cut.resize(cut.size() - 3);
        QCOMPARE(signalsOf(cut), QStringList());
        QCOMPARE(modelBytes(), before);

        // The full layout is taken.
        const QStringList raised = signalsOf(frame(static_cast<unsigned char>(code), payload));
        // Either sign is enough, since neither appears for all codes: 0x97 changes the model
        // without a signal, while flags of 1 equal those set by init() and show only through
        // UpdateIR.
        QVERIFY(!raised.isEmpty() || modelBytes() != before);
    }

    // The worker's half of the decoding: it takes the sequence number of an
    // upload acknowledgement and nothing else.
    void workerTakesAcknowledgements_data()
    {
        QTest::addColumn<Bytes>("data");
        QTest::addColumn<int>("ackIndex");
        // The sequence number is the second payload byte. -1 means none was taken, which is why
        // 255 must not be read as a signed byte.
        QTest::newRow("sequence 7") << frame(0xE3, { 1, 7 }) << 7;
        QTest::newRow("255 stays 255") << frame(0xE3, { 0, 255 }) << 255;
        QTest::newRow("too short for a sequence number") << frame(0xE3, { 9 }) << -1;
        QTest::newRow("cut off before it") << Bytes { 0xAA, 0x55, 0x03, 0x00, 0xE3, 0x00 } << -1;
        QTest::newRow("other code") << frame(0xE5, { 0, 3 }) << -1;
    }

    void workerTakesAcknowledgements()
    {
        QFETCH(Bytes, data);
        QFETCH(int, ackIndex);
        QUsbWriteThread worker;
        worker.DealData(data);
        QCOMPARE(worker.lastAckIndex(), ackIndex);
    }

    // Frames reach the decoder through the worker's signal, queued to the
    // decoder's thread, whichever thread emits them.
    void wiredToWorker()
    {
        QUsbWriteThread worker;
        // Has to come before the emission, as it makes the connection the frame travels through.
        m_decoder->setWriteThread(&worker);
        QCOMPARE(m_decoder->writeThread(), &worker);
        QSignalSpy shown(m_decoder.get(), &QDataAnalysis::emitShowIRFileName);
        Bytes names(550, 0);
        std::memcpy(names.data(), "Remote", 6);
        std::thread emitter([&] { emit worker.emitAnalysis(frame(0xE7, names)); });
        // Joining first makes sure the signal has been emitted before the count is checked, and
        // that the captured names outlive their use.
        emitter.join();
        QCOMPARE(shown.count(), 0); // queued, not run on the emitting thread
        // Runs the event loop while waiting; without it the queued call would never be delivered.
        QTRY_COMPARE(shown.count(), 1);
        QCOMPARE(info().irName(0), std::string("Remote"));
    }
};

// Creates a QCoreApplication, whose event loop wiredToWorker() needs, without requiring a display.
QTEST_GUILESS_MAIN(TestQDataAnalysis)
#include "tst_qdataanalysis.moc"
