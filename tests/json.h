// A small JSON reader for the tests: enough to take the monitor's payloads
// apart and fail on anything that is not JSON.
#ifndef TESTS_JSON_H
#define TESTS_JSON_H

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testjson {

struct Value {
    enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<Value> array;
    std::map<std::string, Value> object;

    bool has(const std::string& key) const { return type == Type::Object && object.count(key) > 0; }
    const Value& operator[](const std::string& key) const
    {
        static const Value null;
        auto it = object.find(key);
        return it == object.end() ? null : it->second;
    }
};

// The whole text as one value; empty when it is not JSON.
std::optional<Value> parse(const std::string& text);

}  // namespace testjson

#endif
