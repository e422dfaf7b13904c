// The pedal's behaviour switches: one per VPEDAL_* variable that concerns a
// single pedal (the device list, files and timing belong to the facade).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vpedal {

struct FirmwareCommand {
    uint8_t cmd = 0;
    uint8_t reply = 0;
};

class PedalConfig {
public:
    char mode = 'A'; // 'A' application, 'B' firmware update
    bool silent = false;
    std::string product = "LP07";
    // Raw bytes of the 2-byte mode field when set (to send "C", or "A" without its NUL).
    std::string modeText;
    int unplugAfter = -1;
    int dropAck = -1;
    int delayAckSeq = -1;
    int delayAckMs = 0;
    int refusePacket = -1;
    FirmwareCommand fwStart { 0xA0, 0xA1 };
    std::vector<FirmwareCommand> fwData { { 0xA2, 0xA3 }, { 0xA4, 0xA5 }, { 0xA6, 0xA7 } };
    int startStatus = 1;
    // EXTRA_START_REPLY: one unsolicited frame with the start reply code, sent
    // just before the answer to the start frame (packet -1) or to that data packet.
    bool extraStartReply = false;
    int extraStartReplyPacket = -1;
    int extraStartReplyStatus = -1; // -1: no status byte at all (body length 1)
    bool handoverRestart = true;
    bool stray = false;
    bool split = false;
    // "deny": the device is listed but opening it fails for lack of permission,
    // as on Linux without the udev rule.
    bool accessDenied = false;

    // Names of the settings this class takes (without the VPEDAL_ prefix).
    static const std::vector<std::string>& names();

    // Applies one setting; false with *error set when the name or value is bad
    // (the setting is then left as it was). An empty value restores the default.
    bool set(const std::string& name, const std::string& value, std::string* error);

    // Reads every setting from VPEDAL_* variables; bad values are reported in *errors.
    void readEnvironment(std::vector<std::string>* errors);
};

} // namespace vpedal
