// The text commands of vpedal_control and the control socket, run on the bus
// with its lock held.
#pragma once

#include <string>
#include <vector>

namespace vpedal {

class VirtualBus;
struct Pedal;

class ControlCommands {
public:
    explicit ControlCommands(VirtualBus& bus);

    // False for a refused command; the reply then says why.
    bool run(const std::string& command, std::string* reply);

private:
    Pedal* primary() const;
    std::string statsJson() const;
    std::vector<Pedal*> selected(const std::string& arg, std::string* error) const;
    bool setOption(const std::string& name, const std::string& value, std::string* reply);

    VirtualBus& m_bus;
};

} // namespace vpedal
