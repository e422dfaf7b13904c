#pragma once

#include "platform/regularfile.h"

#include <QByteArray>
#include <QString>

#include <filesystem>

// The Qt side of RegularFile: reading a whole outside file safely (a regular
// file only, never a FIFO or a device, a size limit, links kept inside a
// folder when asked). Writing is writeFileAtomically() (atomicwrite.h),
// which replaces a file and never writes through a link.
namespace SafeFile {

// The path as the system takes it: local 8-bit bytes on POSIX, wide
// characters on Windows.
std::filesystem::path systemPath(const QString& path);

// The whole file into bytes; false with error "PATH: reason" ("no such
// file", "not a regular file (a FIFO)", "a link to a file outside its
// folder", "too large", "permission denied", ...). confineTo, when not
// empty, is the folder the file must lie in once its links are resolved.
bool read(
    const QString& path, QByteArray& bytes, QString* error, qint64 maxSize, const QString& confineTo = {});

} // namespace SafeFile
