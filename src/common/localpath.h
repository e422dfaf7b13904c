#pragma once

#include <QByteArrayView>
#include <QString>

#include <string>

// A file name as the system gave it (an argument, a folder entry) may be
// bytes that are not UTF-8 (a name made in a Latin-1 locale). Decoded as
// UTF-8 such bytes become U+FFFD and the file can no longer be named; here
// each byte of a broken sequence is kept as a lone surrogate U+DC80..U+DCFF,
// and bytes() turns it back into the same byte, so the file opens by the
// bytes it was named by. Valid UTF-8 comes out as QString::fromUtf8 makes it.
class LocalPath {
public:
    static QString fromBytes(QByteArrayView bytes);
    // The bytes to open the file by (UTF-8, with kept bytes put back).
    static std::string bytes(const QString& path);
    // A kept byte: 0..255, or -1 for any other character.
    static int keptByte(QChar c);
};
