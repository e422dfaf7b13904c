#pragma once

#include <QString>

// The name of an IR as the pedal stores it and the window shows it: the file
// name without its folders, cut before its last dot (a name without a dot is
// kept whole). The worker sends it and the window shows it, so both take it
// from here and can never differ.
QString irNameFromPath(const QString& path);

// The name's bytes as they go into the pedal's name field: UTF-8, as every
// reader of the field decodes it (the local 8-bit encoding of Windows would
// store "Brücke" as bytes that read back as garbage), at most maxBytes of it. A character that does not fit
// whole is left out with everything after it, so a stored name never ends in half a character that the pedal
// and every later reader would show as garbage.
QByteArray irNameBytes(const QString& name, int maxBytes);
