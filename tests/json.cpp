#include "json.h"

#include <cstdlib>

namespace testjson {
namespace {

struct Reader {
    const std::string& text;
    std::size_t at = 0;
    bool ok = true;

    void blank()
    {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\t' || text[at] == '\r')) {
            ++at;
        }
    }
    bool take(char c)
    {
        blank();
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    bool word(const char* w)
    {
        const std::string s(w);
        if (text.compare(at, s.size(), s) == 0) {
            at += s.size();
            return true;
        }
        return false;
    }
    std::string string()
    {
        std::string out;
        if (!take('"')) {
            ok = false;
            return out;
        }
        while (at < text.size() && text[at] != '"') {
            char c = text[at++];
            if (static_cast<unsigned char>(c) < 0x20) {
                ok = false;
                return out;
            }
            if (c == '\\') {
                if (at >= text.size()) {
                    ok = false;
                    return out;
                }
                char e = text[at++];
                switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    if (at + 4 > text.size()) {
                        ok = false;
                        return out;
                    }
                    const long code = std::strtol(text.substr(at, 4).c_str(), nullptr, 16);
                    at += 4;
                    out += code < 0x80 ? static_cast<char>(code) : '?';
                    break;
                }
                case '"': case '\\': case '/': out += e; break;
                default: ok = false; return out;
                }
            } else {
                out += c;
            }
        }
        if (at >= text.size()) {
            ok = false;
        }
        ++at;
        return out;
    }
    Value value()
    {
        Value v;
        blank();
        if (at >= text.size()) {
            ok = false;
            return v;
        }
        const char c = text[at];
        if (c == '{') {
            ++at;
            v.type = Value::Type::Object;
            if (take('}')) {
                return v;
            }
            do {
                blank();
                std::string key = string();
                if (!ok || !take(':')) {
                    ok = false;
                    return v;
                }
                if (v.object.count(key)) {
                    ok = false;  // a repeated key is a fault in what we write
                }
                v.object[key] = value();
            } while (ok && take(','));
            if (!take('}')) {
                ok = false;
            }
        } else if (c == '[') {
            ++at;
            v.type = Value::Type::Array;
            if (take(']')) {
                return v;
            }
            do {
                v.array.push_back(value());
            } while (ok && take(','));
            if (!take(']')) {
                ok = false;
            }
        } else if (c == '"') {
            v.type = Value::Type::String;
            v.string = string();
        } else if (word("true")) {
            v.type = Value::Type::Bool;
            v.boolean = true;
        } else if (word("false")) {
            v.type = Value::Type::Bool;
        } else if (word("null")) {
            v.type = Value::Type::Null;
        } else {
            const char* begin = text.c_str() + at;
            char* end = nullptr;
            v.number = std::strtod(begin, &end);
            if (end == begin || *begin == '+' || *begin == '.' ) {
                ok = false;
            }
            v.type = Value::Type::Number;
            at += static_cast<std::size_t>(end - begin);
        }
        return v;
    }
};

}  // namespace

std::optional<Value> parse(const std::string& text)
{
    Reader r{text};
    Value v = r.value();
    r.blank();
    if (!r.ok || r.at != text.size()) {
        return std::nullopt;
    }
    return v;
}

}  // namespace testjson
