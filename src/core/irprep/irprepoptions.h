// Which opt-in preparation steps an IR gets on its way to the pedal. The same
// names everywhere: lp07ctl's options (--channel mix, --resample hq, --trim,
// --fade, --normalize, --prepare) and the option string kept with a load
// ("channel=mix resample=hq trim fade normalize").
#pragma once

#include <string>

struct IrPrepOptions {
    enum class Channel { Left, Right, Mix };
    enum class Resample { Spec, Hq };

    Channel channel = Channel::Left;
    Resample resample = Resample::Spec;
    bool trim = false;
    bool fade = false;
    bool normalize = false;

    // What --prepare stands for: --resample hq --trim --fade --normalize.
    static IrPrepOptions prepared();

    // The plain conversion, bit for bit, with no preparation.
    bool isDefault() const { return *this == IrPrepOptions(); }

    // Words separated by spaces, each step once, defaults left out; "" for
    // the defaults. parse(toString()) gives the same options back.
    std::string toString() const;
    // Takes "channel=left|right|mix", "resample=spec|hq", "trim", "fade",
    // "normalize" and "prepare", in any order. On false, `error` says which
    // word is wrong and `out` is untouched.
    static bool parse(const std::string& text, IrPrepOptions& out, std::string* error);

    static const char* channelName(Channel channel);
    static const char* resampleName(Resample resample);
    static bool channelFromName(const std::string& name, Channel& out);
    static bool resampleFromName(const std::string& name, Resample& out);

    bool operator==(const IrPrepOptions&) const = default;
};
