// What the virtual pedal holds, read from its state as the control socket
// gives it: the names of its IR positions and the samples of its stored IRs.
#pragma once

#include "vpedal.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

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

} // namespace pedalstate
