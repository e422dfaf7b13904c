#pragma once

#include <QString>

// The name of an IR as the pedal stores it and the window shows it: the file
// name without its folders, cut before its last dot (a name without a dot is
// kept whole). The worker sends it and the window shows it, so both take it
// from here and can never differ.
QString irNameFromPath(const QString& path);
