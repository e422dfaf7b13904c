// vpedal-ctl <channel> <command...>: sends one control command to a running
// virtual pedal and prints its reply. The channel is the path VPEDAL_CONTROL
// named (a socket, or on Windows the file holding the pedal's port). Exit
// status 1 when the pedal refused the command, 2 when it cannot be reached.
#include "controlclient.h"
#include "platform/consoletext.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    ConsoleText::prepare();
    if (argc < 3) {
        std::fprintf(stderr, "usage: vpedal-ctl <socket> <command...>\n");
        return 2;
    }
    std::string command;
    for (int i = 2; i < argc; ++i)
        command += (i > 2 ? " " : "") + std::string(argv[i]);

    std::string reply, error;
    if (!vpedal::controlRequest(argv[1], command, &reply, &error)) {
        std::fprintf(stderr, "vpedal-ctl: %s\n", error.c_str());
        return 2;
    }
    std::fputs((reply + "\n").c_str(), stdout);
    return reply.rfind("ERROR:", 0) == 0 ? 1 : 0;
}
