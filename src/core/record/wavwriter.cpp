#include "record/wavwriter.h"

#include "record/atomicwrite.h"

#include <QByteArray>

#include <cstdint>
#include <utility>

namespace {

void appendLe(QByteArray& bytes, std::uint32_t value, int count)
{
    for (int i = 0; i < count; ++i)
        bytes.append(char((value >> (8 * i)) & 0xFF));
}

} // namespace

QByteArray WavWriter::mono24Bytes(const std::vector<unsigned int>& words, int sampleRate)
{
    const std::uint32_t dataSize = std::uint32_t(words.size() * 3);
    QByteArray bytes;
    bytes.reserve(44 + int(dataSize) + 1);
    bytes.append("RIFF");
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
    return bytes;
}

bool WavWriter::readMono24(const QByteArray& file, int sampleRate, std::vector<unsigned int>& words)
{
    constexpr qsizetype HeaderSize = 44;
    if (file.size() < HeaderSize)
        return false;
    const qsizetype dataSize = qsizetype(std::uint8_t(file[40])) | qsizetype(std::uint8_t(file[41])) << 8
        | qsizetype(std::uint8_t(file[42])) << 16 | qsizetype(std::uint8_t(file[43])) << 24;
    if (dataSize % 3 != 0 || HeaderSize + dataSize + (dataSize & 1) != file.size())
        return false;
    std::vector<unsigned int> read(std::size_t(dataSize / 3));
    for (std::size_t i = 0; i < read.size(); ++i) {
        const auto* b
            = reinterpret_cast<const std::uint8_t*>(file.constData() + HeaderSize + 3 * qsizetype(i));
        read[i] = unsigned(b[0]) | unsigned(b[1]) << 8 | unsigned(b[2]) << 16;
    }
    // Anything but the exact layout this class writes is not one of its files.
    if (mono24Bytes(read, sampleRate) != file)
        return false;
    words = std::move(read);
    return true;
}

PedalResult<> WavWriter::writeMono24(
    const QString& path, const std::vector<unsigned int>& words, int sampleRate)
{
    return writeFileAtomically(path, mono24Bytes(words, sampleRate));
}
