#include "common/framecodec.h"

#include "common/crc16.h"

#include <cstring>

namespace {

int lengthField(const unsigned char* frame)
{
    // Low byte first: the bytes 34 12 read as 0x1234.
    return frame[FrameCodec::LengthOffset] | frame[FrameCodec::LengthOffset + 1] << 8;
}

int checksumOf(const unsigned char* frame, int bodyLength)
{
    // The 2 extra bytes are the length field; the header stays outside the sum. The cast is
    // harmless, as Crc16Check() only reads.
    return CRC16::Crc16Check(const_cast<unsigned char*>(frame) + FrameCodec::LengthOffset, bodyLength + 2)
        & 0xFFFF;
}

} // namespace

bool FrameCodec::begin(unsigned char* frame, std::size_t capacity, unsigned char command, int payloadLength)
{
    const int body = 1 + payloadLength;
    if (!frame || payloadLength < 0 || body > MaxBodyLength
        || capacity < std::size_t(frameSize(payloadLength)))
        return false;
    frame[0] = Header0;
    frame[1] = Header1;
    frame[LengthOffset] = static_cast<unsigned char>(body & 0xFF);
    frame[LengthOffset + 1] = static_cast<unsigned char>(body >> 8);
    frame[CommandOffset] = command;
    return true;
}

int FrameCodec::seal(unsigned char* frame)
{
    const int body = lengthField(frame);
    const int crc = checksumOf(frame, body);
    // With a body of 4 the checksum lands at offsets 8 and 9, and 10 is returned.
    frame[4 + body] = static_cast<unsigned char>(crc >> 8);
    frame[5 + body] = static_cast<unsigned char>(crc & 0xFF);
    return body + Overhead;
}

int FrameCodec::write(unsigned char* frame, std::size_t capacity, unsigned char command,
    const unsigned char* payload, int payloadLength)
{
    if (!begin(frame, capacity, command, payloadLength))
        return 0;
    if (payloadLength > 0)
        std::memmove(frame + PayloadOffset, payload, std::size_t(payloadLength));
    return seal(frame);
}

FrameCodec::Frame FrameCodec::readBody(const unsigned char* data, std::size_t size)
{
    Frame f;
    if (!data || size == 0)
        return f;
    // A lone 0xAA may be the start of a frame still arriving, so it counts as Incomplete, not as
    // NoHeader.
    if (data[0] != Header0 || (size >= 2 && data[1] != Header1)) {
        f.status = Status::NoHeader;
        return f;
    }
    if (size < std::size_t(CommandOffset))
        return f;
    f.bodyLength = lengthField(data);
    f.size = f.bodyLength + Overhead;
    // The announced lengths are already filled in when this returns Incomplete. Checksum bytes are
    // not required here.
    if (size < std::size_t(CommandOffset + f.bodyLength))
        return f;
    f.status = Status::Ok;
    // An empty body is still Ok, but leaves the command 0 and the payload null.
    if (f.bodyLength >= 1) {
        f.command = data[CommandOffset];
        f.payload = data + PayloadOffset;
        f.payloadLength = f.bodyLength - 1;
    }
    return f;
}

FrameCodec::Frame FrameCodec::read(const unsigned char* data, std::size_t size)
{
    Frame f = readBody(data, size);
    if (!f.ok())
        return f;
    if (size < std::size_t(f.size)) {
        f.status = Status::Incomplete;
        return f;
    }
    // High byte first, unlike the length field.
    const int sent = data[4 + f.bodyLength] << 8 | data[5 + f.bodyLength];
    if (sent != checksumOf(data, f.bodyLength))
        f.status = Status::BadChecksum;
    return f;
}

FrameCodec::Frame FrameCodec::readReceived(const std::vector<unsigned char>& bytes)
{
    return readBody(bytes.data(), bytes.size());
}
