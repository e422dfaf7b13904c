// IR files made by the tests themselves, and the samples the program's own
// readers take from them.
#pragma once

#include "irfile/ampforvxl.h"
#include "irfile/cwavfile.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace irfixtures {

inline void appendLe(QByteArray& b, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A 16-bit 44100 Hz WAV file: a decaying tone with a per-file seed, so that
// every sample and every byte plane differ between files. With two channels
// the right one is the left one, inverted and at half the level.
inline bool writeWav(const QString& path, int seed, int frames = 3000, int channels = 1)
{
    QByteArray data;
    for (int i = 0; i < frames; ++i) {
        const double v = std::sin(0.05 * (i + 1) * (seed + 1)) * std::exp(-i / 900.0) * 30000.0
            + double((std::int64_t(i) * 7919 + std::int64_t(seed) * 104729) % 511) - 255;
        appendLe(data, std::uint16_t(std::int16_t(std::lround(std::clamp(v, -32768.0, 32767.0)))), 2);
        if (channels == 2)
            appendLe(
                data, std::uint16_t(std::int16_t(std::lround(std::clamp(-v / 2, -32768.0, 32767.0)))), 2);
    }
    QByteArray b("RIFF");
    appendLe(b, 36 + data.size(), 4);
    b.append("WAVEfmt ");
    appendLe(b, 16, 4);
    appendLe(b, 1, 2); // PCM
    appendLe(b, std::uint32_t(channels), 2);
    appendLe(b, 44100, 4);
    appendLe(b, std::uint32_t(44100 * 2 * channels), 4);
    appendLe(b, std::uint32_t(2 * channels), 2);
    appendLe(b, 16, 2);
    b.append("data");
    appendLe(b, data.size(), 4);
    b.append(data);
    return writeFile(path, b);
}

// A .Gir container holding the given float samples.
inline bool writeGir(const QString& path, const std::vector<float>& samples)
{
    QByteArray b("talvoge", 8); // tag with its zero byte
    const int dataBytes = int(samples.size() * 4);
    appendLe(b, 48 + dataBytes - 12, 4);
    b.append("info");
    appendLe(b, 20, 4);
    b.append(QByteArray(16, '\0'));
    appendLe(b, 0, 4); // no info payload
    b.append("data");
    appendLe(b, dataBytes, 4);
    for (float f : samples) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        appendLe(b, bits, 4);
    }
    return writeFile(path, b);
}

// The 2048 words an import sends for this file, as the program's readers
// produce them: the WAV reader first, then the .Gir reader.
inline std::vector<unsigned int> expectedSamples(const QString& path)
{
    std::vector<unsigned int> words(2560, 0);
    CWavFile wav;
    const std::string local = path.toStdString();
    if (wav.OpenIRFile(local)) {
        if (!wav.GetIRData(words.data(), 4))
            return {};
    } else {
        AMPForVXL gir;
        if (!gir.openGirFile(local, words.data()))
            return {};
    }
    words.resize(2048);
    return words;
}

} // namespace irfixtures
