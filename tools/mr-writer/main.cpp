// lp07-mrtool: writes LP07.mr firmware containers from branch files or from
// generated data, for tests, demos and trials with the virtual pedal.
#include "mrcontainerwriter.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The stream is chosen by the caller: stdout when help was asked for, stderr after an error.
void usage(std::FILE* out)
{
    std::fputs("usage: lp07-mrtool [options] OUTPUT\n"
               "Writes an LP07.mr firmware container.\n"
               "  --product NAME     product name in the summary tag (default LP07)\n"
               "  --start CMD:REPLY  start frame code and its reply code, hex (default A0:A1)\n"
               "  --param VALUE      start parameter, 32 bits (default 0)\n"
               "  --packets P        packets of 512 bytes per generated default branch (default 4)\n"
               "  --branch DEF       one branch, DEF = CMD:REPLY[:FIRST]=SOURCE, codes in hex; SOURCE is a\n"
               "                     file or gen:BYTES; FIRST defaults to the packets before it.\n"
               "                     Without --branch: three generated branches A2:A3, A4:A5, A6:A7.\n",
        out);
}

// Accepts text only if all of it is a number no greater than max; on failure *value is left alone.
// Base 0 follows the C prefixes, so 0x10 is 16 and 010 is 8.
bool parseNumber(const std::string& text, int base, unsigned long max, unsigned long* value)
{
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, base);
    // strtoul() accepts a minus sign and wraps the result, so it is refused by hand. The check of
    // end rejects trailing characters such as in "12k".
    if (errno != 0 || *end != '\0' || v > max || text[0] == '-')
        return false;
    *value = v;
    return true;
}

// Both codes are parsed before either is stored, so a bad second half doesn't leave a half-changed
// pair.
bool parseCodes(const std::string& text, unsigned char* cmd, unsigned char* reply)
{
    std::size_t colon = text.find(':');
    unsigned long c, r;
    if (colon == std::string::npos || !parseNumber(text.substr(0, colon), 16, 0xFF, &c)
        || !parseNumber(text.substr(colon + 1), 16, 0xFF, &r))
        return false;
    *cmd = static_cast<unsigned char>(c);
    *reply = static_cast<unsigned char>(r);
    return true;
}

// Appends to *data. An empty file counts as success, and after a read error the bytes read so far
// remain in the vector.
bool readFile(const std::string& path, std::vector<unsigned char>* data)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    unsigned char chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        data->insert(data->end(), chunk, chunk + n);
    // fread() returns 0 both at the end and on an error; only this tells them apart, and it must
    // be asked before the file is closed.
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// CMD:REPLY[:FIRST]=SOURCE; a missing FIRST is marked by hasFirst = false.
bool parseBranch(const std::string& text, int branchNo, MrBranch* b, bool* hasFirst)
{
    // Splits at the first '=', so a file name may contain more of them.
    std::size_t eq = text.find('=');
    if (eq == std::string::npos)
        return false;
    std::string head = text.substr(0, eq);
    std::string source = text.substr(eq + 1);
    // For "A2:A3:8" this finds the colon at 5, leaving "A2:A3" for the codes and "8" for FIRST.
    // Without any colon npos + 1 wraps to 0, the search again finds nothing, and parseCodes()
    // refuses the text.
    std::size_t second = head.find(':', head.find(':') + 1);
    *hasFirst = second != std::string::npos;
    if (!parseCodes(head.substr(0, second), &b->dataCmd, &b->replyCmd))
        return false;
    if (*hasFirst) {
        unsigned long first;
        if (!parseNumber(head.substr(second + 1), 0, 0xFFFF, &first))
            return false;
        b->firstPacket = static_cast<std::uint16_t>(first);
    }
    if (source.rfind("gen:", 0) == 0) {
        unsigned long bytes;
        // At most 64 MiB of generated data.
        if (!parseNumber(source.substr(4), 0, 64ul << 20, &bytes))
            return false;
        b->data = MrContainerWriter::pattern(branchNo, bytes);
        return true;
    }
    if (!readFile(source, &b->data)) {
        std::fprintf(stderr, "lp07-mrtool: cannot read %s\n", source.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    MrContainerWriter w;
    unsigned long packets = 4;
    std::vector<std::string> branchArgs;
    std::string output;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument and moves i past it. If it is missing or a later condition in
        // the same branch fails, the option falls through to the error case, because its leading
        // '-' keeps it from being taken as the output name.
        auto value = [&](std::string* out) {
            if (i + 1 >= argc)
                return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        unsigned long n;
        if (arg == "-h" || arg == "--help") {
            usage(stdout);
            return 0;
        } else if (arg == "--product" && value(&v) && v.size() < 32) {
            // Up to 31 characters, the number build() copies into the summary tag.
            w.product = v;
        } else if (arg == "--start" && value(&v) && parseCodes(v, &w.startCmd, &w.startReply)) {
        } else if (arg == "--param" && value(&v) && parseNumber(v, 0, 0xFFFFFFFFul, &n)) {
            w.startParam = static_cast<std::uint32_t>(n);
        } else if (arg == "--packets" && value(&v) && parseNumber(v, 0, 100000, &n)) {
            packets = n;
        } else if (arg == "--branch" && value(&v)) {
            // Only collected here; parsing waits until the whole command line is known to be good.
            branchArgs.push_back(v);
        } else if (arg.rfind("-", 0) != 0 && output.empty()) {
            // A second name without '-' finds output already set and ends in the error case.
            output = arg;
        } else {
            std::fprintf(stderr, "lp07-mrtool: bad argument near '%s'\n", arg.c_str());
            usage(stderr);
            return 2;
        }
    }
    if (output.empty()) {
        usage(stderr);
        return 2;
    }

    if (branchArgs.empty()) {
        // Only the branches are taken over, so product, start codes and parameter given as options
        // stay in effect. The loop below then has nothing to do.
        MrContainerWriter d = MrContainerWriter::withDefaults(int(packets));
        w.branches = std::move(d.branches);
    }
    // The container stores the number of branches in a single byte.
    if (branchArgs.size() > 127) {
        std::fprintf(stderr, "lp07-mrtool: at most 127 branches\n");
        return 2;
    }
    std::uint16_t nextFirst = 0;
    for (std::size_t k = 0; k < branchArgs.size(); ++k) {
        MrBranch b;
        bool hasFirst = false;
        if (!parseBranch(branchArgs[k], int(k + 1), &b, &hasFirst)) {
            std::fprintf(stderr, "lp07-mrtool: bad branch '%s'\n", branchArgs[k].c_str());
            return 2;
        }
        if (!hasFirst)
            b.firstPacket = nextFirst;
        // Continues from the branch just added, even if its FIRST was given: 2048 bytes starting
        // at packet 16 make the next default 20.
        nextFirst = static_cast<std::uint16_t>(b.firstPacket + b.data.size() / MrContainerWriter::PacketSize);
        w.branches.push_back(std::move(b));
    }

    // Exit code 1 is for a failed write, 2 for bad arguments or branches.
    if (!w.write(output)) {
        std::fprintf(stderr, "lp07-mrtool: cannot write %s\n", output.c_str());
        return 1;
    }
    std::printf("%s: %zu branches, %zu bytes\n", output.c_str(), w.branches.size(), w.build().size());
    return 0;
}
