// Builds LP07.mr firmware containers: the summary tag, then per branch a tag
// chained to the next one and the branch's data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct MrBranch {
    unsigned char dataCmd = 0xA2;
    unsigned char replyCmd = 0xA3;
    std::uint16_t firstPacket = 0;
    std::vector<unsigned char> data;
};

class MrContainerWriter {
public:
    static constexpr std::size_t SumTagSize = 128;
    static constexpr std::size_t BraTagSize = 512;
    static constexpr std::size_t PacketSize = 512;

    std::string product = "LP07";
    unsigned char startCmd = 0xA0;
    unsigned char startReply = 0xA1;
    std::uint32_t startParam = 0;
    std::vector<MrBranch> branches;

    // Three generated branches of `packets` packets each, with the codes the
    // virtual pedal expects by default and packet numbers counted across the file.
    static MrContainerWriter withDefaults(int packets);
    // Reproducible filler data for branch `branch` (from 1); every packet differs.
    static std::vector<unsigned char> pattern(int branch, std::size_t size);

    // File offset of branch `index`'s tag (from 1) in build()'s output.
    std::size_t tagOffset(int index) const;
    std::vector<unsigned char> build() const;
    // Writes build() to `path`; false when the file cannot be written.
    bool write(const std::string& path) const;
};
