#include "controlcommands.h"

#include "virtualbus.h"

#include <cstdlib>
#include <sstream>

namespace vpedal {

namespace {

    std::vector<std::string> words(const std::string& s)
    {
        std::istringstream in(s);
        std::vector<std::string> out;
        std::string w;
        while (in >> w)
            out.push_back(w);
        return out;
    }

} // namespace

ControlCommands::ControlCommands(VirtualBus& bus)
    : m_bus(bus)
{
}

Pedal* ControlCommands::primary() const
{
    for (const auto& p : m_bus.m_pedals)
        if (!p->core->config().silent)
            return p.get();
    return m_bus.m_pedals.empty() ? nullptr : m_bus.m_pedals.front().get();
}

std::string ControlCommands::statsJson() const
{
    std::ostringstream o;
    o << "{\"timing\": \"" << (m_bus.m_fullSpeed ? "fullspeed" : "off") << "\", \"pedals\": [";
    for (size_t i = 0; i < m_bus.m_pedals.size(); ++i) {
        const Pedal& p = *m_bus.m_pedals[i];
        const PedalStats& s = p.core->stats();
        o << (i ? ", " : "") << "{\"index\": " << p.index
          << ", \"present\": " << (p.present ? "true" : "false") << ", \"mode\": \"" << p.core->mode()
          << "\", \"generation\": " << p.generation << ", \"outTransfers\": " << s.outTransfers
          << ", \"inTransfers\": " << s.inTransfers << ", \"outFrames\": " << s.outFrames
          << ", \"inFrames\": " << s.inFrames << ", \"outBytes\": " << s.outBytes
          << ", \"inBytes\": " << s.inBytes << ", \"readTimeouts\": " << s.readTimeouts
          << ", \"outThrottled\": " << s.outThrottled << ", \"inThrottled\": " << s.inThrottled
          << ", \"violations\": " << p.core->violations().size() << "}";
    }
    o << "]}";
    return o.str();
}

std::vector<Pedal*> ControlCommands::selected(const std::string& arg, std::string* error) const
{
    std::vector<Pedal*> out;
    if (arg.empty()) {
        for (const auto& p : m_bus.m_pedals)
            out.push_back(p.get());
        return out;
    }
    char* end = nullptr;
    long i = std::strtol(arg.c_str(), &end, 10);
    if (*end != '\0' || i < 0 || i >= long(m_bus.m_pedals.size()))
        *error = "no pedal " + arg;
    else
        out.push_back(m_bus.m_pedals[size_t(i)].get());
    return out;
}

bool ControlCommands::setOption(const std::string& name, const std::string& value, std::string* reply)
{
    if (name == "TIMING") {
        if (value == "fullspeed" || value == "off" || value.empty()) {
            m_bus.m_fullSpeed = value == "fullspeed";
            return true;
        }
        *reply = "bad value for TIMING: '" + value + "'";
        return false;
    }
    bool known = false;
    for (const std::string& n : PedalConfig::names())
        known = known || n == name;
    if (!known) {
        *reply = "unknown or fixed setting " + name;
        return false;
    }
    if (name == "MODE" && value != "A" && value != "B") {
        *reply = "MODE at run time takes A or B; a device list needs reset";
        return false;
    }
    for (auto& p : m_bus.m_pedals) {
        // A device listed as silent stays silent whatever the others do.
        if (p->listedSilent && (name == "SILENT" || name == "MODE"))
            continue;
        if (!p->core->config().set(name, value, reply))
            return false;
        if (name == "UNPLUG_AFTER")
            p->core->restartFrameCount();
    }
    return true;
}

bool ControlCommands::run(const std::string& command, std::string* reply)
{
    reply->clear();
    std::vector<std::string> w = words(command);
    if (w.empty()) {
        *reply = "empty command";
        return false;
    }
    const std::string& cmd = w[0];
    std::string error;
    if (cmd == "unplug" || cmd == "plug") {
        std::vector<Pedal*> pedals = selected(w.size() > 1 ? w[1] : "", &error);
        if (!error.empty()) {
            *reply = error;
            return false;
        }
        for (Pedal* p : pedals) {
            if (cmd == "unplug") {
                m_bus.unplug(*p, "command");
                p->replugAt = Clock::time_point::max();
            } else {
                m_bus.plug(*p);
            }
        }
        return true;
    }
    if (cmd == "reset") {
        m_bus.build();
        return true;
    }
    if (cmd == "set") {
        if (w.size() < 2 || w.size() > 3) {
            *reply = "usage: set NAME VALUE";
            return false;
        }
        return setOption(w[1], w.size() > 2 ? w[2] : "", reply);
    }
    if (cmd == "violations") {
        std::vector<std::string> all;
        for (const auto& p : m_bus.m_pedals)
            for (const std::string& v : p->core->violations())
                all.push_back(m_bus.m_pedals.size() > 1 ? "pedal " + std::to_string(p->index) + ": " + v : v);
        *reply = std::to_string(all.size());
        for (const std::string& v : all)
            *reply += "\n" + v;
        return true;
    }
    if (cmd == "state") {
        Pedal* p = nullptr;
        if (w.size() > 1) {
            std::vector<Pedal*> one = selected(w[1], &error);
            if (!error.empty()) {
                *reply = error;
                return false;
            }
            p = one.front();
        } else {
            p = primary();
        }
        if (!p) {
            *reply = "no pedal";
            return false;
        }
        *reply = p->core->state().toJson();
        while (!reply->empty() && reply->back() == '\n')
            reply->pop_back();
        return true;
    }
    if (cmd == "stats") {
        *reply = statsJson();
        return true;
    }
    *reply = "unknown command " + cmd;
    return false;
}

} // namespace vpedal
