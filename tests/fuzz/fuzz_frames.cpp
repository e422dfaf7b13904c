// The receive thread's frame reassembly fed with arbitrary reads, as its loop
// feeds it. The input is a series of reads, each a selector byte and the
// read's bytes: a selector below 0x80 gives an HID-sized read of 1 to 64
// bytes, one above a bulk-sized read of 65 to 512 bytes.
//
// Checks, after every read: the buffer is what was received and not yet
// consumed (a suffix of the stream) and stays bounded. For every frame handed
// on: it starts with the header, its length fits the vector, its checksum is
// right, the vector is the received stream from the frame on, and frames come
// in order without overlapping. At the end, the frames handed on are exactly
// those a plain scan of the whole stream finds: none lost, none twice. The
// frame codec, which the reassembly reads with, is also checked on its own on
// every frame handed on and on the input as a whole.
#include "common/crc16.h"
#include "common/framecodec.h"
#include "common/qzkbasereceivethread.h"
#include "fuzzfile.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::size_t MaxRead = 512;
// The longest frame the length field can announce, plus stray bytes of one read before it.
constexpr std::size_t BufferBound = 65535 + 6 + 2 * MaxRead;

bool checksumOk(const unsigned char* f, int length)
{
    const int expected = f[4 + length] << 8 | f[5 + length];
    return expected == (CRC16::Crc16Check(const_cast<unsigned char*>(f) + 2, length + 2) & 0xFFFF);
}

// Every frame of the stream, found from its start with resynchronisation
// behind each 0xAA that does not lead a valid frame.
std::vector<Bytes> scanStream(const Bytes& s)
{
    std::vector<Bytes> frames;
    std::size_t p = 0;
    for (;;) {
        const auto it = std::find(s.begin() + std::ptrdiff_t(p), s.end(), 0xAA);
        const std::size_t q = std::size_t(it - s.begin());
        if (q + 4 > s.size())
            return frames; // no header, or one whose length field has not all arrived
        if (s[q + 1] != 0x55) {
            p = q + 1;
            continue;
        }
        const int length = s[q + 2] | s[q + 3] << 8;
        if (s.size() - q < std::size_t(length) + 6)
            return frames; // still arriving
        if (checksumOk(s.data() + q, length)) {
            frames.emplace_back(s.begin() + std::ptrdiff_t(q), s.begin() + std::ptrdiff_t(q + length + 6));
            p = q + length + 6;
        } else {
            p = q + 1;
        }
    }
}

// The frame codec on raw bytes: its reader agrees with the frame rules, its
// payload view stays inside the body and the bytes given, and readReceived
// (header and body only) accepts what read accepts. What its writer builds
// reads back whole; a frame one byte too large for the buffer is not written.
void checkCodec(const unsigned char* data, std::size_t size)
{
    const FrameCodec::Frame f = FrameCodec::read(data, size);
    const bool header = size >= 2 && data[0] == 0xAA && data[1] == 0x55;
    const int length = size >= 4 ? data[2] | data[3] << 8 : -1;
    const bool whole = header && length >= 0 && size >= std::size_t(length) + 6;
    FUZZ_CHECK(f.ok() == (whole && checksumOk(data, length)));
    if (f.ok()) {
        FUZZ_CHECK(f.bodyLength == length && f.size == length + 6);
        FUZZ_CHECK(f.hasCommand() == (length >= 1));
        if (f.hasCommand()) {
            FUZZ_CHECK(f.command == data[4] && f.payloadLength == length - 1);
            FUZZ_CHECK(f.payload == data + 5 && f.payload + f.payloadLength <= data + size);
        }
    }
    const Bytes copy(data, data + size);
    const FrameCodec::Frame r = FrameCodec::readReceived(copy);
    FUZZ_CHECK(r.ok() == (header && length >= 0 && size >= std::size_t(length) + 4));
    if (f.ok())
        FUZZ_CHECK(r.ok() && r.bodyLength == f.bodyLength && r.payloadLength == f.payloadLength);
    if (r.hasCommand())
        FUZZ_CHECK(r.payload == copy.data() + 5 && r.payload + r.payloadLength <= copy.data() + size);

    const int payloadLength = int(std::min<std::size_t>(size, 1024));
    const int frameSize = FrameCodec::frameSize(payloadLength);
    const unsigned char command = size ? data[0] : 0;
    Bytes out(std::size_t(frameSize) + 4, 0x5A);
    FUZZ_CHECK(FrameCodec::write(out.data(), std::size_t(frameSize) - 1, command, data, payloadLength) == 0);
    FUZZ_CHECK(std::all_of(out.begin(), out.end(), [](unsigned char b) { return b == 0x5A; }));
    FUZZ_CHECK(
        FrameCodec::write(out.data(), std::size_t(frameSize), command, data, payloadLength) == frameSize);
    FUZZ_CHECK(std::all_of(out.end() - 4, out.end(), [](unsigned char b) { return b == 0x5A; }));
    const FrameCodec::Frame back = FrameCodec::read(out.data(), out.size());
    FUZZ_CHECK(back.hasCommand() && back.command == command && back.payloadLength == payloadLength);
    FUZZ_CHECK(payloadLength == 0 || std::memcmp(back.payload, data, std::size_t(payloadLength)) == 0);
}

struct Observer {
    Bytes stream; // every byte the reads appended, in order
    std::size_t consumed = 0; // end of the last frame handed on, in the stream
    std::vector<Bytes> frames;

    void onFrame(const Bytes& v)
    {
        FUZZ_CHECK(v.size() >= 6 && v[0] == 0xAA && v[1] == 0x55);
        const int length = v[2] | v[3] << 8;
        FUZZ_CHECK(std::size_t(length) + 6 <= v.size());
        FUZZ_CHECK(checksumOk(v.data(), length));
        FUZZ_CHECK(v.size() <= stream.size());
        const std::size_t at = stream.size() - v.size();
        FUZZ_CHECK(at >= consumed);
        FUZZ_CHECK(std::equal(v.begin(), v.end(), stream.begin() + std::ptrdiff_t(at)));
        consumed = at + std::size_t(length) + 6;
        checkCodec(v.data(), v.size());
        frames.emplace_back(v.begin(), v.begin() + length + 6);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size)
{
    QZKBaseReceiveThread receiver;
    Observer seen;
    QObject::connect(
        &receiver, &QZKBaseReceiveThread::emitCMDCallback, &receiver,
        [&seen](std::vector<unsigned char> frame) { seen.onFrame(frame); }, Qt::DirectConnection);

    Bytes read;
    std::size_t i = 0;
    while (i < size) {
        const unsigned char selector = data[i++];
        std::size_t n = selector < 0x80 ? (selector & 63u) + 1
                                        : std::min<std::size_t>(65 + (selector & 0x7Fu) * 4, MaxRead);
        n = std::min(n, size - i);
        if (n == 0)
            break; // the loop never hands on an empty read
        read.assign(data + i, data + i + n);
        i += n;

        // The loop's rule for what of a read is frame data: not byte 0, and
        // not the last byte of a read longer than an HID report.
        const std::size_t end = n > 64 ? n - 1 : n;
        if (n > 1)
            seen.stream.insert(seen.stream.end(), read.begin() + 1, read.begin() + std::ptrdiff_t(end));
        receiver.DealData(read.data(), int(n));

        const Bytes& buffer = receiver.recvBuffer();
        FUZZ_CHECK(buffer.size() <= BufferBound);
        FUZZ_CHECK(buffer.size() <= seen.stream.size());
        FUZZ_CHECK(
            std::equal(buffer.begin(), buffer.end(), seen.stream.end() - std::ptrdiff_t(buffer.size())));
        FUZZ_CHECK(seen.stream.size() - buffer.size() >= seen.consumed);
        FUZZ_CHECK(receiver.scanIndex() >= 0 && std::size_t(receiver.scanIndex()) <= buffer.size());
    }

    FUZZ_CHECK(seen.frames == scanStream(seen.stream));
    checkCodec(data, size);
    return 0;
}
