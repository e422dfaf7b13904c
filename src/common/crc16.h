#pragma once

#include <array>

// CRC-16/GSM: polynomial 0x1021, initial value 0, not reflected, final XOR 0xFFFF.
class CRC16 {
public:
    // Checksum of length bytes (callers use the low 16 bits); 0xFFFF when length <= 0.
    static int Crc16Check(unsigned char* data, int length);

    static const std::array<unsigned short, 256> ccitt_table;
};
