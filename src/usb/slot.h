#pragma once

#include "common/pedalmodel.h"

#include <QString>

#include <optional>

// A user IR slot of the pedal. The user counts them 1 to 3 (the window's
// rows, lp07ctl's SLOT); the wire and the device model count 0 to 2. The
// conversion happens here and nowhere else.
class Slot {
public:
    static constexpr int Count = Lp07.userSlots;

    // 1, 2 or 3.
    static std::optional<Slot> fromNumber(int number);
    // 0, 1 or 2.
    static std::optional<Slot> fromWire(int wire);
    // Exactly "1", "2" or "3".
    static std::optional<Slot> parse(const QString& text);

    // 1 to 3.
    int number() const { return m_wire + 1; }
    // The slot byte of the packets and the device model's position, 0 to 2.
    unsigned char wire() const { return static_cast<unsigned char>(m_wire); }

    bool operator==(const Slot& other) const = default;

private:
    explicit Slot(int wire)
        : m_wire(wire)
    {
    }

    int m_wire = 0;
};
