#pragma once

#include "common/pedalerror.h"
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

// The whole file, or an error of `kind` "PATH: reason" ("no such file",
// "not a regular file (a FIFO)", "a link to a file outside its folder",
// "too large", "permission denied", ...). confineTo, when not empty, is the
// folder the file must lie in once its links are resolved.
PedalResult<QByteArray> read(const QString& path, qint64 maxSize, const QString& confineTo = {},
    PedalError::Kind kind = PedalError::Kind::FileRefused);

// The folder and those above it; "FOLDER: cannot make the folder: why".
PedalResult<> makeFolder(const QString& folder);

} // namespace SafeFile
