#include "usb/irname.h"

QString irNameFromPath(const QString& path)
{
    QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    return name;
}

QByteArray irNameBytes(const QString& name, int maxBytes)
{
    QByteArray bytes = name.toLocal8Bit();
    if (bytes.size() <= maxBytes)
        return bytes;
    // Encode character by character (a surrogate pair is one character), so
    // the cut does not depend on what the local encoding looks like.
    bytes.clear();
    for (qsizetype i = 0; i < name.size();) {
        const qsizetype length = (name.at(i).isHighSurrogate() && i + 1 < name.size()) ? 2 : 1;
        const QByteArray character = name.mid(i, length).toLocal8Bit();
        if (bytes.size() + character.size() > maxBytes)
            break;
        bytes += character;
        i += length;
    }
    return bytes;
}
