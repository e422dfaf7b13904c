#include "controlserver.h"

namespace vpedal {

bool ControlServer::consume(std::string& buffer, const char* bytes, std::size_t size, std::string* replies)
{
    buffer.append(bytes, size);
    // A client that never ends its line does not get to grow the buffer forever.
    if (buffer.size() > 65536)
        return false;
    std::size_t eol;
    while ((eol = buffer.find('\n')) != std::string::npos) {
        std::string line = buffer.substr(0, eol);
        buffer.erase(0, eol + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string reply;
        const bool ok = m_handler(line, &reply);
        if (!ok)
            reply = "ERROR: " + reply;
        else if (reply.empty())
            reply = "OK";
        *replies += reply + "\n\n";
    }
    return true;
}

} // namespace vpedal
