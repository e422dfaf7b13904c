#pragma once

#include <QString>

#include <vector>

// Writes the pedal's IR words as a mono 24-bit PCM WAV file, byte for byte
// the values the pedal receives (bits 0..23 of each word).
class WavWriter {
public:
    static bool writeMono24(const QString& path, const std::vector<unsigned int>& words, int sampleRate,
        QString* error);
};
