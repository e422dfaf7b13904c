// The text commands of the control line (vpedal_control, the control socket),
// the same on every transport; run with the transport's lock held.
#pragma once

#include <string>
#include <vector>

namespace vpedal {

class ControlTarget;

class ControlCommands {
public:
    explicit ControlCommands(ControlTarget& target);

    // False for a refused command; the reply then says why.
    bool run(const std::string& command, std::string* reply);

private:
    long primary() const;
    std::string statsJson() const;
    std::vector<size_t> selected(const std::string& arg, std::string* error) const;
    bool setOption(const std::string& name, const std::string& value, std::string* reply);

    ControlTarget& m_target;
};

} // namespace vpedal
