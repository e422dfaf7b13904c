#pragma once

#include <cstddef>
#include <vector>

// The one place that writes and reads the wire frame, both ways and in both
// modes:
//
//   AA 55 | body length L (u16, low byte first) | command | payload (L - 1) | checksum
//
// The checksum is CRC-16/GSM over the length field and the body, high byte
// first. There is no escaping: 0xAA 0x55 may occur inside a frame, the length
// and the checksum decide where it ends.
class FrameCodec {
public:
    static constexpr unsigned char Header0 = 0xAA;
    static constexpr unsigned char Header1 = 0x55;
    static constexpr int LengthOffset = 2;
    static constexpr int CommandOffset = 4;
    static constexpr int PayloadOffset = 5;
    // Header, length field and checksum: a frame is L + Overhead bytes.
    static constexpr int Overhead = 6;
    static constexpr int MaxBodyLength = 0xFFFF;

    // Bytes of a frame that carries payloadLength payload bytes.
    static constexpr int frameSize(int payloadLength) { return Overhead + 1 + payloadLength; }

    // Writes header, body length and command of a frame with payloadLength
    // payload bytes; the caller puts the payload at PayloadOffset and seal()
    // adds the checksum. False, with nothing written, when the whole frame
    // would not fit into capacity bytes.
    static bool begin(unsigned char* frame, std::size_t capacity, unsigned char command, int payloadLength);

    // Adds the checksum to a frame whose first 4 + L bytes are written, at
    // offsets 4 + L and 5 + L; the buffer must hold L + 6 bytes. Returns L + 6.
    static int seal(unsigned char* frame);

    // A whole frame: begin, the payload, seal. Returns its size, or 0 with
    // nothing written when it would not fit into capacity bytes.
    static int write(unsigned char* frame, std::size_t capacity, unsigned char command,
        const unsigned char* payload, int payloadLength);

    enum class Status {
        Ok,
        Incomplete, // fewer bytes than the header, the length field or the frame it announces
        NoHeader, // does not start with AA 55
        BadChecksum,
    };

    // One frame read from received bytes. The payload view never reaches past
    // the body that the length field announces, nor past the bytes given.
    struct Frame {
        Status status = Status::Incomplete;
        int bodyLength = 0; // L, from the length field
        int size = 0; // L + 6
        unsigned char command = 0; // 0 when the body is empty
        const unsigned char* payload = nullptr;
        int payloadLength = 0; // L - 1, or 0 when the body is empty

        bool ok() const { return status == Status::Ok; }
        bool hasCommand() const { return ok() && bodyLength >= 1; }
        // The frame is good and its payload holds at least n bytes.
        bool holds(int n) const { return hasCommand() && payloadLength >= n; }
    };

    // The frame at data[0]: header, length, the whole frame within size bytes,
    // and its checksum.
    static Frame read(const unsigned char* data, std::size_t size);

    // A frame as the receive thread hands it on: the vector starts at the
    // header and may hold bytes after the frame; its checksum was checked on
    // arrival, so only header and body must be there.
    static Frame readReceived(const std::vector<unsigned char>& bytes);

private:
    static Frame readBody(const unsigned char* data, std::size_t size);
};
