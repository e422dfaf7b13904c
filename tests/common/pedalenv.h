// Helpers of the link tests: configure the preloaded pedal, read its counters
// and its log.
#pragma once

#include "vpedal.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <algorithm>
#include <vector>

namespace pedalenv {

// Settings read at reset; each call starts from defaults plus the given ones.
inline bool configure(const QMap<QByteArray, QByteArray>& vars)
{
    static const char* const names[] = { "VPEDAL_MODE", "VPEDAL_PRODUCT", "VPEDAL_MODE_TEXT", "VPEDAL_SILENT",
        "VPEDAL_BCD_DEVICE", "VPEDAL_SPLIT", "VPEDAL_STRAY", "VPEDAL_UNPLUG_AFTER", "VPEDAL_TIMING" };
    for (const char* n : names)
        qunsetenv(n);
    for (auto it = vars.begin(); it != vars.end(); ++it)
        qputenv(it.key().constData(), it.value());
    return vpedal::command("reset").rfind("ERROR", 0) != 0;
}

inline QJsonObject pedalStats(int index = 0)
{
    const QJsonObject all
        = QJsonDocument::fromJson(QByteArray::fromStdString(vpedal::command("stats"))).object();
    return all.value("pedals").toArray().at(index).toObject();
}

inline int stat(const char* name, int index = 0)
{
    return pedalStats(index).value(name).toInt(-1);
}

inline QString violations()
{
    return QString::fromStdString(vpedal::command("violations"));
}

// The frames the pedal logged as received, in order, as hex.
inline QList<QByteArray> loggedOutFrames(const QString& logPath)
{
    QList<QByteArray> out;
    QFile f(logPath);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    while (!f.atEnd()) {
        const QJsonObject o = QJsonDocument::fromJson(f.readLine()).object();
        if (o.value("dir").toString() == "out")
            out << o.value("hex").toString().toLatin1();
    }
    return out;
}

inline QByteArray hex(const std::vector<unsigned char>& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())).toHex();
}

} // namespace pedalenv
