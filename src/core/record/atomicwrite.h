#pragma once

#include "common/pedalerror.h"

#include <QByteArray>
#include <QString>

#include <functional>

// Writes a whole file aside and renames it over the old one: a reader, or a
// writer killed on the way, never leaves half a file. A link at the path is
// replaced by the file, never written through. Unbuffered, because a
// buffered QSaveFile takes a short write at its final flush (a full disk, a
// file-size limit) for success and renames the cut file into place.
//
// A failure is "PATH: why", the system's reason as it gives it ("No space
// left on device").
//
// beforeRename, when given, runs once the new bytes are on disk and before
// they replace the file; a failure from it leaves the old file as it is and
// is the result. It lets a caller wait for another file that must reach the
// disk first while this one's own sync runs.
PedalResult<> writeFileAtomically(
    const QString& path, const QByteArray& bytes, const std::function<PedalResult<>()>& beforeRename = {});
