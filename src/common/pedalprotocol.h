// The pedal's command codes and payload layouts, as the host sends and reads
// them. Every worker, the link and the decoder take them from here. (The
// virtual pedal keeps its own copy on purpose: it checks this one from the
// other side of the wire.)
#pragma once

#include "common/pedalmodel.h"

namespace PedalProtocol {

// Both modes: the version request and its answer.
constexpr unsigned char CmdVersionRequest = 0x00;
constexpr unsigned char CmdVersionAnswer = 0x01;

// Application mode.
constexpr unsigned char CmdImportIr = 0xE2;
constexpr unsigned char CmdImportAck = 0xE3;
constexpr unsigned char CmdDeleteIr = 0xE4;
constexpr unsigned char CmdDeleteDone = 0xE5;
constexpr unsigned char CmdIrFlags = 0xE6;
constexpr unsigned char CmdIrNames = 0xE7;
constexpr unsigned char CmdIrStatusRequest = 0xEC;
constexpr unsigned char CmdStatus = 0xED;
constexpr unsigned char CmdPresetIndex = 0x91;
constexpr unsigned char CmdCabValueFirst = 0x92;
constexpr unsigned char CmdCabValueLast = 0x96;
constexpr unsigned char CmdCabMode = 0x97;
constexpr unsigned char CmdSwitch = 0x98;
constexpr unsigned char CmdPreset = 0x9A;
constexpr unsigned char CmdCurrentPreset = 0x9C;

// Firmware-update mode (the start and data codes come from the container).
constexpr unsigned char CmdUpdateEnd = 0xFF;

// The version answer's payload: product code, three version texts, mode letter.
namespace Version {
    constexpr int ProductOffset = 0;
    constexpr int ProductSize = 32;
    constexpr int Version1Offset = 32;
    constexpr int AppVersionOffset = 39;
    constexpr int Version3Offset = 46;
    constexpr int TextSize = 7;
    constexpr int ModeOffset = 53;
    constexpr int ModeSize = 2;
    constexpr int PayloadSize = ModeOffset + ModeSize;
} // namespace Version

// One IR import: four blocks of 512 samples, each sent as three byte planes
// (bits 16-23, 8-15, 0-7), then one name packet; every packet carries the
// slot and its sequence number first and waits for its acknowledgement.
namespace Import {
    constexpr int SlotOffset = 0;
    constexpr int SequenceOffset = 1;
    constexpr int DataOffset = 2;
    constexpr int BlockCount = 4;
    constexpr int BlockSamples = 512;
    constexpr int PlaneCount = 3;
    constexpr int NameSize = Lp07.irNameSize;
    constexpr int DataPackets = BlockCount * PlaneCount;
    constexpr int PacketsPerIr = DataPackets + 1;
    // The data packet carries one byte past its 512 data bytes, which stays zero.
    constexpr int DataPayloadLength = DataOffset + BlockSamples + 1;
    constexpr int NamePayloadLength = DataOffset + NameSize;
    // The acknowledgement (0xE3) names the slot, then the sequence number.
    constexpr int AckSequenceOffset = 1;
    // A run of several files stops after this slot byte.
    constexpr int LastSlot = 11;
} // namespace Import

} // namespace PedalProtocol
