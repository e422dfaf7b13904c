// What the virtual pedal holds, read from its state as the control socket
// gives it: the names of its IR positions and the samples of its stored IRs;
// and a fresh pedal with a folder of its own for each test of the window.
#pragma once

#include "common/appfiles.h"
#include "userdata.h"
#include "vpedal.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace pedalstate {

inline QJsonObject state()
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(vpedal::command("state"))).object();
}

inline QByteArray positionName(int position)
{
    const QJsonArray positions = state().value("positions").toArray();
    return QByteArray::fromHex(positions.at(position).toObject().value("nameHex").toString().toLatin1());
}

// The stored IR of a slot (0 to 2): its name and its samples as 24-bit words.
inline bool storedIr(int slot, QByteArray* name, std::vector<unsigned int>* samples)
{
    for (const QJsonValue& v : state().value("irs").toArray()) {
        const QJsonObject ir = v.toObject();
        if (ir.value("slot").toInt() != slot)
            continue;
        *name = QByteArray::fromHex(ir.value("nameHex").toString().toLatin1());
        const QByteArray raw = QByteArray::fromHex(ir.value("samples").toString().toLatin1());
        samples->clear();
        for (qsizetype i = 0; i + 2 < raw.size(); i += 3)
            samples->push_back((uchar(raw[i]) << 16) | (uchar(raw[i + 1]) << 8) | uchar(raw[i + 2]));
        return true;
    }
    return false;
}

// The window's settings file: the one of this test run (CTest gives each run
// a folder of its own).
inline QString settingsPath()
{
    return AppFiles::settingsFile();
}

// One test's pedal and folder: the pedal in application mode, with no fault
// an earlier test armed, keeps its state in the folder, and so does the
// window's slot record; no settings file is left from before.
class Fixture {
public:
    // For init.
    void setUp()
    {
        QVERIFY(vpedal::loaded());
        QFile::remove(settingsPath());
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // The slot record goes to the test's own folder, not the user's.
        userdata::setHome(m_dir->path() + "/data");
        qputenv("VPEDAL_MODE", "A");
        qputenv("VPEDAL_STATE", (m_dir->path() + "/pedal.json").toLocal8Bit());
        for (const char* name :
            { "VPEDAL_DROP_ACK", "VPEDAL_DELAY_ACK", "VPEDAL_UNPLUG_AFTER", "VPEDAL_ACCESS" })
            qunsetenv(name);
        QCOMPARE(QString::fromStdString(vpedal::command("reset")), QString());
    }

    // For cleanup, once the window is gone: the pedal saw nothing against its protocol.
    void tearDown()
    {
        QCOMPARE(vpedal::violations(), 0);
        QFile::remove(settingsPath());
    }

    QString folder() const { return m_dir->path(); }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

} // namespace pedalstate
