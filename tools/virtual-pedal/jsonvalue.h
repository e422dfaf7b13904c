// A small JSON reader and writer helpers for the pedal's state file.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vpedal {

class JsonValue {
public:
    enum class Type { Null, Bool, Number, String, Array, Object };

    Type type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    // Parses a whole document; false (and *error set) on any syntax fault.
    static bool parse(const std::string& source, JsonValue* out, std::string* error);

    bool isObject() const { return type == Type::Object; }
    bool isArray() const { return type == Type::Array; }
    bool isString() const { return type == Type::String; }
    bool isNumber() const { return type == Type::Number; }

    // Member lookup; nullptr when absent or when this is not an object.
    const JsonValue* find(const std::string& key) const;

    // Quotes and escapes bytes for output; bytes from 0x80 up pass through.
    static std::string quote(const std::string& bytes);
};

} // namespace vpedal
