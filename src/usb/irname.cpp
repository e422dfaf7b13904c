#include "usb/irname.h"

#include <algorithm>

QString irNameFromPath(const QString& path)
{
    qsizetype folder = path.lastIndexOf(QLatin1Char('/'));
#ifdef Q_OS_WIN
    // A path as Windows writes it (lp07ctl's arguments) separates with "\".
    folder = std::max(folder, path.lastIndexOf(QLatin1Char('\\')));
#endif
    QString name = path.mid(folder + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    return name;
}

QByteArray irNameBytes(const QString& name, int maxBytes)
{
    QByteArray bytes = name.toUtf8();
    if (bytes.size() <= maxBytes)
        return bytes;
    // Encode character by character (a surrogate pair is one character), so
    // the cut never falls inside a character.
    bytes.clear();
    for (qsizetype i = 0; i < name.size();) {
        const qsizetype length = (name.at(i).isHighSurrogate() && i + 1 < name.size()) ? 2 : 1;
        const QByteArray character = name.mid(i, length).toUtf8();
        if (bytes.size() + character.size() > maxBytes)
            break;
        bytes += character;
        i += length;
    }
    return bytes;
}
