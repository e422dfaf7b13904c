/*
 * Builds the complete WAV file in memory, a 44-byte header followed by packed samples, and then
 * replaces the target in one step, so a failed write leaves an existing file as it was.
 */
#include "cli/wavwriter.h"

#include <QByteArray>
#include <QSaveFile>

#include <cstdint>

namespace {

void appendLe(QByteArray& bytes, std::uint32_t value, int count)
{
    for (int i = 0; i < count; ++i)
        bytes.append(char((value >> (8 * i)) & 0xFF));
}

} // namespace

bool WavWriter::writeMono24(
    const QString& path, const std::vector<unsigned int>& words, int sampleRate, QString* error)
{
    const std::uint32_t dataSize = std::uint32_t(words.size() * 3);
    QByteArray bytes;
    bytes.reserve(44 + int(dataSize) + 1);
    bytes.append("RIFF");
    // The RIFF size counts all that follows its own field, padding included, while the data size
    // leaves the padding out: 5 words give 15 data bytes, a RIFF size of 52 and a 60-byte file.
    appendLe(bytes, 36 + dataSize + (dataSize & 1u), 4);
    bytes.append("WAVEfmt ");
    appendLe(bytes, 16, 4);
    appendLe(bytes, 1, 2); // integer PCM
    appendLe(bytes, 1, 2); // mono
    appendLe(bytes, std::uint32_t(sampleRate), 4);
    appendLe(bytes, std::uint32_t(sampleRate) * 3, 4);
    appendLe(bytes, 3, 2);
    appendLe(bytes, 24, 2);
    bytes.append("data");
    appendLe(bytes, dataSize, 4);
    for (unsigned int word : words)
        appendLe(bytes, word & 0xFFFFFFu, 3);
    if (dataSize & 1u)
        bytes.append('\0'); // chunks are padded to an even size

    // Written aside and renamed: an interrupted run never leaves half a file.
    QSaveFile file(path);
    // The checks run in order, so a short write never reaches commit().
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}
