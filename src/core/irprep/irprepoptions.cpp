#include "irprep/irprepoptions.h"

#include <sstream>

IrPrepOptions IrPrepOptions::prepared()
{
    IrPrepOptions o;
    o.resample = Resample::Hq;
    o.trim = true;
    o.fade = true;
    o.normalize = true;
    return o;
}

const char* IrPrepOptions::channelName(Channel channel)
{
    switch (channel) {
    case Channel::Right:
        return "right";
    case Channel::Mix:
        return "mix";
    case Channel::Left:
        break;
    }
    return "left";
}

const char* IrPrepOptions::resampleName(Resample resample)
{
    return resample == Resample::Hq ? "hq" : "spec";
}

bool IrPrepOptions::channelFromName(const std::string& name, Channel& out)
{
    for (Channel c : { Channel::Left, Channel::Right, Channel::Mix }) {
        if (name == channelName(c)) {
            out = c;
            return true;
        }
    }
    return false;
}

bool IrPrepOptions::resampleFromName(const std::string& name, Resample& out)
{
    for (Resample r : { Resample::Spec, Resample::Hq }) {
        if (name == resampleName(r)) {
            out = r;
            return true;
        }
    }
    return false;
}

std::string IrPrepOptions::toString() const
{
    std::string text;
    auto add = [&text](const std::string& word) {
        if (!text.empty())
            text += ' ';
        text += word;
    };
    if (channel != Channel::Left)
        add(std::string("channel=") + channelName(channel));
    if (resample != Resample::Spec)
        add(std::string("resample=") + resampleName(resample));
    if (trim)
        add("trim");
    if (fade)
        add("fade");
    if (normalize)
        add("normalize");
    return text;
}

bool IrPrepOptions::parse(const std::string& text, IrPrepOptions& out, std::string* error)
{
    IrPrepOptions o;
    std::istringstream words(text);
    std::string word;
    auto refuse = [error](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    while (words >> word) {
        const size_t eq = word.find('=');
        const std::string key = word.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : word.substr(eq + 1);
        if (key == "channel" && eq != std::string::npos) {
            if (!channelFromName(value, o.channel))
                return refuse("channel is left, right or mix, not '" + value + "'");
        } else if (key == "resample" && eq != std::string::npos) {
            if (!resampleFromName(value, o.resample))
                return refuse("resample is spec or hq, not '" + value + "'");
        } else if (eq != std::string::npos) {
            return refuse("unknown preparation option '" + word + "'");
        } else if (word == "trim") {
            o.trim = true;
        } else if (word == "fade") {
            o.fade = true;
        } else if (word == "normalize") {
            o.normalize = true;
        } else if (word == "prepare") {
            const IrPrepOptions p = prepared();
            o.resample = p.resample;
            o.trim = o.fade = o.normalize = true;
        } else {
            return refuse("unknown preparation option '" + word + "'");
        }
    }
    out = o;
    return true;
}
