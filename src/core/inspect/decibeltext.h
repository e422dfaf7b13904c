#pragma once

#include <QString>

// Decibels as the inspector, the preview and the plot all write them: one
// decimal, never "-0.0" (a level a hair under full scale reads 0.0), a sign
// where the value is a gain or a loudness, and silence, which has no level
// at all, as "silent".
class DecibelText {
public:
    // The number alone: "-6.0", or "+3.0" with sign.
    static QString number(double db, bool sign);
    // A level against full scale (1.0): "-6.0 dBFS"; zero or less "silent".
    static QString level(double linear);
    // A loudness or gain: "+3.0 dB", "-18.3 dB"; no finite value "silent".
    static QString value(double db);
};
