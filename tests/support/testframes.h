// Frames as the pedal and the program put them on the wire, for the tests.
// Built by wireframe.h on purpose rather than through the program's frame codec
// and checksum, which the tests check: a fault there cannot hide behind its own
// output.
#pragma once

#include "wireframe.h"

#include <QByteArray>

#include <vector>

namespace testframes {

using Bytes = std::vector<unsigned char>;

// Appends the checksum over everything after the two header bytes (the
// length field and the body), high byte first.
inline QByteArray withChecksum(QByteArray frame)
{
    const uint16_t crc = wireframe::crc16(
        reinterpret_cast<const unsigned char*>(frame.constData()) + 2, std::size_t(frame.size()) - 2);
    frame.append(char((crc >> 8) & 0xFF)).append(char(crc & 0xFF));
    return frame;
}

inline Bytes frame(unsigned char cmd, const Bytes& payload)
{
    return wireframe::frame(cmd, payload);
}

// AA 55, body length (low byte first), command, payload, checksum.
inline QByteArray frameBytes(unsigned char cmd, const QByteArray& payload)
{
    const Bytes f = frame(cmd, Bytes(payload.begin(), payload.end()));
    return QByteArray(reinterpret_cast<const char*>(f.data()), qsizetype(f.size()));
}

// An IR data packet the pedal accepts at any time (sequence 0 starts an
// upload): slot, sequence 0, 512 data bytes, the zero byte; 522 bytes.
inline Bytes irPacket(unsigned char slot, unsigned char fill)
{
    Bytes payload { slot, 0 };
    payload.resize(2 + 512, fill);
    payload.push_back(0);
    return frame(0xE2, payload);
}

} // namespace testframes
