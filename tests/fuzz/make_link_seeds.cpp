// Writes the seed corpora of the link-side fuzzers:
//   make_link_seeds <mr dir> <frames dir> <replies dir>
// Firmware containers (valid ones with their branches, and the near misses),
// read sequences for the frame reassembly, and reply sessions for the reply
// handlers, each in the input layout its fuzzer describes.
#include "fuzzframe.h"
#include "mrcontainerwriter.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
// These two are shared by save and main: each seed written counts once, and one failed stream
// leaves g_ok false for the rest of the run, so main checks for errors once, after all three
// corpora.
int g_count = 0;
bool g_ok = true;

// The directory must already exist, because an ofstream does not create it; main does that before
// the first seed. An existing file of the same name is replaced.
void save(const fs::path& dir, const std::string& name, const FuzzBytes& bytes)
{
    ++g_count;
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    g_ok = g_ok && bool(out);
}

// A nonzero width gives a fixed field: shorter text is filled with zeros, longer text is cut
// without a terminator. Width 0 keeps the text's own length.
FuzzBytes text(const std::string& s, std::size_t width = 0)
{
    FuzzBytes b(s.begin(), s.end());
    if (width)
        b.resize(width, 0);
    return b;
}

FuzzBytes operator+(FuzzBytes a, const FuzzBytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Overwrites four bytes, low byte first. The caller must keep at + 4 within the vector, as nothing
// is checked here.
void putU32(FuzzBytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + std::size_t(i)] = static_cast<unsigned char>(v >> (8 * i));
}

// --- containers ---

void containerSeeds(const fs::path& dir)
{
    save(dir, "three-branches", MrContainerWriter::withDefaults(2).build());

    MrContainerWriter one;
    one.branches.push_back({ 0xA2, 0xA3, 0x0100, MrContainerWriter::pattern(1, 1000) });
    const FuzzBytes oneBranch = one.build();
    save(dir, "one-branch-tail", oneBranch);

    MrContainerWriter empty;
    empty.branches.push_back({ 0xA2, 0xA3, 0, {} });
    empty.branches.push_back({ 0xA4, 0xA5, 0, MrContainerWriter::pattern(2, 512) });
    save(dir, "empty-first-branch", empty.build());

    const FuzzBytes three = MrContainerWriter::withDefaults(1).build();
    FuzzBytes ignoredPos = three;
    putU32(ignoredPos, 128 + 9, 0xFFFFFFF0u); // branch 1's data position is not consulted
    save(dir, "branch1-position-ignored", ignoredPos);

    // The container fuzzer reads the branch count as a signed char, so 0x80 means -128, not 128.
    FuzzBytes negative = three;
    negative[47] = 0x80;
    save(dir, "negative-count", negative);
    FuzzBytes tooMany = three;
    tooMany[47] = 4;
    save(dir, "count-past-chain", tooMany);
    // The link to the next tag lands inside the file, 100 bytes before its end, so a check of the
    // tag's start alone does not settle this case.
    FuzzBytes chainPastEnd = three;
    putU32(chainPastEnd, 128 + 13, std::uint32_t(three.size() - 100));
    save(dir, "chain-past-end", chainPastEnd);
    // Tag 2 names offset 128, the first tag, as its successor, so only the branch count ends a
    // walk along the chain.
    FuzzBytes chainLoop = three;
    const std::size_t tag2 = MrContainerWriter::withDefaults(1).tagOffset(2);
    putU32(chainLoop, tag2 + 13, 128);
    save(dir, "chain-back-to-first", chainLoop);
    // A size this large wraps when added to a start in 32 bits: 0x200 + 0xFFFFFF00 gives 0x100.
    // The size has to be compared with what is left of the file instead.
    FuzzBytes sizePastEnd = three;
    putU32(sizePastEnd, tag2 + 17, 0xFFFFFF00u);
    save(dir, "size-past-end", sizePastEnd);
    // Positions of later branches count from 1, so 0 has no byte to point to and subtracting 1
    // from it wraps.
    FuzzBytes positionZero = three;
    putU32(positionZero, tag2 + 9, 0);
    save(dir, "position-zero", positionZero);
    // Index 8 is the last of the nine signature bytes compared, so a shorter comparison would miss
    // the change.
    FuzzBytes badSignature = three;
    badSignature[8] = 'g';
    save(dir, "bad-signature", badSignature);
    save(dir, "summary-only", FuzzBytes(three.begin(), three.begin() + 128));

    // The first line also goes through the path conversion.
    save(dir, "path-ascii", text("/usr/share/lp07-editor/Fireware/LP07.mr\n"));
    save(dir, "path-utf8", text("/home/j\xC3\xB6rg/\xE9\x9F\xB3/\xF0\x9F\x8E\xB8/Fireware/LP07.mr\n"));
    // 259 characters and a terminator fill the 260 places of the wide path exactly.
    save(dir, "path-259", text(std::string(259, 'p') + "\n"));
    save(dir, "path-overlong-utf8", text("/tmp/\xC0\xAF\xED\xA0\x80\n"));
}

// --- reads for the reassembly: selector byte, then the read's bytes ---

// A full 64-byte HID read: count byte, the bytes, filled up with `filler`.
FuzzBytes hidRead(const FuzzBytes& bytes, unsigned char filler = 0)
{
    // Selector 63 makes the fuzzer take (63 & 63) + 1 = 64 bytes: the count byte and 63 more. The
    // record is thus 65 bytes, and anything past 63 stream bytes would be cut by the resize.
    FuzzBytes r { 63, static_cast<unsigned char>(bytes.size()) };
    r.insert(r.end(), bytes.begin(), bytes.end());
    r.resize(65, filler);
    return r;
}

// The selector is the number of bytes, since the fuzzer adds one for the count byte: one byte
// gives selector 1 and a read of two. Holds for up to 63 bytes.
FuzzBytes shortRead(const FuzzBytes& bytes)
{
    FuzzBytes r { static_cast<unsigned char>(bytes.size()), static_cast<unsigned char>(bytes.size()) };
    return r + bytes;
}

FuzzBytes hidReads(const FuzzBytes& stream)
{
    FuzzBytes out;
    for (std::size_t at = 0; at < stream.size(); at += 63)
        out = out
            + hidRead(FuzzBytes(stream.begin() + std::ptrdiff_t(at),
                stream.begin() + std::ptrdiff_t(std::min(stream.size(), at + 63))));
    return out;
}

void frameSeeds(const fs::path& dir)
{
    const FuzzBytes version = fuzzFrame(
        0x01, text("LP07", 32) + text("V1.0.0", 7) + text("V1.2.0", 7) + text("V1.0.1", 7) + text("A", 2));
    const FuzzBytes flags = fuzzFrame(0xE6, { 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0 });
    const FuzzBytes ack = fuzzFrame(0xE3, { 0, 5 });

    save(dir, "one-frame", hidRead(ack));
    save(dir, "version-answer-two-reads", hidReads(version));
    save(dir, "two-frames-one-read", hidRead(ack + flags));
    save(dir, "split-after-stray",
        hidRead(FuzzBytes(56, 0) + FuzzBytes(flags.begin(), flags.begin() + 7))
            + hidRead(FuzzBytes(flags.begin() + 7, flags.end())));
    FuzzBytes bad = ack;
    bad.back() ^= 1;
    save(dir, "bad-checksum-then-good", hidRead(bad + flags));
    save(dir, "lone-header-byte",
        hidRead(FuzzBytes { 0x12, 0x34, 0xAA }, 0xAA) + shortRead(FuzzBytes(ack.begin() + 1, ack.end())));
    save(dir, "good-inside-bad", hidRead(FuzzBytes { 0xAA, 0x55, 0x06, 0x00 } + ack + FuzzBytes(8, 0x11)));
    save(dir, "empty-body", hidRead(fuzzFrameOfBody({})));
    save(dir, "data-packet-size", hidReads(fuzzFrame(0xE2, FuzzBytes(515, 0x5A))));
    // A bulk read: 512 bytes, its last one no frame data.
    FuzzBytes bulk { 0xF0, 0x00 };
    bulk = bulk + version + ack;
    bulk.resize(1 + 511, 0);
    bulk.push_back(0xAA);
    save(dir, "bulk-read", bulk);
    save(dir, "long-length-waits",
        hidRead(FuzzBytes { 0xAA, 0x55, 0xFF, 0x7F } + ack) + hidReads(FuzzBytes(300, 0x11) + flags));
    FuzzBytes bytewise;
    for (unsigned char b : ack)
        bytewise = bytewise + shortRead({ b });
    save(dir, "one-byte-reads", bytewise + FuzzBytes { 0, 0 } + bytewise);
}

// --- reply sessions: records of the reply fuzzer ---

FuzzBytes linkRecord(const FuzzBytes& body, const FuzzBytes& tail = {})
{
    FuzzBytes r { 0, static_cast<unsigned char>(body.size() & 0xFF),
        static_cast<unsigned char>(body.size() >> 8) };
    r = r + body;
    r.push_back(static_cast<unsigned char>(tail.size()));
    return r + tail;
}

FuzzBytes directRecord(const FuzzBytes& v)
{
    FuzzBytes r { 1, static_cast<unsigned char>(v.size() & 0xFF), static_cast<unsigned char>(v.size() >> 8) };
    return r + v;
}

FuzzBytes body(unsigned char code, const FuzzBytes& payload)
{
    return FuzzBytes { code } + payload;
}

// Ten 16-bit values, high byte first, counting up from fill: 0xFFF0 gives 0xFFF0 to 0xFFF9, far
// above the limits the fuzzer checks in stored presets.
FuzzBytes presetRecord(unsigned char index, unsigned short fill)
{
    FuzzBytes r { index };
    for (int i = 0; i < 10; ++i) {
        r.push_back(static_cast<unsigned char>((fill + i) >> 8));
        r.push_back(static_cast<unsigned char>(fill + i));
    }
    return r;
}

void replySeeds(const fs::path& dir)
{
    const FuzzBytes identity
        = text("LP07", 32) + text("V1.0.0", 7) + text("V1.2.0", 7) + text("V1.0.1", 7) + text("B", 2);
    FuzzBytes names;
    for (const char* n : { "Studio 412", "My Greenback 2x12", "" })
        names = names + text(n, 50);
    names = names + FuzzBytes(50 * 8, 0);
    std::fill(names.begin() + 100, names.begin() + 150, 'x'); // a name of 50 bytes, no terminator
    const FuzzBytes padding = FuzzBytes(40, 0);

    save(dir, "startup",
        linkRecord(body(0x01, identity), padding) + linkRecord(body(0xE6, FuzzBytes(11, 1)))
            + linkRecord(body(0xE7, names), { 0x11, 0x22 }));
    save(dir, "delete",
        FuzzBytes { 2, 2 } + linkRecord(body(0xE5, { 1 }), padding) + FuzzBytes { 2, 3 }
            + linkRecord(body(0xE5, { 11 })));
    save(dir, "presets",
        linkRecord(body(0x91, { 1, 1 })) + linkRecord(body(0x9A, presetRecord(1, 0xFFF0)))
            + linkRecord(body(0x9A, presetRecord(13, 7))) + linkRecord(body(0x9C, presetRecord(14, 3)))
            + linkRecord(body(0x9C, presetRecord(0, 50))) + linkRecord(body(0x91, { 5, 0 })));
    FuzzBytes cab;
    for (unsigned char code = 0x92; code <= 0x96; ++code)
        cab = cab + linkRecord(body(code, { static_cast<unsigned char>(code & 1), 0x01, 0xF4 }));
    save(dir, "cab-edits",
        cab + linkRecord(body(0x97, { 1 })) + linkRecord(body(0x98, { 1, 0 }))
            + linkRecord(body(0xED, { 7 })));
    FuzzBytes acks;
    for (unsigned char seq = 0; seq < 13; ++seq)
        acks = acks + linkRecord(body(0xE3, { 0, seq }), padding);
    save(dir, "import-acks", acks);
    save(dir, "update-replies",
        linkRecord(body(0x01, identity)) + linkRecord(body(0xA1, { 1 })) + linkRecord(body(0xA3, { 1 }))
            + linkRecord(body(0xA3, { 0 })) + linkRecord(body(0x01, text("LP08", 55))));
    // Replies whose length field stops at the command byte, then ones cut inside their body.
    FuzzBytes shortOnes;
    for (unsigned char code : { 0x01, 0xE3, 0xE5, 0xE6, 0xE7, 0x91, 0x92, 0x98, 0x9A, 0x9C, 0xA1, 0xA3 })
        shortOnes = shortOnes + linkRecord(body(code, {}), text("LP07", 40));
    save(dir, "short-replies", shortOnes);
    const FuzzBytes whole = fuzzFrame(0xE7, names);
    const FuzzBytes identityFrame = fuzzFrame(0x01, identity);
    save(dir, "direct-vectors",
        directRecord(whole + FuzzBytes(30, 0x33))
            + directRecord(FuzzBytes(whole.begin(), whole.begin() + 300))
            + directRecord(fuzzFrame(0xE3, { 0, 4 })) + directRecord({ 0xAA, 0x55, 0x00, 0x00 })
            + directRecord(FuzzBytes(identityFrame.begin(), identityFrame.begin() + 40)));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_link_seeds <mr dir> <frames dir> <replies dir>\n");
        return 2;
    }
    const fs::path mr = argv[1], frames = argv[2], replies = argv[3];
    for (const fs::path& d : { mr, frames, replies })
        fs::create_directories(d);
    containerSeeds(mr);
    frameSeeds(frames);
    replySeeds(replies);
    if (!g_ok) {
        std::fprintf(stderr, "make_link_seeds: cannot write the corpus\n");
        return 1;
    }
    std::printf("make_link_seeds: %d files\n", g_count);
    return 0;
}
