/*
 * Reads JSON by recursive descent and quotes strings for writing it. The parser's functions share
 * one position in the source: value() looks at the next character and hands over to the function
 * for that kind, which leaves the position just behind what it read. A failure records a message
 * and returns false through all the callers. parse() builds its result aside and hands it over
 * only when the whole document was good. quote() writes the escapes that string() reads back.
 */
#include "jsonvalue.h"

#include <cstdio>
#include <cstdlib>

namespace vpedal {

namespace {

    class Parser {
    public:
        explicit Parser(const std::string& s)
            : m_s(s)
        {
        }

        bool document(JsonValue* out)
        {
            if (!value(out, 0))
                return false;
            // Only white space may follow the top value, so "1 2" is refused here.
            skipSpace();
            if (m_pos != m_s.size())
                return fail("trailing bytes");
            return true;
        }

        std::string error;

    private:
        // Deep nesting is refused instead of recursing without bound.
        static constexpr int kMaxDepth = 64;

        bool fail(const char* what)
        {
            // The first message is kept. The offset is the read position, which can already be one
            // past the character at fault, because several callers advance before they check.
            if (error.empty())
                error = std::string(what) + " at offset " + std::to_string(m_pos);
            return false;
        }

        void skipSpace()
        {
            while (m_pos < m_s.size()
                && (m_s[m_pos] == ' ' || m_s[m_pos] == '\n' || m_s[m_pos] == '\r' || m_s[m_pos] == '\t'))
                ++m_pos;
        }

        bool literal(const char* word)
        {
            std::string w(word);
            // Near the end of the source compare() sees fewer characters, so "tru" is unequal
            // rather than read out of range. What follows the word is left to the caller: "truex"
            // passes here and fails as trailing bytes.
            if (m_s.compare(m_pos, w.size(), w) != 0)
                return fail("unknown literal");
            m_pos += w.size();
            return true;
        }

        bool value(JsonValue* out, int depth)
        {
            // The top value has depth 0 and each array or object adds one, so a value inside 64
            // containers still parses and one inside 65 does not.
            if (depth > kMaxDepth)
                return fail("nesting too deep");
            skipSpace();
            if (m_pos >= m_s.size())
                return fail("unexpected end");
            char c = m_s[m_pos];
            if (c == '{')
                return object(out, depth);
            if (c == '[')
                return array(out, depth);
            if (c == '"') {
                out->type = JsonValue::Type::String;
                return string(&out->text);
            }
            if (c == 't') {
                out->type = JsonValue::Type::Bool;
                out->boolean = true;
                return literal("true");
            }
            if (c == 'f') {
                out->type = JsonValue::Type::Bool;
                out->boolean = false;
                return literal("false");
            }
            if (c == 'n') {
                out->type = JsonValue::Type::Null;
                return literal("null");
            }
            // Everything else is tried as a number; a character that cannot belong to one is
            // reported there as unexpected.
            return numberValue(out);
        }

        bool numberValue(JsonValue* out)
        {
            size_t start = m_pos;
            // Takes the longest run of number characters first, then asks strtod to use all of it.
            // For "1-2" the run has three characters but strtod stops after the first, so it is a
            // bad number.
            while (m_pos < m_s.size() && std::string("+-0123456789.eE").find(m_s[m_pos]) != std::string::npos)
                ++m_pos;
            if (start == m_pos)
                return fail("unexpected character");
            std::string digits = m_s.substr(start, m_pos - start);
            char* end = nullptr;
            out->number = std::strtod(digits.c_str(), &end);
            if (end != digits.c_str() + digits.size())
                return fail("bad number");
            out->type = JsonValue::Type::Number;
            return true;
        }

        static int hexDigit(char c)
        {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            return -1;
        }

        bool string(std::string* out)
        {
            // Callers have already seen the quote. Text is appended to *out, so it must come in
            // empty.
            ++m_pos; // opening quote
            while (m_pos < m_s.size()) {
                char c = m_s[m_pos++];
                if (c == '"')
                    return true;
                if (c != '\\') {
                    out->push_back(c);
                    continue;
                }
                // A backslash as the last byte leaves the loop and ends as an unterminated string.
                if (m_pos >= m_s.size())
                    break;
                char e = m_s[m_pos++];
                switch (e) {
                case '"':
                case '\\':
                case '/':
                    out->push_back(e);
                    break;
                case 'n':
                    out->push_back('\n');
                    break;
                case 't':
                    out->push_back('\t');
                    break;
                case 'r':
                    out->push_back('\r');
                    break;
                case 'b':
                    out->push_back('\b');
                    break;
                case 'f':
                    out->push_back('\f');
                    break;
                case 'u': {
                    if (m_pos + 4 > m_s.size())
                        return fail("short escape");
                    unsigned code = 0;
                    for (int i = 0; i < 4; ++i) {
                        int d = hexDigit(m_s[m_pos++]);
                        if (d < 0)
                            return fail("bad escape");
                        // Four digits, highest first: "001f" gives 1 * 16 + 15 = 31.
                        code = code * 16 + unsigned(d);
                    }
                    // The writer only escapes single bytes this way.
                    if (code > 0xFF)
                        return fail("escape beyond one byte");
                    out->push_back(char(code));
                    break;
                }
                default:
                    return fail("bad escape");
                }
            }
            return fail("unterminated string");
        }

        bool array(JsonValue* out, int depth)
        {
            out->type = JsonValue::Type::Array;
            ++m_pos;
            skipSpace();
            if (m_pos < m_s.size() && m_s[m_pos] == ']') {
                ++m_pos;
                return true;
            }
            // Each round reads one item and its separator. After a comma another item must come,
            // so "[1,]" fails in value() on the bracket.
            while (true) {
                JsonValue item;
                if (!value(&item, depth + 1))
                    return false;
                out->items.push_back(std::move(item));
                skipSpace();
                if (m_pos >= m_s.size())
                    return fail("unterminated array");
                char c = m_s[m_pos++];
                if (c == ']')
                    return true;
                if (c != ',')
                    return fail("expected , or ]");
            }
        }

        bool object(JsonValue* out, int depth)
        {
            out->type = JsonValue::Type::Object;
            ++m_pos;
            skipSpace();
            if (m_pos < m_s.size() && m_s[m_pos] == '}') {
                ++m_pos;
                return true;
            }
            while (true) {
                // After a comma a key is required, so "{}" is accepted but a comma before the
                // closing brace is not.
                skipSpace();
                if (m_pos >= m_s.size() || m_s[m_pos] != '"')
                    return fail("expected key");
                std::string key;
                if (!string(&key))
                    return false;
                skipSpace();
                if (m_pos >= m_s.size() || m_s[m_pos] != ':')
                    return fail("expected :");
                ++m_pos;
                // A new item for each member, as the readers append to what they are given.
                JsonValue item;
                if (!value(&item, depth + 1))
                    return false;
                // A repeated key replaces the earlier value, so the last one counts.
                out->members[key] = std::move(item);
                skipSpace();
                if (m_pos >= m_s.size())
                    return fail("unterminated object");
                char c = m_s[m_pos++];
                if (c == '}')
                    return true;
                if (c != ',')
                    return fail("expected , or }");
            }
        }

        // Held by reference: the source string must outlive the parser.
        const std::string& m_s;
        size_t m_pos = 0;
    };

} // namespace

bool JsonValue::parse(const std::string& source, JsonValue* out, std::string* error)
{
    Parser parser(source);
    JsonValue result;
    // On failure *out is left untouched; error may be null when the caller needs no message.
    if (!parser.document(&result)) {
        if (error)
            *error = parser.error;
        return false;
    }
    *out = std::move(result);
    return true;
}

const JsonValue* JsonValue::find(const std::string& key) const
{
    if (type != Type::Object)
        return nullptr;
    // The result points into members, so it holds only while this object lives and that member is
    // not removed.
    auto it = members.find(key);
    return it == members.end() ? nullptr : &it->second;
}

std::string JsonValue::quote(const std::string& bytes)
{
    std::string out = "\"";
    // The unsigned type matters: as signed char, bytes from 0x80 up would be negative and be taken
    // for control characters.
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(char(c));
        } else if (c < 0x20 || c == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out.push_back(char(c));
        }
    }
    out.push_back('"');
    return out;
}

} // namespace vpedal
