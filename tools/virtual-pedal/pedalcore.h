// The pedal behind the link: takes the bytes of the host's OUT transfers and
// yields the IN transfers and state changes a pedal would. Strict about the
// protocol: every fault of the host is logged and counted as a violation.
#pragma once

#include "pedalconfig.h"
#include "pedalstate.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vpedal {

using Clock = std::chrono::steady_clock;

struct PedalStats {
    uint64_t outTransfers = 0;
    uint64_t inTransfers = 0;
    uint64_t outFrames = 0;
    uint64_t inFrames = 0;
    uint64_t outBytes = 0; // frame bytes received from the host
    uint64_t inBytes = 0; // frame bytes delivered to the host
    uint64_t readTimeouts = 0;
    uint64_t outThrottled = 0; // OUT transfers held back by the timing model
    uint64_t inThrottled = 0; // IN transfers held back by the timing model
};

class PedalCore {
public:
    static constexpr int kPacket = 64;

    enum class Event { None, Unplug, Restart };

    explicit PedalCore(
        const PedalConfig& config = PedalConfig(), const PedalState& state = PedalState::factory());

    // One OUT transfer as the host sent it. source tells writing threads apart.
    Event hostOut(const uint8_t* data, int length, uint64_t source, Clock::time_point now);

    // The next IN transfer if one is due at now; its 64 bytes go to out.
    bool takeIn(Clock::time_point now, uint8_t* out);
    bool hasPendingIn() const { return !m_pending.empty(); }
    Clock::time_point nextInDue() const;

    // A fault the facade sees (wrong endpoint, unclaimed interface, ...).
    void violation(const std::string& text);
    const std::vector<std::string>& violations() const { return m_violations; }

    // The pedal lost power or was re-enumerated: half frames and unsent answers go.
    void dropTransport();

    PedalConfig& config() { return m_config; }
    const PedalConfig& config() const { return m_config; }
    const PedalState& state() const { return m_state; }
    PedalStats& stats() { return m_stats; }
    const PedalStats& stats() const { return m_stats; }
    char mode() const { return m_config.mode; }
    // Restarts the frame count of UNPLUG_AFTER (a setting changed at run time).
    void restartFrameCount() { m_framesSinceCount = 0; }

    // Receives one JSON object body per logged item (without braces).
    void setLogSink(std::function<void(const std::string&)> sink) { m_log = std::move(sink); }
    // Called after every change of the kept state.
    void setStateSink(std::function<void(const PedalState&)> sink) { m_stateSink = std::move(sink); }

    static uint16_t crc16(const uint8_t* data, size_t length);
    static std::string hex(const uint8_t* data, size_t length);

private:
    struct Pending {
        std::array<uint8_t, kPacket> bytes {};
        Clock::time_point due;
        std::vector<uint8_t> completes; // the frame whose last bytes this transfer carries
    };
    struct Upload {
        int slot = -1;
        int next = 0;
        std::array<std::array<uint8_t, 512>, 12> planes {};
    };

    Event frame(const std::vector<uint8_t>& f, Clock::time_point now);
    Event applicationFrame(uint8_t cmd, const std::vector<uint8_t>& payload, Clock::time_point now);
    Event updateFrame(uint8_t cmd, const std::vector<uint8_t>& payload, Clock::time_point now);
    void upload(const std::vector<uint8_t>& payload, Clock::time_point now);
    void sendVersion(Clock::time_point now);
    // EXTRA_START_REPLY: packet -1 is the start frame.
    void sendExtraStartReply(int packet, Clock::time_point now);
    void send(uint8_t cmd, const std::vector<uint8_t>& payload, Clock::time_point due);
    void logLine(const std::string& body);
    void stateChanged();
    FirmwareBranch& branch(uint8_t cmd);

    PedalConfig m_config;
    PedalState m_state;
    PedalStats m_stats;
    std::vector<std::string> m_violations;
    std::function<void(const std::string&)> m_log;
    std::function<void(const PedalState&)> m_stateSink;

    std::vector<uint8_t> m_assembly; // host frame being reassembled
    uint64_t m_assemblySource = 0;
    std::deque<Pending> m_pending;
    Upload m_upload;
    int m_framesSinceCount = 0;
};

} // namespace vpedal
