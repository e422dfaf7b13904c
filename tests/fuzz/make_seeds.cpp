// Writes the seed corpora of the IR file fuzzers: make_seeds <wav dir> <gir dir>.
// Small files covering every accepted layout and the near misses.
#include "../irfile/irfilebuilder.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>

using namespace irfiletest;

namespace {

// Counts the save() calls, including failed writes. The total is printed only when all writes
// succeeded, so the printed figure is the number of files written.
int g_count = 0;

// Writes one seed and returns false on failure. Callers fold the result into ok and carry on, so
// one failure does not stop the later seeds.
bool save(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes)
{
    ++g_count;
    return writeFile((dir / name).string(), bytes);
}

// Builds interleaved sample data from the running index alone, so each run gives the same bytes.
// With two channels, left and right take alternate points of the same sine. Zero frames give an
// empty result.
Bytes signal(unsigned bits, unsigned channels, unsigned frames, bool isFloat)
{
    Bytes b;
    for (unsigned i = 0; i < frames * channels; ++i) {
        // The magnitude never exceeds 1, so the integer scaling below stays in range: 8-bit
        // samples fall within 1 to 255, centred on 128.
        const double v = std::sin(i * 0.37) * (i % 7 == 0 ? 1.0 : 0.6);
        // Float output ignores bits, so callers pass 32 with it; samples 0, 53, 106 and so on are
        // exactly 1.0. Wider integers are scaled to 32 bits and their top bytes stored low byte
        // first: 16 bits shifts by 16 then 24, 24 bits by 8, 16 and 24.
        if (isFloat)
            putFloat(b, i % 53 == 0 ? 1.0f : float(v));
        else if (bits == 8)
            b.push_back((unsigned char)(128 + v * 127));
        else
            for (unsigned k = 0; k < bits / 8; ++k)
                b.push_back((unsigned char)((long long)(v * 2147483647.0) >> (32 - bits + 8 * k)));
    }
    return b;
}

} // namespace

// Exits with 2 for a wrong argument count, 1 when a seed could not be written and 0 otherwise.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_seeds <wav dir> <gir dir>\n");
        return 2;
    }
    const std::filesystem::path wavDir = argv[1], girDir = argv[2];
    // Directories that already exist are accepted, so the tool can be run again over an old
    // corpus.
    std::filesystem::create_directories(wavDir);
    std::filesystem::create_directories(girDir);
    bool ok = true;

    struct Layout {
        const char* name;
        unsigned tag, bits;
        // The plain tags 1 and 3 go with -1, the extensible tag 0xFFFE with 22, the standard
        // length of its extension.
        int extension;
        unsigned sub;
        bool isFloat;
    };
    const Layout layouts[] = {
        { "u8", 1, 8, -1, 1, false },
        { "s16", 1, 16, -1, 1, false },
        { "s24", 1, 24, -1, 1, false },
        { "s32", 1, 32, -1, 1, false },
        { "f32", 3, 32, -1, 1, true },
        { "ext-s24", 0xFFFE, 24, 22, 1, false },
        { "ext-s32", 0xFFFE, 32, 22, 1, false },
        { "ext-f32", 0xFFFE, 32, 22, 3, true },
    };
    // Eight layouts, four rates and two channel counts give 64 files of 40 frames each, with names
    // such as s16-44100-2.
    for (const Layout& l : layouts)
        for (unsigned rate : { 44100u, 48000u, 88200u, 96000u })
            for (unsigned channels : { 1u, 2u })
                ok &= save(wavDir,
                    std::string(l.name) + "-" + std::to_string(rate) + "-" + std::to_string(channels),
                    simpleWav(l.tag, channels, rate, l.bits, signal(l.bits, channels, 40, l.isFloat),
                        l.extension, l.sub));

    // Long enough to fill the resampling windows.
    ok &= save(wavDir, "s16-48000-long", simpleWav(1, 1, 48000, 16, signal(16, 1, 2300, false)));
    // The frame counts follow the rate, so the three long files last about the same: 4500 / 96000,
    // 2300 / 48000 and 2100 / 44100 are all 47 to 48 ms.
    ok &= save(wavDir, "s16-96000-long", simpleWav(1, 1, 96000, 16, signal(16, 1, 4500, false)));
    ok &= save(wavDir, "s16-44100-long", simpleWav(1, 1, 44100, 16, signal(16, 1, 2100, false)));

    // Chunk layouts.
    const Bytes s16 = signal(16, 1, 40, false);
    // The comment text contains the word "data", so a reader that searches for the chunk id
    // instead of stepping from chunk to chunk stops at the wrong place. The 12 is the exact length
    // of that text.
    Bytes list;
    putText(list, "INFOICMT");
    put32(list, 12);
    putText(list, "data in here");
    ok &= save(wavDir, "list-before-data",
        riffWave({ fmtChunk(1, 1, 44100, 16), rawChunk("LIST", list), rawChunk("data", s16) }));
    ok &= save(wavDir, "junk-before-fmt",
        riffWave({ rawChunk("JUNK", Bytes(28, 0)), fmtChunk(0xFFFE, 1, 48000, 32, 22, 3),
            rawChunk("data", signal(32, 1, 40, true)) }));
    // A chunk of 3 bytes has an odd length, where RIFF calls for a pad byte before the next
    // header. The samples themselves are even: 41 frames of 2 bytes make 82.
    ok &= save(wavDir, "odd-chunk",
        riffWave({ fmtChunk(1, 2, 44100, 8), rawChunk("odd ", Bytes(3, 'd')),
            rawChunk("data", signal(8, 2, 41, false)) }));
    Chunk badFmt = fmtChunk(1, 1, 44100, 16);
    badFmt.overrideSize = true;
    // Close enough to the top of 32 bits that adding a 16-byte body wraps an unsigned offset to 0.
    badFmt.size = 0xFFFFFFF0u;
    ok &= save(wavDir, "broken-fmt-size", riffWave({ badFmt, rawChunk("data", s16) }));
    // Near misses.
    ok &= save(wavDir, "rate-22050", simpleWav(1, 1, 22050, 16, s16));
    ok &= save(wavDir, "channels-3", simpleWav(1, 3, 44100, 16, signal(16, 3, 20, false)));
    // Carries the extensible tag but an extension of 0 instead of 22, so there is no room for a
    // sub-format.
    ok &= save(wavDir, "ext-size-0", simpleWav(0xFFFE, 1, 44100, 32, signal(32, 1, 20, true), 0));
    // Files whose declared sizes reach past their end.
    Chunk longData = rawChunk("data", s16);
    longData.overrideSize = true;
    // Still positive as a signed 32-bit number, unlike the fmt size above, while the chunk really
    // holds 40 samples of 2 bytes.
    longData.size = 0x7FFFFFF0u;
    ok &= save(wavDir, "data-past-end", riffWave({ fmtChunk(1, 1, 44100, 16), longData }));
    // The fmt chunk is appended by hand after the samples, because it has to stop in the middle of
    // its body.
    Bytes extCut = riffWave({ rawChunk("data", signal(32, 1, 4, true)) });
    putText(extCut, "fmt ");
    put32(extCut, 40);
    const Bytes extFmt = fmtChunk(0xFFFE, 1, 44100, 32, 22, 3).body;
    // Of the 40 bytes declared, 18 are present: the 16 basic ones and the 2-byte extension length.
    // The 22 bytes which that length promises are missing.
    extCut.insert(extCut.end(), extFmt.begin(), extFmt.begin() + 18);
    ok &= save(wavDir, "extension-cut", extCut);
    ok &= save(wavDir, "gir-as-wav", girFile("talvoge", Bytes(), floats({ 0.5f })));

    // .Gir containers.
    std::vector<float> values;
    for (int i = 0; i < 1100; ++i)
        values.push_back(float(std::sin(i * 0.21)));
    // Full scale both ways, a value beyond it and a NaN. They sit below index 100 so that the
    // shortened containers carry them too.
    values[3] = 1.0f;
    values[4] = -1.0f;
    values[5] = 2.5f;
    values[6] = std::numeric_limits<float>::quiet_NaN();
    const Bytes info { 'c', 'a', 'b', ' ', '1' };
    ok &= save(girDir, "talvoge-100",
        girFile("talvoge", info, floats(std::vector<float>(values.begin(), values.begin() + 100))));
    ok &= save(girDir, "talvost-100",
        girFile("talvost", info, floats(std::vector<float>(values.begin(), values.begin() + 100))));
    ok &= save(girDir, "talvoge-1100", girFile("talvoge", info, floats(values)));
    ok &= save(girDir, "empty", girFile("talvoge", Bytes(), Bytes()));
    // Seven bytes are one whole 4-byte float and three left over.
    ok &= save(girDir, "odd-data", girFile("talvost", info, Bytes { 1, 2, 3, 4, 5, 6, 7 }));
    ok &= save(girDir, "length-off", girFile("talvoge", info, floats({ 0.5f }), 1));
    Bytes hugeInfo = girFile("talvoge", info, floats({ 0.5f }));
    // Overwrites a 4-byte field in place with 0xFFFFFFFF, which reads the same in either byte
    // order. The offsets are fixed, so they must follow any change to the header that girFile()
    // writes.
    hugeInfo[36] = hugeInfo[37] = hugeInfo[38] = hugeInfo[39] = 0xFF;
    ok &= save(girDir, "info-length-huge", hugeInfo);
    ok &= save(girDir, "wav-as-gir", simpleWav(1, 1, 44100, 16, s16));

    if (!ok) {
        std::fprintf(stderr, "make_seeds: cannot write the corpus\n");
        return 1;
    }
    std::printf("make_seeds: %d files\n", g_count);
    return 0;
}
