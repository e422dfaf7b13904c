#pragma once

#include <QByteArray>
#include <QString>

// Writes a whole file aside and renames it over the old one: a reader, or a
// writer killed on the way, never leaves half a file. Unbuffered, because a
// buffered QSaveFile takes a short write at its final flush (a full disk, a
// file-size limit) for success and renames the cut file into place.
bool writeFileAtomically(const QString& path, const QByteArray& bytes, QString* error);
