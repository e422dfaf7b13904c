/*
 * Plays the pedal's side of the USB protocol. hostOut() collects 64-byte transfers into a frame,
 * checks it and passes it to the application or the update handler, depending on the mode. The
 * handlers change m_state, report that to the state sink, and queue answers with send(), which
 * cuts them into transfers that takeIn() hands out once they are due. Breaches of the protocol are
 * recorded by violation(), and many of them do not stop the handling. Time comes in as an
 * argument, so the caller drives the clock.
 */
#include "pedalcore.h"

#include "jsonvalue.h"

#include <algorithm>
#include <cstdio>

namespace vpedal {

namespace {

    // Command codes, found at offset 4 of a frame. The version pair serves both modes,
    // kFirmwareEnd the update mode and the rest the application mode.
    constexpr uint8_t kVersion = 0x00;
    constexpr uint8_t kVersionAnswer = 0x01;
    constexpr uint8_t kUpload = 0xE2;
    constexpr uint8_t kUploadAck = 0xE3;
    constexpr uint8_t kDelete = 0xE4;
    constexpr uint8_t kDeleteDone = 0xE5;
    constexpr uint8_t kFlags = 0xE6;
    constexpr uint8_t kNames = 0xE7;
    constexpr uint8_t kStatusRequest = 0xEC;
    constexpr uint8_t kFirmwareEnd = 0xFF;

    // The pedal's receive buffer; nothing the host sends legitimately comes near it.
    constexpr int kMaxBody = 1024;
    // The pedal sends the names a little after the flags, from its own main loop.
    constexpr auto kNamesDelay = std::chrono::milliseconds(5);

    std::string cmdText(uint8_t cmd)
    {
        char buf[8];
        std::snprintf(buf, sizeof buf, "0x%02X", cmd);
        return buf;
    }

} // namespace

// The core works on its own copies: the end of an update changes the mode in m_config, and state
// changes are announced through m_stateSink.
PedalCore::PedalCore(const PedalConfig& config, const PedalState& state)
    : m_config(config)
    , m_state(state)
{
}

uint16_t PedalCore::crc16(const uint8_t* data, size_t length)
{
    // CRC-16/GSM: polynomial 0x1021, zero start, not reflected, result inverted.
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        // Each byte enters at the top, so bits are handled highest first. A single byte 0x01
        // reaches 0x8000 after seven shifts, the eighth turns it into 0x1021, and the inversion
        // returns 0xEFDE. Empty input returns 0xFFFF.
        crc ^= uint16_t(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? uint16_t((crc << 1) ^ 0x1021) : uint16_t(crc << 1);
    }
    return uint16_t(crc ^ 0xFFFF);
}

std::string PedalCore::hex(const uint8_t* data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        // High half first: 0xA5 becomes "a5".
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

// body is the inside of a JSON object without its braces, so callers must quote any free text
// themselves.
void PedalCore::logLine(const std::string& body)
{
    if (m_log)
        m_log(body);
}

// Only records and logs. Whether the frame is dropped, answered or carried on with is up to the
// caller.
void PedalCore::violation(const std::string& text)
{
    m_violations.push_back(text);
    logLine("\"violation\":" + JsonValue::quote(text));
}

void PedalCore::stateChanged()
{
    if (m_stateSink)
        m_stateSink(m_state);
}

// Forgets the unfinished frame, the queued answers and an upload in progress. Stored state, mode
// and the frame count for UNPLUG_AFTER stay.
void PedalCore::dropTransport()
{
    m_assembly.clear();
    m_pending.clear();
    m_upload = Upload();
}

Clock::time_point PedalCore::nextInDue() const
{
    // Looking at the front is enough because send() keeps due times from decreasing along the
    // queue. An empty queue gives max(), meaning nothing to wait for.
    return m_pending.empty() ? Clock::time_point::max() : m_pending.front().due;
}

bool PedalCore::takeIn(Clock::time_point now, uint8_t* out)
{
    if (m_pending.empty() || m_pending.front().due > now)
        return false;
    Pending& p = m_pending.front();
    // out must have room for the whole transfer: the count byte and the stream bytes behind it.
    std::copy(p.bytes.begin(), p.bytes.end(), out);
    ++m_stats.inTransfers;
    // Only a frame's last transfer carries completes, so a frame spread over several is counted
    // and logged once, when the host has all of it.
    if (!p.completes.empty()) {
        ++m_stats.inFrames;
        m_stats.inBytes += p.completes.size();
        const std::vector<uint8_t>& f = p.completes;
        logLine("\"dir\":\"in\",\"cmd\":\"" + cmdText(f[4]) + "\",\"len\":" + std::to_string(f.size() - 6)
            + ",\"hex\":\"" + hex(f.data(), f.size()) + "\"");
    }
    // Must come last, since p and f refer to the front element.
    m_pending.pop_front();
    return true;
}

void PedalCore::send(uint8_t cmd, const std::vector<uint8_t>& payload, Clock::time_point due)
{
    if (m_config.silent)
        return;
    // The body length counts the command byte as well. One payload byte gives body 2 and a frame
    // of 8 bytes: two start bytes, two for the length, the body and two for the checksum.
    size_t body = payload.size() + 1;
    std::vector<uint8_t> f { 0xAA, 0x55, uint8_t(body & 0xFF), uint8_t(body >> 8), cmd };
    f.insert(f.end(), payload.begin(), payload.end());
    // The checksum covers length, command and payload but not the start bytes. It is sent high
    // byte first, whereas the length goes low byte first.
    uint16_t crc = crc16(f.data() + 2, body + 2);
    f.push_back(uint8_t(crc >> 8));
    f.push_back(uint8_t(crc & 0xFF));

    // The version answer always goes out whole in one transfer: the host reads
    // it from the first transfer without reassembly.
    bool plain = cmd == kVersionAnswer;
    std::vector<uint8_t> stream;
    if (m_config.stray && !plain) {
        // A lone 0xAA among them makes the host resynchronise.
        stream = { 0x5A, 0xAA, 0x00 };
    }
    if (m_config.split && !plain) {
        // Start the frame near the end of a full transfer, so that even a short
        // frame goes on in the next one. Only a frame's last transfer may be
        // partly filled: the host appends every byte of a transfer.
        stream.insert(stream.end(), 56, 0x00);
    }
    stream.insert(stream.end(), f.begin(), f.end());
    // An answer is not due before the one queued ahead of it. Frames thus stay in order, and a
    // delayed acknowledgement also holds back what follows.
    if (!m_pending.empty())
        due = std::max(due, m_pending.back().due);

    size_t pos = 0;
    while (pos < stream.size()) {
        // Byte 0 holds the count, which leaves 63 for the stream. The version answer has 55
        // payload bytes, so its frame of 62 fits in one transfer.
        size_t n = std::min<size_t>(63, stream.size() - pos);
        Pending p;
        p.due = due;
        p.bytes[0] = uint8_t(n);
        std::copy(stream.begin() + long(pos), stream.begin() + long(pos + n), p.bytes.begin() + 1);
        pos += n;
        // A copy of the bare frame, without stray or filler bytes, for the log and counts in
        // takeIn().
        if (pos == stream.size())
            p.completes = f;
        m_pending.push_back(std::move(p));
    }
}

PedalCore::Event PedalCore::hostOut(const uint8_t* data, int length, uint64_t source, Clock::time_point now)
{
    ++m_stats.outTransfers;
    // A malformed transfer also discards the frame begun before it, so the next good transfer
    // starts a new one.
    if (length != kPacket) {
        violation("OUT transfer of " + std::to_string(length) + " bytes; the pedal takes 64");
        m_assembly.clear();
        return Event::None;
    }
    int count = data[0];
    if (count < 1 || count > 63) {
        violation("OUT transfer with count byte " + std::to_string(count));
        m_assembly.clear();
        return Event::None;
    }
    // The unfinished frame is dropped, but this transfer is kept and taken as the start of a new
    // frame.
    if (!m_assembly.empty() && source != m_assemblySource) {
        violation("a frame from another thread interleaved with an unfinished frame ("
            + hex(m_assembly.data(), std::min<size_t>(m_assembly.size(), 8)) + "...)");
        m_assembly.clear();
    }
    if (m_assembly.empty())
        m_assemblySource = source;
    m_assembly.insert(m_assembly.end(), data + 1, data + 1 + count);

    // One byte alone cannot be judged yet, so the check waits for the second.
    if (m_assembly.size() >= 2 && (m_assembly[0] != 0xAA || m_assembly[1] != 0x55)) {
        violation(
            "bytes that are not a frame: " + hex(m_assembly.data(), std::min<size_t>(m_assembly.size(), 16)));
        m_assembly.clear();
        return Event::None;
    }
    size_t need = 0;
    if (m_assembly.size() >= 4) {
        // Length is low byte first: 04 02 is 516, so the frame needs 522 bytes, which is eight
        // transfers of 63 and one of 18. The upper limit keeps a wrong length from making the
        // assembly wait for far more data.
        int body = m_assembly[2] | m_assembly[3] << 8;
        if (body == 0 || body > kMaxBody) {
            violation("frame with body length " + std::to_string(body));
            m_assembly.clear();
            return Event::None;
        }
        need = size_t(body) + 6;
    }
    // A short transfer in the middle is reported, yet its bytes stay and assembly goes on.
    if (need == 0 || m_assembly.size() < need) {
        // Every transfer but a frame's last carries 63 bytes.
        if (count != 63)
            violation("transfer of " + std::to_string(count) + " bytes inside a frame");
        return Event::None;
    }
    // The surplus is cut off rather than taken as the start of the next frame; a frame has to
    // begin in its own transfer.
    if (m_assembly.size() > need) {
        violation("bytes after the end of a frame in the same transfer: "
            + hex(m_assembly.data() + need, m_assembly.size() - need));
        m_assembly.resize(need);
    }
    std::vector<uint8_t> f;
    // The swap empties m_assembly before the frame is handled, so each return below leaves it
    // ready for the next one.
    f.swap(m_assembly);
    size_t body = need - 6;
    uint16_t crc = crc16(f.data() + 2, body + 2);
    uint16_t sent = uint16_t(f[4 + body] << 8 | f[5 + body]);
    // A frame with a wrong checksum gets no answer and does not count towards UNPLUG_AFTER.
    if (crc != sent) {
        char text[40];
        std::snprintf(text, sizeof text, "bad checksum %04x (expected %04x)", sent, crc);
        violation(text + std::string(" in frame ") + hex(f.data(), std::min<size_t>(f.size(), 16)));
        return Event::None;
    }
    ++m_stats.outFrames;
    m_stats.outBytes += f.size();
    logLine("\"dir\":\"out\",\"cmd\":\"" + cmdText(f[4]) + "\",\"len\":" + std::to_string(body)
        + ",\"hex\":\"" + hex(f.data(), f.size()) + "\"");
    Event e = frame(f, now);
    // Counted after handling, so the answer to the last frame is already queued. With UNPLUG_AFTER
    // at 3 the third good frame returns Unplug; 0 and 1 both act on the first. Unplug takes the
    // place of a Restart from the same frame.
    ++m_framesSinceCount;
    if (m_config.unplugAfter >= 0 && m_framesSinceCount >= m_config.unplugAfter)
        return Event::Unplug;
    return e;
}

PedalCore::Event PedalCore::frame(const std::vector<uint8_t>& f, Clock::time_point now)
{
    uint8_t cmd = f[4];
    // The body is at least 1 here, so the range is valid; with body 1 the payload is empty.
    std::vector<uint8_t> payload(f.begin() + 5, f.end() - 2);
    if (m_config.mode == 'B')
        return updateFrame(cmd, payload, now);
    return applicationFrame(cmd, payload, now);
}

void PedalCore::sendVersion(Clock::time_point now)
{
    // Layout: product at 0 to 31 padded with zeros, three texts of six characters and a NUL at 32,
    // 39 and 46, and the mode at 53 and 54. A product of 32 characters has no NUL after it.
    std::vector<uint8_t> p(55, 0);
    std::copy(m_config.product.begin(),
        m_config.product.begin() + long(std::min<size_t>(32, m_config.product.size())), p.begin());
    const char* versions[3] = { "V1.0.0", "V1.2.0", "V1.0.0" };
    for (int i = 0; i < 3; ++i)
        std::copy(versions[i], versions[i] + 6, p.begin() + 32 + 7 * i);
    if (m_config.modeText.empty()) {
        p[53] = uint8_t(m_config.mode);
    } else {
        p[53] = uint8_t(m_config.modeText[0]);
        // With one byte of text p[54] keeps its zero, which serves as the NUL.
        if (m_config.modeText.size() > 1)
            p[54] = uint8_t(m_config.modeText[1]);
    }
    send(kVersionAnswer, p, now);
}

PedalCore::Event PedalCore::applicationFrame(
    uint8_t cmd, const std::vector<uint8_t>& payload, Clock::time_point now)
{
    switch (cmd) {
    case kVersion:
        if (!payload.empty())
            violation("version request with " + std::to_string(payload.size())
                + " payload bytes in application mode");
        sendVersion(now);
        break;
    case kStatusRequest: {
        if (payload.size() != 1 || payload[0] != 0x01) {
            violation("IR status request with payload " + hex(payload.data(), payload.size()));
            break;
        }
        // One request brings two answers: the flags at once, then all names joined in position
        // order.
        send(kFlags, std::vector<uint8_t>(m_state.flags.begin(), m_state.flags.end()), now);
        std::vector<uint8_t> names;
        for (const auto& n : m_state.names)
            names.insert(names.end(), n.begin(), n.end());
        send(kNames, names, now + kNamesDelay);
        break;
    }
    case kDelete: {
        if (payload.size() != 1) {
            violation("delete request with " + std::to_string(payload.size()) + " payload bytes");
            break;
        }
        int slot = payload[0];
        // The slot comes from an unsigned byte, so only the upper end needs a check.
        if (slot >= PedalState::kPositions) {
            violation("delete request for position " + std::to_string(slot));
            break;
        }
        m_state.resetPosition(slot);
        stateChanged();
        send(kDeleteDone, { uint8_t(slot) }, now);
        break;
    }
    case kUpload:
        upload(payload, now);
        break;
    default:
        violation("unknown command " + cmdText(cmd) + " in application mode");
        break;
    }
    return Event::None;
}

// Takes one packet of an upload: numbers 0 to 11 carry data and 12 the name, which completes it. A
// packet of the wrong size or number ends the upload without an answer. One out of order, or for a
// position that does not exist, is discarded but still acknowledged.
void PedalCore::upload(const std::vector<uint8_t>& p, Clock::time_point now)
{
    if (p.size() < 2) {
        violation("IR packet without slot and sequence number");
        return;
    }
    int slot = p[0];
    int seq = p[1];
    std::string what = "IR packet " + std::to_string(seq) + " for slot " + std::to_string(slot);
    if (seq <= 11) {
        // Length 516: code, slot, sequence number, 512 data bytes and one zero byte.
        if (p.size() != 515 || p[514] != 0) {
            violation(what + " with length " + std::to_string(p.size() + 1)
                + (p.size() == 515 ? " and a non-zero last byte" : ""));
            m_upload = Upload();
            return;
        }
    } else if (seq == 12) {
        // Slot, sequence number and a name field of 50 bytes.
        if (p.size() != 52) {
            violation(what + " (name) with length " + std::to_string(p.size() + 1));
            m_upload = Upload();
            return;
        }
    } else {
        violation(what + ": no such sequence number");
        m_upload = Upload();
        return;
    }

    // Turning this off discards the packet's content only; the acknowledgement at the end still
    // goes out.
    bool keep = true;
    // The host's import run may go on to position 11, one past the last IR
    // position; the pedal acknowledges such an upload and stores nothing.
    const bool storable = slot < PedalState::kPositions;
    if (slot > PedalState::kPositions) {
        violation(what + ": no such position");
        keep = false;
    }
    // Packet 0 starts afresh at any time, even within an unfinished upload, which is logged but is
    // no violation.
    if (seq == 0) {
        if (m_upload.slot >= 0)
            logLine("\"event\":\"upload to slot " + std::to_string(m_upload.slot) + " abandoned at packet "
                + std::to_string(m_upload.next) + "\"");
        m_upload = Upload();
        // A slot of 0 or more marks an upload as running; a negative one means that packet 0 is
        // expected.
        m_upload.slot = slot;
    } else if (m_upload.slot != slot || m_upload.next != seq) {
        violation(what + " out of order (expected "
            + (m_upload.slot < 0 ? std::string("packet 0")
                                 : "packet " + std::to_string(m_upload.next) + " for slot "
                        + std::to_string(m_upload.slot))
            + ")");
        // After a gap or a repeat the host has to begin again at packet 0. If packet 3 comes
        // twice, the second finds next at 4 and ends the upload.
        m_upload = Upload();
        keep = false;
    }
    if (keep) {
        if (seq <= 11)
            std::copy(p.begin() + 2, p.begin() + 514, m_upload.planes[seq].begin());
        m_upload.next = seq + 1;
        if (seq == 12 && !storable) {
            logLine("\"event\":\"upload to position " + std::to_string(slot) + " acknowledged, not stored\"");
            m_upload = Upload();
        } else if (seq == 12) {
            StoredIr ir;
            ir.samples.resize(2048);
            // Twelve planes form four groups of 512 samples, each group with a high, a middle and
            // a low plane. Sample 513 is g = 1, m = 1: bytes 0x12, 0x34 and 0x56 at index 1 of
            // planes 3, 4 and 5 give 0x123456. The order check has made sure that all planes are
            // filled.
            for (int g = 0; g < 4; ++g)
                for (int m = 0; m < 512; ++m)
                    ir.samples[512 * g + m] = uint32_t(m_upload.planes[3 * g][m]) << 16
                        | uint32_t(m_upload.planes[3 * g + 1][m]) << 8 | m_upload.planes[3 * g + 2][m];
            // The name ends at its first zero byte or at kNameSize.
            for (int i = 0; i < PedalState::kNameSize && p[2 + i]; ++i)
                ir.name.push_back(char(p[2 + i]));
            // Must precede the move below, which takes the name out of ir.
            m_state.setName(slot, ir.name);
            m_state.flags[slot] = 1;
            m_state.irs[slot] = std::move(ir);
            m_upload = Upload();
            // State changes only here, with the upload complete, so an abandoned one leaves the
            // old IR in place.
            stateChanged();
        }
    } else if (slot > PedalState::kPositions && seq == 0) {
        // Packet 0 has just opened an upload for a position that does not exist; this closes it,
        // so the packets after it count as out of order.
        m_upload = Upload();
    }

    // Tested after storing, so the pedal has the packet although the host hears nothing, and a
    // resent one is out of order. The default -1 matches no packet.
    if (seq == m_config.dropAck) {
        logLine("\"event\":\"acknowledgement of packet " + std::to_string(seq) + " dropped\"");
        return;
    }
    Clock::time_point due = now;
    if (seq == m_config.delayAckSeq)
        due += std::chrono::milliseconds(m_config.delayAckMs);
    send(kUploadAck, { uint8_t(slot), uint8_t(seq) }, due);
}

void PedalCore::sendExtraStartReply(int packet, Clock::time_point now)
{
    // The start frame passes -1 and a data frame its packet number. A packet sent again triggers
    // the extra reply again.
    if (!m_config.extraStartReply || m_config.extraStartReplyPacket != packet)
        return;
    std::vector<uint8_t> payload;
    if (m_config.extraStartReplyStatus >= 0)
        payload.push_back(uint8_t(m_config.extraStartReplyStatus));
    send(m_config.fwStart.reply, payload, now);
}

// Finds the record for a data command or appends a new one. Use the reference at once, as the next
// start frame clears the list.
FirmwareBranch& PedalCore::branch(uint8_t cmd)
{
    for (FirmwareBranch& b : m_state.firmware)
        if (b.cmd == cmd)
            return b;
    m_state.firmware.push_back(FirmwareBranch());
    m_state.firmware.back().cmd = cmd;
    return m_state.firmware.back();
}

// The configured start and data codes are compared before kFirmwareEnd, so a setting that reuses
// that code takes precedence over the end frame.
PedalCore::Event PedalCore::updateFrame(uint8_t cmd, const std::vector<uint8_t>& p, Clock::time_point now)
{
    if (cmd == kVersion) {
        // The plain version request, or the update tool's identity request (one 0x00 byte).
        if (!p.empty() && !(p.size() == 1 && p[0] == 0))
            violation("identity request with payload " + hex(p.data(), p.size()));
        else
            sendVersion(now);
        return Event::None;
    }
    if (cmd == m_config.fwStart.cmd) {
        if (p.size() != 4) {
            violation("firmware start frame with length " + std::to_string(p.size() + 1));
            return Event::None;
        }
        // A second start frame begins anew: the records of earlier data are cleared, while the
        // number of finished updates is kept.
        m_state.fwStarted = true;
        m_state.fwEnded = false;
        // Low byte first: 78 56 34 12 is stored as 0x12345678.
        m_state.fwStartValue
            = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        m_state.firmware.clear();
        stateChanged();
        sendExtraStartReply(-1, now);
        send(m_config.fwStart.reply, { uint8_t(m_config.startStatus) }, now);
        return Event::None;
    }
    for (const FirmwareCommand& data : m_config.fwData) {
        if (cmd != data.cmd)
            continue;
        // Two bytes of packet number and 512 of data.
        if (p.size() != 514) {
            violation("firmware data frame " + cmdText(cmd) + " with length " + std::to_string(p.size() + 1));
            return Event::None;
        }
        // Reported only; the frame is still recorded and answered.
        if (!m_state.fwStarted || m_state.fwEnded)
            violation("firmware data frame " + cmdText(cmd) + " outside a started update");
        // High byte first, unlike the frame length: 01 02 is packet 258.
        int packet = p[0] << 8 | p[1];
        FirmwareBranch& b = branch(cmd);
        uint8_t status = 1;
        // A refused packet is answered with status 0 and left out of the packet list, byte count
        // and hash. Sending it again is refused again.
        if (packet == m_config.refusePacket) {
            status = 0;
            ++b.refused;
        } else {
            b.packets.push_back(packet);
            b.bytes += 512;
            // FNV-1a over the data bytes without the packet number, in order of arrival; a packet
            // accepted twice is hashed twice.
            for (size_t i = 2; i < p.size(); ++i)
                b.fnv1a = (b.fnv1a ^ p[i]) * 16777619u;
        }
        stateChanged();
        sendExtraStartReply(packet, now);
        send(data.reply, { status }, now);
        return Event::None;
    }
    if (cmd == kFirmwareEnd) {
        if (p.size() != 1 || p[0] != 0) {
            violation("firmware end frame with payload " + hex(p.data(), p.size()));
            return Event::None;
        }
        // Ending without a start is reported but still completes the update and changes the mode.
        if (!m_state.fwStarted)
            violation("firmware end frame without a start frame");
        m_state.fwEnded = true;
        ++m_state.fwUpdates;
        stateChanged();
        // The end frame is answered with the start frame's reply code, and with status 1 whatever
        // START_STATUS says.
        send(m_config.fwStart.reply, { 1 }, now);
        // The new firmware runs the application from now on.
        m_config.mode = 'A';
        logLine("\"event\":\"update finished; application mode\"");
        // Restart tells the caller that the device should come back anew; otherwise the next frame
        // on the same connection is handled in application mode.
        return m_config.handoverRestart ? Event::Restart : Event::None;
    }
    violation("unknown command " + cmdText(cmd) + " in update mode");
    return Event::None;
}

} // namespace vpedal
