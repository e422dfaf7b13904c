// Frames as the pedal and the program put them on the wire, for the tests.
// Written out byte by byte on purpose rather than through the program's frame
// codec, which the tests check: a fault there cannot hide behind its own output.
#pragma once

#include "common/crc16.h"

#include <QByteArray>

#include <vector>

namespace testframes {

using Bytes = std::vector<unsigned char>;

// Appends the checksum over everything after the two header bytes (the
// length field and the body), high byte first.
inline QByteArray withChecksum(QByteArray frame)
{
    const int crc
        = CRC16::Crc16Check(reinterpret_cast<unsigned char*>(frame.data()) + 2, int(frame.size()) - 2);
    frame.append(char((crc >> 8) & 0xFF)).append(char(crc & 0xFF));
    return frame;
}

// AA 55, body length (low byte first), command, payload, checksum.
inline QByteArray frameBytes(unsigned char cmd, const QByteArray& payload)
{
    const int body = int(payload.size()) + 1;
    QByteArray f;
    f.append(char(0xAA)).append(char(0x55)).append(char(body & 0xFF)).append(char(body >> 8)).append(char(cmd));
    return withChecksum(f + payload);
}

inline Bytes frame(unsigned char cmd, const Bytes& payload)
{
    const QByteArray f
        = frameBytes(cmd, QByteArray(reinterpret_cast<const char*>(payload.data()), qsizetype(payload.size())));
    return Bytes(f.begin(), f.end());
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
