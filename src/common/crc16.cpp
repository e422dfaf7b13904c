#include "common/crc16.h"

namespace {

// Entry i: the register after shifting i (placed in the high byte) through eight steps of 0x1021.
constexpr std::array<unsigned short, 256> makeCcittTable()
{
    std::array<unsigned short, 256> table {};
    for (unsigned int i = 0; i < 256; ++i) {
        unsigned int crc = i << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
        table[i] = static_cast<unsigned short>(crc & 0xFFFF);
    }
    return table;
}

} // namespace

const std::array<unsigned short, 256> CRC16::ccitt_table = makeCcittTable();

int CRC16::Crc16Check(unsigned char* data, int length)
{
    unsigned int crc = 0;
    if (data) {
        for (int i = 0; i < length; ++i)
            crc = ((crc << 8) ^ ccitt_table[((crc >> 8) ^ data[i]) & 0xFF]) & 0xFFFF;
    }
    return static_cast<int>(~crc & 0xFFFF);
}
