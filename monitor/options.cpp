#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "interval.h"
#include "monitor_settings.h"
#include "switch_words.h"

#ifndef TCS34725_VERSION
#error "TCS34725_VERSION: the project's version, defined by the build"
#endif

namespace monitor {
namespace {

enum class Kind { Value, Help, Version };

// One option: a row here is all it takes to add one (and its field in
// Options). apply returns what is wrong with the value, or an empty string.
struct OptionRow {
    const char* long_name;
    int short_name;        // 0: long only
    const char* argument;  // nullptr: takes none
    const char* help;
    Kind kind;
    std::string (*apply)(Options&, const char* value);
};

std::string apply_format(Options& o, const char* value)
{
    const struct {
        const char* name;
        Format format;
    } formats[] = {{"text", Format::Text}, {"csv", Format::Csv}, {"jsonl", Format::Jsonl}};
    for (const auto& f : formats) {
        if (std::strcmp(value, f.name) == 0) {
            o.format = f.format;
            return {};
        }
    }
    return std::string("invalid format '") + value + "': expected text, csv or jsonl";
}

std::string apply_interval(Options& o, const char* value)
{
    const auto ms = parse_interval_ms(value);
    if (!ms) {
        return std::string("invalid interval '") + value + "': expected a number of seconds from 0.2 to 86400";
    }
    o.interval_ms = *ms;
    return {};
}

std::string apply_count(Options& o, const char* value)
{
    errno = 0;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(value, &end, 10);
    if (!std::isdigit(static_cast<unsigned char>(value[0])) || errno != 0 || *end != '\0' || n == 0) {
        return std::string("invalid count '") + value + "': expected a whole number from 1";
    }
    o.count = n;
    return {};
}

std::string apply_once(Options& o, const char*)
{
    o.count = 1;
    return {};
}

std::string apply_auto_range(Options& o, const char*)
{
    o.auto_range = true;
    return {};
}

std::string apply_listen(Options& o, const char* value)
{
    o.listen = value;
    return {};
}

std::string apply_withdraw(Options& o, const char*)
{
    o.withdraw = true;
    return {};
}

const OptionRow kOptions[] = {
    {"format", 'f', "FORMAT",
     "what standard output carries: text (the default), the demonstration line; csv, records as CSV with a "
     "header line; jsonl, records as JSON Lines",
     Kind::Value, apply_format},
    {"interval", 'i', "SECONDS",
     "one record per interval of SECONDS (0.2 to 86400), aligned to whole multiples of it since the Unix "
     "epoch (with csv or jsonl only); without it, one record per acquisition",
     Kind::Value, apply_interval},
    {"count", 'n', "N", "stop after N records (in text, N lines), with status 0", Kind::Value, apply_count},
    {"once", 0, nullptr, "the same as --count=1", Kind::Value, apply_once},
    {"auto-range", 0, nullptr,
     "choose the gain (1x to 60x) and the integration time (2.4 to 614.4 ms) for each acquisition, so that the "
     "counts stay within 10 % to 80 % of the full scale; by default the start-up's 60x and 153.6 ms",
     Kind::Value, apply_auto_range},
    {"listen", 0, "[ADDRESS:]PORT",
     "serve a live page and the metrics over HTTP on PORT of the loopback address, or of ADDRESS (an IPv4 "
     "address, [IPv6], 0.0.0.0 or [::] for every one); the same as TCS_HTTP_LISTEN",
     Kind::Value, apply_listen},
    {"withdraw", 0, nullptr,
     "empty the retained messages that this device (of the MQTT settings' device id) left on their broker, its "
     "Home Assistant discovery and its availability, and exit, touching no device: for a device id that changes "
     "or a sensor that is retired",
     Kind::Value, apply_withdraw},
    {"help", 'h', nullptr, "display this help and exit", Kind::Help, nullptr},
    {"version", 'V', nullptr, "output version information and exit", Kind::Version, nullptr},
};

constexpr int kLongOnlyBase = 256;

// The settings that stand for options, where the option is not given (a
// service sets them in its environment). A value that is set is checked even
// where it is not used; "NAME: expected ..., got '...'" when malformed.
std::string apply_settings(Options& o, const std::vector<std::string>& given)
{
    auto was_given = [&](const char* option) {
        for (const auto& g : given) {
            if (g == option) {
                return true;
            }
        }
        return false;
    };
    auto malformed = [](const char* name, const char* value, const char* expected) {
        return std::string(name) + ": expected " + expected + ", got '" + value + "'";
    };
    if (const char* v = std::getenv("TCS_FORMAT"); v != nullptr && !was_given("format")) {
        if (!apply_format(o, v).empty()) {
            return malformed("TCS_FORMAT", v, "text, csv or jsonl");
        }
    }
    if (const char* v = std::getenv("TCS_INTERVAL"); v != nullptr && !was_given("interval")) {
        const auto ms = parse_interval_ms(v);
        if (!ms) {
            return malformed("TCS_INTERVAL", v, "seconds from 0.2 to 86400");
        }
        // The demonstration line has no intervals: there it is not used.
        if (o.format != Format::Text) {
            o.interval_ms = *ms;
        }
    }
    if (const char* v = std::getenv("TCS_AUTO_RANGE"); v != nullptr && !was_given("auto-range")) {
        const auto on = parse_switch(v);
        if (!on) {
            return malformed("TCS_AUTO_RANGE", v, kSwitchWords);
        }
        o.auto_range = *on;
    }
    return {};
}

// text wrapped at spaces to lines of at most width columns; the first goes on
// from column, the others start after indent spaces.
void wrap(std::string& out, const std::string& text, std::size_t indent, std::size_t column, std::size_t width)
{
    std::size_t at = column;
    std::size_t pos = 0;
    bool line_start = true;
    while (pos < text.size()) {
        std::size_t next = text.find(' ', pos);
        if (next == std::string::npos) {
            next = text.size();
        }
        const std::string word = text.substr(pos, next - pos);
        pos = next + 1;
        if (!line_start && at + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            at = indent;
            line_start = true;
        }
        if (!line_start) {
            out += ' ';
            ++at;
        }
        out += word;
        at += word.size();
        line_start = false;
    }
    out += '\n';
}

// "  -f, --format=FORMAT" then the help from column 24, as GNU tools do.
void describe(std::string& out, const std::string& term, const std::string& help)
{
    constexpr std::size_t kColumn = 24;
    out += term;
    if (term.size() + 2 <= kColumn) {
        out += std::string(kColumn - term.size(), ' ');
    } else {
        out += "\n" + std::string(kColumn, ' ');
    }
    wrap(out, help, kColumn, kColumn, 79);
}

}  // namespace

std::string usage_text(const char* program, const std::vector<Setting>& settings)
{
    std::string out = std::string("Usage: ") + program + " [OPTION]...\n";
    out +=
        "Measure colour and light with a TCS34725 sensor until stopped (Ctrl-C,\n"
        "SIGTERM, SIGHUP) or until --count: by default one demonstration line per\n"
        "measurement; with --format=csv or jsonl, records of time, raw counts,\n"
        "illuminance, colour temperature and saturation, one a line, and the start-up\n"
        "messages on standard error.\n"
        "\n"
        "Options:\n";
    for (const auto& o : kOptions) {
        std::string term = "  ";
        term += o.short_name ? std::string("-") + static_cast<char>(o.short_name) + ", " : std::string("    ");
        term += std::string("--") + o.long_name;
        if (o.argument) {
            term += std::string("=") + o.argument;
        }
        describe(out, term, o.help);
    }
    out += "\nEnvironment:\n";
    if (settings.empty()) {
        out += "  This monitor's board reads no TCS_ settings.\n";
    }
    for (const auto& s : settings) {
        describe(out, std::string("  ") + s.name, s.description);
    }
    // The monitor's own settings, in a section of their own: the one above is
    // the board's.
    out += "\nSettings of the monitor itself, on every board:\n";
    for (const auto& s : monitor_settings()) {
        describe(out, std::string("  ") + s.name, describe_setting(s));
    }
    out +=
        "\n"
        "An option given wins over the setting that stands for it. An empty value is\n"
        "malformed, as any other: comment a setting out to leave it unset. A TCS_\n"
        "variable that no board and no feature knows gets a warning naming the nearest\n"
        "known one.\n"
        "\n"
        "Exit status:\n"
        " 0  stopped by a signal, or after --count records\n"
        " 1  the library, the bus or the sensor failed, or output could not be written\n"
        " 2  a bad option or setting\n"
        "\n"
        "Documentation: README.md and docs/ of the project's sources; the records'\n"
        "fields and formats in docs/records.md.\n";
    return out;
}

std::string version_text(const char* program)
{
    return std::string(program) + " " TCS34725_VERSION "\n";
}

CommandLine parse_command_line(int argc, char** argv, const char* program)
{
    std::vector<option> longs;
    std::string shorts;
    for (std::size_t i = 0; i < sizeof kOptions / sizeof kOptions[0]; ++i) {
        const auto& o = kOptions[i];
        const int val = o.short_name ? o.short_name : kLongOnlyBase + static_cast<int>(i);
        longs.push_back({o.long_name, o.argument ? required_argument : no_argument, nullptr, val});
        if (o.short_name) {
            shorts += static_cast<char>(o.short_name);
            if (o.argument) {
                shorts += ':';
            }
        }
    }
    longs.push_back({nullptr, 0, nullptr, 0});

    // getopt_long's own messages begin with argv[0]: the program's name.
    std::vector<char*> args(argv, argv + argc);
    std::string name = program;
    if (args.empty()) {
        args.push_back(name.data());
    } else {
        args[0] = name.data();
    }
    args.push_back(nullptr);

    auto fail = [&](const std::string& message) {
        if (!message.empty()) {
            std::fprintf(stderr, "%s: %s\n", program, message.c_str());
        }
        std::fprintf(stderr, "Try '%s --help' for more information.\n", program);
        return CommandLine{std::nullopt, 2};
    };

    Options options;
    std::vector<std::string> given;  // the long names of the options given
    optind = 0;  // a full reinitialisation, for a second parse in one process
    opterr = 1;
    const int n = static_cast<int>(args.size()) - 1;
    for (;;) {
        const int c = getopt_long(n, args.data(), shorts.c_str(), longs.data(), nullptr);
        if (c == -1) {
            break;
        }
        if (c == '?') {
            return fail("");  // getopt_long said what is wrong
        }
        const OptionRow* row = nullptr;
        for (std::size_t i = 0; i < sizeof kOptions / sizeof kOptions[0]; ++i) {
            const auto& o = kOptions[i];
            if ((o.short_name && c == o.short_name) || c == kLongOnlyBase + static_cast<int>(i)) {
                row = &o;
                break;
            }
        }
        if (!row) {
            return fail("");
        }
        switch (row->kind) {
        case Kind::Help: {
            const std::string text = usage_text(program, board_settings());
            std::fputs(text.c_str(), stdout);
            return CommandLine{std::nullopt, std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1};
        }
        case Kind::Version:
            std::fputs(version_text(program).c_str(), stdout);
            return CommandLine{std::nullopt, std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1};
        case Kind::Value: {
            given.push_back(row->long_name);
            const std::string error = row->apply(options, optarg);
            if (!error.empty()) {
                return fail(error);
            }
            break;
        }
        }
    }
    if (optind < n) {
        return fail(std::string("extra operand '") + args[optind] + "'");
    }
    if (auto error = apply_settings(options, given); !error.empty()) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        return CommandLine{std::nullopt, 2};
    }
    // The demonstration line is one per acquisition; it has no intervals.
    if (options.interval_ms != 0 && options.format == Format::Text) {
        return fail("--interval applies to records: give --format=csv or --format=jsonl");
    }
    return CommandLine{options, 0};
}

}  // namespace monitor
