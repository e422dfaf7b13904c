// The device model: preset records with their limits, the current preset,
// IR names and the delete's factory names.
#include "usb/datainfo.h"

#include <QTest>

#include <cstring>
#include <vector>

// Feeds hand-built preset records and filled name buffers to the device model and compares its
// public arrays with the expected contents. Two helpers carry the preset tests: one packs an index
// and ten values into wire bytes, the other flattens a parsed preset back into ten values in the
// same order, so input and result compare directly. Each test builds its own model on the stack,
// so no state passes between rows. The name tests overwrite the arrays directly, to show which
// bytes a call changes and which it leaves.
class TestDataInfo : public QObject {
    Q_OBJECT

private:
    // A preset index followed by a 20-byte record of ten big-endian values.
    static std::vector<unsigned char> record(unsigned char index, const std::vector<unsigned short>& values)
    {
        std::vector<unsigned char> r { index };
        for (unsigned short v : values) {
            // High byte first: 0x0102 goes out as 0x01, 0x02. With ten values the result is 21
            // bytes, index included.
            r.push_back(static_cast<unsigned char>(v >> 8));
            r.push_back(static_cast<unsigned char>(v & 0xFF));
        }
        return r;
    }

    static std::vector<unsigned short> fields(const PresetData& p)
    {
        std::vector<unsigned short> v;
        // The order must match the record: level, cabinet type, latency, low cut, high cut, first
        // module before second. Swapped members here would make correct parsing look wrong.
        for (const CABModuleData* m : { &p.m_firstModule, &p.m_secondModule })
            v.insert(v.end(), { m->m_level, m->m_cabType, m->m_latency, m->m_lowCut, m->m_highCut });
        return v;
    }

private slots:
    void initialState()
    {
        DataInfo info;
        QCOMPARE(info.m_statusValue, 3u);
        QCOMPARE(info.m_currentPresetIndex, 0);
        QCOMPARE(info.m_currentPreset, PresetData());
        for (int i = 0; i < DataInfo::IrCount; ++i) {
            QCOMPARE(info.m_irFlags[i], 0);
            QCOMPARE(info.irName(i), std::string());
        }
    }

    void presetRecordLimits_data()
    {
        QTest::addColumn<std::vector<unsigned short>>("values");
        QTest::addColumn<std::vector<unsigned short>>("expected");
        QTest::newRow("all 0xFFFF clamped") << std::vector<unsigned short>(
            10, 0xFFFF) << std::vector<unsigned short> { 100, 10, 100, 100, 100, 100, 10, 100, 100, 100 };
        QTest::newRow("at the limits kept") << std::vector<unsigned short> { 100, 10, 100, 100, 100, 0, 0, 0,
            0, 0 } << std::vector<unsigned short> { 100, 10, 100, 100, 100, 0, 0, 0, 0, 0 };
        // The second half checks that the limit applies to the whole 16-bit value. By its low byte
        // alone 256 would read as 0 and 257 as 1, both within limits; 0x8000 would be negative if
        // taken as signed.
        QTest::newRow("one past each limit")
            << std::vector<unsigned short> { 101, 11, 101, 101, 101, 256, 257, 300, 1000, 0x8000 }
            << std::vector<unsigned short> { 100, 10, 100, 100, 100, 100, 10, 100, 100, 100 };
        QTest::newRow("order and byte order") << std::vector<unsigned short> { 1, 2, 3, 4, 5, 6, 7, 8, 9,
            10 } << std::vector<unsigned short> { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 };
    }

    void presetRecordLimits()
    {
        QFETCH(std::vector<unsigned short>, values);
        QFETCH(std::vector<unsigned short>, expected);
        const auto r = record(0, values);
        // The parser takes the ten values alone, so the index byte is skipped. The insert and
        // reload calls below get the whole record and find the slot in its first byte.
        QCOMPARE(fields(DataInfo::AnaylisePresetData(r.data() + 1)), expected);
    }

    void insertAndSelectPreset()
    {
        DataInfo info;
        const auto r = record(13, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 });
        info.insertPresetData(r.data());
        QCOMPARE(fields(info.m_presets[13]), (std::vector<unsigned short> { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 }));
        QCOMPARE(info.m_currentPreset, PresetData()); // stored only

        info.setCurrentPreset(13);
        QCOMPARE(info.m_currentPresetIndex, 13);
        QCOMPARE(info.m_currentPreset, info.m_presets[13]);

        // Index 14 is past the fourteen presets: nothing changes.
        const auto past = record(14, std::vector<unsigned short>(10, 7));
        info.insertPresetData(past.data());
        info.setCurrentPreset(14);
        info.setCurrentPreset(-1);
        QCOMPARE(info.m_currentPresetIndex, 13);
        QCOMPARE(info.m_currentPreset, info.m_presets[13]);
        // Slots 0 to 12 must still be empty; slot 13 is covered by the comparison above.
        for (int i = 0; i < 13; ++i)
            QCOMPARE(info.m_presets[i], PresetData());
    }

    void reloadCurrentPreset()
    {
        DataInfo info;
        const auto r = record(4, { 50, 3, 20, 30, 40, 60, 9, 70, 80, 90 });
        info.reloadCurrentPreset(r.data());
        QCOMPARE(info.m_currentPresetIndex, 4);
        QCOMPARE(fields(info.m_currentPreset),
            (std::vector<unsigned short> { 50, 3, 20, 30, 40, 60, 9, 70, 80, 90 }));
        QCOMPARE(info.m_presets[4], PresetData()); // the stored preset is left alone

        // A bad index resets the index but keeps the current preset's values.
        const auto bad = record(14, std::vector<unsigned short>(10, 1));
        info.reloadCurrentPreset(bad.data());
        // Unlike a bad selection, which keeps the old index, a bad reload sets it to 0. Index and
        // values then no longer belong together: index 0 with the values from record 4.
        QCOMPARE(info.m_currentPresetIndex, 0);
        QCOMPARE(fields(info.m_currentPreset),
            (std::vector<unsigned short> { 50, 3, 20, 30, 40, 60, 9, 70, 80, 90 }));
    }

    void defaultNames_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("name");
        // The trailing space in the first name is part of it, which makes it 11 characters long.
        const char* names[] = { "65DLX 1x12 ", "A15 1x12", "Twinverb.B 2x12", "AC30.S 2x12", "59Baseman 4x10",
            "1960AG 4x12", "Rect.S 4x12", "German.V 4x12", "B.svt 1x15", "B.svt 4x10", "B.svt 8x10" };
        for (int i = 0; i < 11; ++i)
            QTest::addRow("%d", i) << i << QString::fromLatin1(names[i]);
        QTest::newRow("11") << 11 << QStringLiteral("EMPTY");
        QTest::newRow("-1") << -1 << QStringLiteral("EMPTY");
    }

    void defaultNames()
    {
        QFETCH(int, position);
        QFETCH(QString, name);
        QCOMPARE(DataInfo::getDefautIRName(position), name);
    }

    void deleteRestoresFactoryName()
    {
        DataInfo info;
        // Filling every byte leaves no terminator anywhere, so leftovers of an old name would show
        // after the delete.
        std::memset(info.m_irNames, 'x', sizeof info.m_irNames);
        std::memset(info.m_irFlags, 1, sizeof info.m_irFlags);
        info.deleteIR(0);
        QCOMPARE(info.m_irFlags[0], 0);
        QCOMPARE(info.m_irFlags[1], 1);
        QCOMPARE(std::memcmp(info.m_irNames[0], "65DLX 1x12 ", 11), 0);
        // The rest of the field must be zeroed, not just terminated after the name.
        for (int i = 11; i < DataInfo::IrNameSize; ++i)
            QCOMPARE(info.m_irNames[0][i], 0);
        QCOMPARE(info.irName(0), std::string("65DLX 1x12 "));
        QCOMPARE(info.irName(1), std::string(50, 'x'));

        info.deleteIR(10);
        QCOMPARE(info.irName(10), std::string("B.svt 8x10"));
    }

    void deleteOutsideModelChangesNothing()
    {
        DataInfo info;
        std::memset(info.m_irNames, 'x', sizeof info.m_irNames);
        std::memset(info.m_irFlags, 1, sizeof info.m_irFlags);
        DataInfo before = info;
        // 11 is the first position after the last factory name, 255 the largest one-byte value,
        // and -1 lies below the range.
        for (int position : { 11, 255, -1 })
            info.deleteIR(position);
        QCOMPARE(std::memcmp(info.m_irNames, before.m_irNames, sizeof info.m_irNames), 0);
        QCOMPARE(std::memcmp(info.m_irFlags, before.m_irFlags, sizeof info.m_irFlags), 0);
    }

    void fullNameFieldDoesNotRunOn()
    {
        DataInfo info;
        // Name 0 fills its field with no terminator and name 1 follows directly in memory. A read
        // that looked only for a zero byte would return the 50 a's plus "bbb".
        std::memset(info.m_irNames[0], 'a', DataInfo::IrNameSize);
        std::memset(info.m_irNames[1], 'b', 3);
        QCOMPARE(info.irName(0), std::string(50, 'a'));
        QCOMPARE(info.irName(1), std::string("bbb"));
        QCOMPARE(info.irName(11), std::string());
    }
};

QTEST_APPLESS_MAIN(TestDataInfo)
#include "tst_datainfo.moc"
