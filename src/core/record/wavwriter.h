#pragma once

#include "common/pedalerror.h"

#include <QByteArray>
#include <QString>

#include <vector>

// Writes the pedal's IR words as a mono 24-bit PCM WAV file, byte for byte
// the values the pedal receives (bits 0..23 of each word).
class WavWriter {
public:
    // Replaces the file as writeFileAtomically() does, with its failure.
    static PedalResult<> writeMono24(
        const QString& path, const std::vector<unsigned int>& words, int sampleRate);
    // The whole file as writeMono24 writes it.
    static QByteArray mono24Bytes(const std::vector<unsigned int>& words, int sampleRate);
    // The inverse for a file of exactly that layout (header as mono24Bytes
    // makes it for the same word count and rate); false for anything else.
    static bool readMono24(const QByteArray& file, int sampleRate, std::vector<unsigned int>& words);
};
