// The pedal's restart after a firmware update's end frame, as both transports
// play it: the pedal stays on the bus until the host has read its last answer
// (kGrace at most), then leaves it and comes back kAway later as a new
// enumeration in application mode.
#pragma once

#include "pedalcore.h"

#include <chrono>

namespace vpedal {

class RestartTimer {
public:
    static constexpr auto kGrace = std::chrono::milliseconds(200);
    static constexpr auto kAway = std::chrono::milliseconds(300);

    // The end frame is in: the restart begins.
    void begin(Clock::time_point now)
    {
        m_pending = true;
        m_leaveAt = now + kGrace;
    }
    // The pedal left the bus for another reason: no restart is due.
    void cancel()
    {
        m_pending = false;
        m_leaveAt = Clock::time_point::max();
    }
    // The pedal is back (or stays away until plugged): no return is due.
    void stayAway() { m_returnAt = Clock::time_point::max(); }

    bool leaveDue(const PedalCore& core, Clock::time_point now) const
    {
        return m_pending && (!core.hasPendingIn() || now >= m_leaveAt);
    }
    // The pedal has left for its restart; it comes back kAway from now.
    void left(Clock::time_point now)
    {
        cancel();
        m_returnAt = now + kAway;
    }
    bool returnDue(Clock::time_point now) const { return now >= m_returnAt; }

    // The next moment one of the two is due (max: none).
    Clock::time_point next(bool present) const
    {
        if (!present)
            return m_returnAt;
        return m_pending ? m_leaveAt : Clock::time_point::max();
    }

private:
    bool m_pending = false;
    Clock::time_point m_leaveAt = Clock::time_point::max();
    Clock::time_point m_returnAt = Clock::time_point::max();
};

} // namespace vpedal
