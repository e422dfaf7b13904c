/*
 * Lays out a firmware container in memory and saves it. The image is one summary tag, then for
 * each branch a tag directly followed by its data, with each tag pointing to the next.
 * withDefaults() fills the branches with pattern() data, build() makes the image and write()
 * stores it. tagOffset() repeats the layout sums of build(), so the two must change together.
 */
#include "mrcontainerwriter.h"

#include <cstdio>
#include <cstring>

namespace {

const char Signature[] = "Talvo_TAG";
constexpr std::size_t SignatureSize = 9;

// Stores the lowest byte first: 0x200 becomes 00 02 00 00.
void putU32(unsigned char* p, std::uint32_t v)
{
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
    p[2] = (v >> 16) & 0xFF;
    p[3] = (v >> 24) & 0xFF;
}

} // namespace

MrContainerWriter MrContainerWriter::withDefaults(int packets)
{
    MrContainerWriter w;
    const unsigned char codes[3][2] = { { 0xA2, 0xA3 }, { 0xA4, 0xA5 }, { 0xA6, 0xA7 } };
    std::uint16_t first = 0;
    for (int k = 0; k < 3; ++k) {
        MrBranch b;
        b.dataCmd = codes[k][0];
        b.replyCmd = codes[k][1];
        b.firstPacket = first;
        b.data = pattern(k + 1, std::size_t(packets) * PacketSize);
        first = std::uint16_t(first + packets);
        w.branches.push_back(std::move(b));
    }
    return w;
}

std::vector<unsigned char> MrContainerWriter::pattern(int branch, std::size_t size)
{
    std::vector<unsigned char> data(size);
    // The packet term matters: i * 7 alone repeats every 256 bytes.
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<unsigned char>(i * 7 + (i / PacketSize) * 13 + std::size_t(branch) * 31);
    return data;
}

// Counts branches from 1; an index past the last gives the end of the image.
std::size_t MrContainerWriter::tagOffset(int index) const
{
    std::size_t pos = SumTagSize;
    for (int k = 1; k < index && std::size_t(k) <= branches.size(); ++k)
        pos += BraTagSize + branches[std::size_t(k - 1)].data.size();
    return pos;
}

std::vector<unsigned char> MrContainerWriter::build() const
{
    std::vector<unsigned char> out(SumTagSize, 0);
    std::memcpy(out.data(), Signature, SignatureSize);
    // Fills bytes 9 to 39 at most, so byte 40 stays zero and ends the name.
    std::strncpy(reinterpret_cast<char*>(out.data()) + 9, product.c_str(), 31);
    out[41] = startCmd;
    out[42] = startReply;
    out[47] = static_cast<unsigned char>(branches.size());
    putU32(out.data() + 48, startParam);

    for (std::size_t k = 0; k < branches.size(); ++k) {
        const MrBranch& b = branches[k];
        std::size_t tag = out.size();
        std::size_t data = tag + BraTagSize;
        std::size_t next = data + b.data.size();
        out.resize(next, 0);
        unsigned char* t = out.data() + tag;
        std::memcpy(t, Signature, SignatureSize);
        // The data offset is stored plus one, the next tag's offset as it is; 0 there marks the
        // last branch.
        putU32(t + 9, std::uint32_t(data + 1));
        putU32(t + 13, k + 1 < branches.size() ? std::uint32_t(next) : 0);
        putU32(t + 17, std::uint32_t(b.data.size()));
        t[21] = b.dataCmd;
        t[22] = b.replyCmd;
        t[27] = b.firstPacket & 0xFF;
        t[28] = (b.firstPacket >> 8) & 0xFF;
        if (!b.data.empty())
            std::memcpy(out.data() + data, b.data.data(), b.data.size());
    }
    return out;
}

bool MrContainerWriter::write(const std::string& path) const
{
    std::vector<unsigned char> bytes = build();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing flushes buffered bytes and can fail too, so it comes first and always runs.
    ok = (std::fclose(f) == 0) && ok;
    return ok;
}
