#pragma once

#include <QString>
#include <QStringList>

// The IR files of a folder as a person reads a folder: WAV and .Gir files by
// their suffix (any case), in natural name order, the same under every
// locale, the C locale included.
class FolderListing {
public:
    // Full paths of the folder's readable regular files named *.wav or *.gir.
    static QStringList irFiles(const QString& folder);
    // Case ignored and runs of digits compared as numbers ("ir2" before
    // "ir10"); names equal but for case still get a fixed order.
    static bool namesInOrder(const QString& a, const QString& b);
};
