#include "common/localpath.h"

namespace {

constexpr char16_t KeptBase = 0xDC00;

// Length of the valid UTF-8 sequence at s[i], or 0.
int sequenceLength(QByteArrayView s, qsizetype i, char32_t* codePoint)
{
    const unsigned char lead = static_cast<unsigned char>(s[i]);
    int length;
    char32_t value;
    char32_t minimum;
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (i + length > s.size())
        return 0;
    for (int k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(s[i + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *codePoint = value;
    return length;
}

} // namespace

QString LocalPath::fromBytes(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size();) {
        char32_t codePoint = 0;
        const int length = sequenceLength(bytes, i, &codePoint);
        if (length == 0) {
            out.append(QChar(char16_t(KeptBase + static_cast<unsigned char>(bytes[i]))));
            ++i;
            continue;
        }
        if (QChar::requiresSurrogates(codePoint)) {
            out.append(QChar(QChar::highSurrogate(codePoint)));
            out.append(QChar(QChar::lowSurrogate(codePoint)));
        } else {
            out.append(QChar(char16_t(codePoint)));
        }
        i += length;
    }
    return out;
}

int LocalPath::keptByte(QChar c)
{
    // Only bytes 0x80..0xFF are ever kept: an ASCII byte is always valid.
    return c.unicode() >= KeptBase + 0x80 && c.unicode() <= KeptBase + 0xFF ? c.unicode() - KeptBase : -1;
}

std::string LocalPath::bytes(const QString& path)
{
    std::string out;
    out.reserve(std::size_t(path.size()));
    qsizetype start = 0;
    const auto flush = [&](qsizetype end) {
        if (end > start) {
            const QByteArray utf8 = QStringView(path).mid(start, end - start).toUtf8();
            out.append(utf8.constData(), std::size_t(utf8.size()));
        }
    };
    for (qsizetype i = 0; i < path.size(); ++i) {
        const int byte = keptByte(path[i]);
        // A low surrogate after a high one is half of a pair, not a kept byte.
        if (byte < 0 || (i > 0 && path[i - 1].isHighSurrogate()))
            continue;
        flush(i);
        out.push_back(char(byte));
        start = i + 1;
    }
    flush(path.size());
    return out;
}
