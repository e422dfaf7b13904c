#include "pedalstate.h"

#include "jsonvalue.h"
#include "platform/filereplace.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace vpedal {

namespace {

    const char* const kFactoryNames[PedalState::kPositions]
        = { "65DLX 1x12 ", "A15 1x12", "Twinverb.B 2x12", "AC30.S 2x12", "59Baseman 4x10", "1960AG 4x12",
              "Rect.S 4x12", "German.V 4x12", "B.svt 1x15", "B.svt 4x10", "B.svt 8x10" };

    // Gives two lowercase digits per byte, high half first: byte 0xA5 becomes "a5". The loop
    // variable is unsigned because a negative char would index outside digits.
    std::string toHex(const std::string& bytes)
    {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned char c : bytes) {
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
        return out;
    }

    // Reverses toHex, two digits per byte. An odd length is refused before out is touched, but a
    // bad pair further on leaves out partly filled, so use it only when the result is true.
    bool fromHex(const std::string& hex, std::string* out)
    {
        if (hex.size() % 2)
            return false;
        out->clear();
        for (size_t i = 0; i < hex.size(); i += 2) {
            unsigned v = 0;
            if (std::sscanf(hex.substr(i, 2).c_str(), "%2x", &v) != 1)
                return false;
            out->push_back(char(v));
        }
        return true;
    }

    // Accepts whole numbers from lo to hi, both included, and leaves *out alone otherwise. The
    // range is tested before the cast to int64_t, which a huge number would overflow. 3.5 fails
    // because the cast gives 3.
    bool intMember(const JsonValue& obj, const char* key, double lo, double hi, double* out)
    {
        const JsonValue* v = obj.find(key);
        if (!v || !v->isNumber() || v->number < lo || v->number > hi
            || v->number != double(int64_t(v->number)))
            return false;
        *out = v->number;
        return true;
    }

    // Only nameHex counts: changing the readable name in a state file has no effect. The limit of
    // 50 bytes means at most 100 hex digits.
    bool nameMember(const JsonValue& obj, std::string* out)
    {
        const JsonValue* hex = obj.find("nameHex");
        if (!hex || !hex->isString() || !fromHex(hex->text, out) || out->size() > PedalState::kNameSize)
            return false;
        return true;
    }

} // namespace

// Positions run from 0 to 10; a number outside them gives a placeholder name instead of a read
// past the table.
std::string PedalState::factoryName(int position)
{
    if (position < 0 || position >= kPositions)
        return "EMPTY";
    return kFactoryNames[position];
}

PedalState PedalState::factory()
{
    PedalState s;
    for (int i = 0; i < kPositions; ++i)
        s.resetPosition(i);
    return s;
}

// position indexes the arrays unchecked, so it must be 0 to 10. The IR stored under the same
// number goes too; if there is none, erase does nothing.
void PedalState::resetPosition(int position)
{
    setName(position, factoryName(position));
    flags[position] = 0;
    irs.erase(position);
}

void PedalState::setName(int position, const std::string& name)
{
    // Clearing the whole field first keeps the tail of a longer old name from showing after a
    // shorter new one. A name of exactly 50 bytes leaves no closing zero, so name() also stops at
    // the end of the array.
    names[position].fill(0);
    for (size_t i = 0; i < name.size() && i < kNameSize; ++i)
        names[position][i] = uint8_t(name[i]);
}

std::string PedalState::name(int position) const
{
    std::string out;
    for (uint8_t c : names[position]) {
        if (!c)
            break;
        out.push_back(char(c));
    }
    return out;
}

std::string PedalState::toJson() const
{
    std::ostringstream o;
    o << "{\n  \"version\": 1,\n  \"positions\": [";
    for (int i = 0; i < kPositions; ++i) {
        std::string n = name(i);
        o << (i ? "," : "") << "\n    {\"position\": " << i << ", \"name\": " << JsonValue::quote(n)
          << ", \"nameHex\": \"" << toHex(n) << "\", \"flag\": " << int(flags[i]) << "}";
    }
    o << "\n  ],\n  \"irs\": [";
    bool first = true;
    for (const auto& [slot, ir] : irs) {
        std::string raw;
        // Each sample becomes three bytes, highest first, and bits 24 to 31 are dropped: 0x123456
        // is written as "123456". A full IR of 2048 samples takes 12288 hex digits.
        for (uint32_t s : ir.samples) {
            raw.push_back(char((s >> 16) & 0xFF));
            raw.push_back(char((s >> 8) & 0xFF));
            raw.push_back(char(s & 0xFF));
        }
        o << (first ? "" : ",") << "\n    {\"slot\": " << slot << ", \"name\": " << JsonValue::quote(ir.name)
          << ", \"nameHex\": \"" << toHex(ir.name) << "\", \"samples\": \"" << toHex(raw) << "\"}";
        first = false;
    }
    o << "\n  ],\n  \"firmware\": {\"started\": " << (fwStarted ? "true" : "false")
      << ", \"startValue\": " << fwStartValue << ", \"ended\": " << (fwEnded ? "true" : "false")
      << ", \"updates\": " << fwUpdates << ", \"branches\": [";
    for (size_t b = 0; b < firmware.size(); ++b) {
        const FirmwareBranch& fb = firmware[b];
        o << (b ? "," : "") << "\n    {\"cmd\": " << int(fb.cmd) << ", \"bytes\": " << fb.bytes
          << ", \"fnv1a\": " << fb.fnv1a << ", \"refused\": " << fb.refused << ", \"packets\": [";
        for (size_t i = 0; i < fb.packets.size(); ++i)
            o << (i ? "," : "") << fb.packets[i];
        o << "]}";
    }
    o << "]}\n}\n";
    return o.str();
}

// positions is required, while a state without irs or firmware loads with those parts at their
// defaults. error may be null and is written only on failure.
bool PedalState::fromJson(const std::string& json, std::string* error)
{
    auto fail = [&](const std::string& what) {
        if (error)
            *error = what;
        return false;
    };
    JsonValue root;
    std::string parseError;
    if (!JsonValue::parse(json, &root, &parseError))
        return fail("state is not JSON: " + parseError);
    if (!root.isObject())
        return fail("state is not an object");
    PedalState s = factory();
    s.irs.clear();

    const JsonValue* positions = root.find("positions");
    if (!positions || !positions->isArray() || positions->items.size() != size_t(kPositions))
        return fail("positions: 11 entries expected");
    for (int i = 0; i < kPositions; ++i) {
        const JsonValue& p = positions->items[i];
        std::string n;
        double flag = 0;
        if (!nameMember(p, &n) || !intMember(p, "flag", 0, 255, &flag))
            return fail("position " + std::to_string(i) + " is malformed");
        s.setName(i, n);
        s.flags[i] = uint8_t(flag);
    }

    const JsonValue* irs = root.find("irs");
    if (irs) {
        if (!irs->isArray())
            return fail("irs is not an array");
        for (const JsonValue& ir : irs->items) {
            double slot = 0;
            std::string n, raw;
            const JsonValue* samples = ir.find("samples");
            // The size must be exactly 6144 bytes, which also lets the loop below step by three
            // without running past the end.
            if (!intMember(ir, "slot", 0, 255, &slot) || !nameMember(ir, &n) || !samples
                || !samples->isString() || !fromHex(samples->text, &raw) || raw.size() != 3 * 2048)
                return fail("a stored IR is malformed");
            StoredIr stored;
            stored.name = n;
            // Puts the three bytes back together, highest first. Without the uint8_t casts a byte
            // of 0x80 or more could be sign-extended and spill ones into the higher bits.
            for (size_t k = 0; k < raw.size(); k += 3)
                stored.samples.push_back(uint32_t(uint8_t(raw[k])) << 16 | uint32_t(uint8_t(raw[k + 1])) << 8
                    | uint8_t(raw[k + 2]));
            // If two entries name the same slot, the later one wins.
            s.irs[int(slot)] = std::move(stored);
        }
    }

    const JsonValue* fw = root.find("firmware");
    if (fw) {
        double v = 0;
        const JsonValue* started = fw->find("started");
        const JsonValue* ended = fw->find("ended");
        const JsonValue* branches = fw->find("branches");
        if (!started || !ended || started->type != JsonValue::Type::Bool
            || ended->type != JsonValue::Type::Bool || !branches || !branches->isArray())
            return fail("firmware is malformed");
        s.fwStarted = started->boolean;
        s.fwEnded = ended->boolean;
        // The upper bound is the largest uint32_t, so the cast below keeps the value.
        if (!intMember(*fw, "startValue", 0, 4294967295.0, &v))
            return fail("firmware startValue is malformed");
        s.fwStartValue = uint32_t(v);
        if (!intMember(*fw, "updates", 0, 1e9, &v))
            return fail("firmware updates is malformed");
        s.fwUpdates = int(v);
        for (const JsonValue& b : branches->items) {
            FirmwareBranch fb;
            double cmd = 0, bytes = 0, fnv = 0, refused = 0;
            const JsonValue* packets = b.find("packets");
            // 1e15 lies below 2^53, so every byte count let through is held exactly by the double
            // it was parsed into.
            if (!intMember(b, "cmd", 0, 255, &cmd) || !intMember(b, "bytes", 0, 1e15, &bytes)
                || !intMember(b, "fnv1a", 0, 4294967295.0, &fnv) || !intMember(b, "refused", 0, 1e9, &refused)
                || !packets || !packets->isArray())
                return fail("firmware branch is malformed");
            fb.cmd = uint8_t(cmd);
            fb.bytes = uint64_t(bytes);
            fb.fnv1a = uint32_t(fnv);
            fb.refused = int(refused);
            for (const JsonValue& p : packets->items) {
                if (!p.isNumber() || p.number < 0 || p.number > 65535)
                    return fail("firmware packet number is malformed");
                fb.packets.push_back(int(p.number));
            }
            s.firmware.push_back(std::move(fb));
        }
    }
    *this = std::move(s);
    return true;
}

// A file that opens but fails the checks does not fall back to the factory state: the call returns
// false and the object stays as it was.
bool PedalState::load(const std::string& path, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *this = factory();
        return true;
    }
    std::ostringstream content;
    content << in.rdbuf();
    return fromJson(content.str(), error);
}

bool PedalState::save(const std::string& path, std::string* error) const
{
    std::string tmp = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) {
            if (error)
                *error = "cannot write " + tmp;
            return false;
        }
        out << toJson();
        out.flush();
        if (!out) {
            if (error)
                *error = "cannot write " + tmp;
            std::remove(tmp.c_str());
            return false;
        }
    }
    std::string why;
    if (!FileReplace::replace(tmp, path, &why)) {
        if (error)
            *error = "cannot rename " + tmp + " to " + path + ": " + why;
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

} // namespace vpedal
