#include "monitor/utf8_text.h"

namespace monitor {
namespace {

constexpr long kMalformed = -1;

// The code point that starts at text[at], and its length in bytes; kMalformed
// with length 1 for a byte that starts no well-formed sequence.
long decode(const std::string& text, std::size_t at, std::size_t& length)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    length = 1;
    if (lead < 0x80) {
        return lead;
    }
    std::size_t count;
    long point;
    long least;  // below it, an overlong form
    if ((lead & 0xE0) == 0xC0) {
        count = 2, point = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        count = 3, point = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        count = 4, point = lead & 0x07, least = 0x10000;
    } else {
        return kMalformed;
    }
    if (at + count > text.size()) {
        return kMalformed;
    }
    for (std::size_t i = 1; i < count; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return kMalformed;
        }
        point = (point << 6) | (byte(at + i) & 0x3F);
    }
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        return kMalformed;
    }
    length = count;
    return point;
}

bool is_control(long point) { return point < 0x20 || (point >= 0x7F && point <= 0x9F); }

bool is_noncharacter(long point) { return (point >= 0xFDD0 && point <= 0xFDEF) || (point & 0xFFFE) == 0xFFFE; }

}  // namespace

std::string utf8_problem(const std::string& text)
{
    for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
        const long point = decode(text, at, length);
        if (point == kMalformed) {
            return "text in UTF-8";
        }
        if (is_control(point)) {
            return "no control characters";
        }
        if (is_noncharacter(point)) {
            return "no Unicode noncharacters";
        }
    }
    return "";
}

std::string shown(const std::string& text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
        const long point = decode(text, at, length);
        if (point == '\n') {
            out += "\\n";
        } else if (point == '\t') {
            out += "\\t";
        } else if (point == kMalformed || is_control(point)) {
            for (std::size_t i = at; i < at + length; ++i) {
                const auto u = static_cast<unsigned char>(text[i]);
                out += std::string("\\x") + digits[u >> 4] + digits[u & 0xF];
            }
        } else {
            out.append(text, at, length);
        }
    }
    return out;
}

}  // namespace monitor
