/*
 * Turns setting names and text values into the fields of PedalConfig. set() handles one setting:
 * an empty value restores the default, and other text is parsed and range-checked before the
 * fields change. readEnvironment() runs set() for the variables that exist and gathers the
 * messages, so one bad value does not stop the rest.
 */
#include "pedalconfig.h"

#include <cstdlib>
#include <sstream>

namespace vpedal {

namespace {

    // Accepts -1, which the settings use for "off", up to 1000000000. Text too large for a long
    // makes strtol return its limit, which is outside that range and so refused as well.
    bool parseInt(const std::string& s, int* out)
    {
        if (s.empty())
            return false;
        char* end = nullptr;
        long v = std::strtol(s.c_str(), &end, 10);
        if (*end != '\0' || v < -1 || v > 1000000000)
            return false;
        *out = int(v);
        return true;
    }

    bool parseHexByte(const std::string& s, uint8_t* out)
    {
        // Four characters leave room for a prefix: "A0" and "0xA0" both give 160. A value such as
        // "1FF" passes the length check and is refused below as 511.
        if (s.empty() || s.size() > 4)
            return false;
        char* end = nullptr;
        unsigned long v = std::strtoul(s.c_str(), &end, 16);
        if (*end != '\0' || v > 0xFF)
            return false;
        *out = uint8_t(v);
        return true;
    }

    bool parsePair(const std::string& s, FirmwareCommand* out)
    {
        auto colon = s.find(':');
        if (colon == std::string::npos)
            return false;
        // cmd may already be written when the reply turns out bad, so callers parse into a scratch
        // pair. "A0:A1" gives command 0xA0 and reply 0xA1.
        return parseHexByte(s.substr(0, colon), &out->cmd) && parseHexByte(s.substr(colon + 1), &out->reply);
    }

    bool parseFlag(const std::string& s, bool* out)
    {
        if (s == "1" || s == "true" || s == "yes") {
            *out = true;
            return true;
        }
        if (s == "0" || s == "false" || s == "no") {
            *out = false;
            return true;
        }
        // *out is unchanged here, which lets set() pass a field directly.
        return false;
    }

} // namespace

const std::vector<std::string>& PedalConfig::names()
{
    static const std::vector<std::string> list { "MODE", "PRODUCT", "MODE_TEXT", "SILENT", "UNPLUG_AFTER",
        "DROP_ACK", "DELAY_ACK", "REFUSE_PACKET", "FW_START", "FW_DATA", "START_STATUS", "HANDOVER", "STRAY",
        "SPLIT", "ACCESS", "EXTRA_START_REPLY" };
    return list;
}

bool PedalConfig::set(const std::string& name, const std::string& value, std::string* error)
{
    // A fresh object supplies the defaults, so they are written down only in the member
    // initialisers.
    PedalConfig defaults;
    auto bad = [&]() {
        if (error)
            *error = "bad value for " + name + ": '" + value + "'";
        return false;
    };
    bool reset = value.empty();
    if (name == "MODE") {
        if (reset)
            mode = defaults.mode;
        else if (value == "A" || value == "B")
            mode = value[0];
        else
            return bad();
    } else if (name == "PRODUCT") {
        // The version answer has a field of 32 bytes for the product.
        if (value.size() > 32)
            return bad();
        product = reset ? defaults.product : value;
    } else if (name == "MODE_TEXT") {
        // One byte gets its NUL; two bytes go out as they are ("AX": an A without NUL).
        if (value.size() > 2)
            return bad();
        // Empty means that the mode letter is sent instead, so a reset needs no case of its own.
        modeText = value;
    } else if (name == "SILENT") {
        if (reset)
            silent = false;
        else if (!parseFlag(value, &silent))
            return bad();
    } else if (name == "UNPLUG_AFTER" || name == "DROP_ACK" || name == "REFUSE_PACKET"
        || name == "START_STATUS") {
        // -1 stays in place on a reset and switches the setting off; START_STATUS takes its
        // default instead.
        int v = -1;
        if (!reset && !parseInt(value, &v))
            return bad();
        if (name == "UNPLUG_AFTER")
            unplugAfter = v;
        else if (name == "DROP_ACK")
            dropAck = v;
        else if (name == "REFUSE_PACKET")
            refusePacket = v;
        else {
            // The start status goes out as one byte, so unlike the other three it may not be -1.
            if (!reset && (v < 0 || v > 255))
                return bad();
            startStatus = reset ? defaults.startStatus : v;
        }
    } else if (name == "DELAY_ACK") {
        if (reset) {
            delayAckSeq = -1;
            delayAckMs = 0;
        } else {
            // Packet number, colon, milliseconds: "3:200" holds back the acknowledgement of packet
            // 3 by 200 ms. Both parts are checked before either field is set.
            auto colon = value.find(':');
            int seq = 0, ms = 0;
            if (colon == std::string::npos || !parseInt(value.substr(0, colon), &seq)
                || !parseInt(value.substr(colon + 1), &ms) || seq < 0 || ms < 0)
                return bad();
            delayAckSeq = seq;
            delayAckMs = ms;
        }
    } else if (name == "FW_START") {
        FirmwareCommand c = defaults.fwStart;
        if (!reset && !parsePair(value, &c))
            return bad();
        fwStart = c;
    } else if (name == "FW_DATA") {
        if (reset) {
            fwData = defaults.fwData;
        } else {
            // Pairs separated by commas, as in "A2:A3,A4:A5". They are collected aside so that a
            // bad one leaves fwData as it was.
            std::vector<FirmwareCommand> list;
            std::stringstream ss(value);
            std::string item;
            while (std::getline(ss, item, ',')) {
                FirmwareCommand c;
                if (!parsePair(item, &c))
                    return bad();
                list.push_back(c);
            }
            if (list.empty())
                return bad();
            fwData = list;
        }
    } else if (name == "EXTRA_START_REPLY") {
        // "start" or a packet number, optionally ":status".
        int packet = -1, status = -1;
        if (!reset) {
            const auto colon = value.find(':');
            // Without a colon this is the whole value. "start:0" gives packet -1 and status 0; "2"
            // gives packet 2 and status -1, which means no status byte.
            const std::string when = value.substr(0, colon);
            if ((when != "start" && (!parseInt(when, &packet) || packet < 0 || packet > 0xFFFF))
                || (colon != std::string::npos
                    && (!parseInt(value.substr(colon + 1), &status) || status < 0 || status > 255)))
                return bad();
        }
        extraStartReply = !reset;
        extraStartReplyPacket = packet;
        extraStartReplyStatus = status;
    } else if (name == "HANDOVER") {
        // Decides whether hostOut() reports a restart after the firmware end frame or the pedal
        // changes mode in place.
        if (reset || value == "restart")
            handoverRestart = true;
        else if (value == "inplace")
            handoverRestart = false;
        else
            return bad();
    } else if (name == "ACCESS") {
        if (reset || value == "allow")
            accessDenied = false;
        else if (value == "deny")
            accessDenied = true;
        else
            return bad();
    } else if (name == "STRAY" || name == "SPLIT") {
        bool v = false;
        if (!reset && !parseFlag(value, &v))
            return bad();
        (name == "STRAY" ? stray : split) = v;
    } else {
        if (error)
            *error = "unknown setting " + name;
        return false;
    }
    return true;
}

void PedalConfig::readEnvironment(std::vector<std::string>* errors)
{
    for (const std::string& name : names()) {
        if (name == "MODE")
            continue; // the facade reads the device list
        const char* v = std::getenv(("VPEDAL_" + name).c_str());
        // A missing variable keeps the current value, while one that is set but empty restores the
        // default.
        if (!v)
            continue;
        std::string error;
        // Goes on after a bad value so that all of them are reported; errors may be null.
        if (!set(name, v, &error) && errors)
            errors->push_back(error);
    }
}

} // namespace vpedal
