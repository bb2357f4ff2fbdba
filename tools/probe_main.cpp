/*
 * Dispatches the probe's commands and parses their options. Each command file registers a Command
 * from a static initializer, and main finds the one named by its first argument and passes it the
 * rest. A handler should read its Options only after it has declared every option it takes with
 * expect.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/probe.h"

namespace probe {
namespace {

// Built on first use, so registrations from other files' static initializers find the list ready
// whatever order their initialization runs in.
std::vector<Command>& commands() {
    static std::vector<Command> list;
    return list;
}

void printHelp(FILE* out) {
    std::fprintf(out, "usage: grenvale-probe COMMAND ARGS...\n\ncommands:\n");
    for (const auto& c : commands()) std::fprintf(out, "  %s\n", c.usage);
    std::fprintf(out, "\nexit status: 0 success, 1 the operation failed, 2 bad input\n");
}

}  // namespace

bool registerCommand(const Command& command) {
    commands().push_back(command);
    return true;
}

int badInput(const std::string& message) {
    std::fprintf(stderr, "grenvale-probe: %s\n", message.c_str());
    return kExitBadInput;
}

Options::Options(const std::vector<std::string>& args) : args_(args) {}

void Options::expect(const std::string& name, size_t valueCount) {
    expected_.emplace_back(name, valueCount);
    parse();
}

// Reparsed on every expect, so until an option is declared it counts as unknown and takes no
// values. Values are taken greedily, even ones beginning with "--", and fewer are kept when the
// arguments run out: "--range 5" records one value, which values(..., 2) then refuses.
void Options::parse() {
    positional_.clear();
    seen_.clear();
    unknown_.clear();
    for (size_t i = 0; i < args_.size(); ++i) {
        const std::string& a = args_[i];
        if (a.size() < 2 || a.compare(0, 2, "--") != 0) {
            positional_.push_back(a);
            continue;
        }
        size_t count = 0;
        bool known = false;
        for (const auto& e : expected_) {
            if (e.first == a) {
                count = e.second;
                known = true;
            }
        }
        if (!known && unknown_.empty()) unknown_ = a;
        std::vector<std::string> vals;
        for (size_t k = 0; k < count && i + 1 < args_.size(); ++k) vals.push_back(args_[++i]);
        seen_.emplace_back(a, vals);
    }
}

bool Options::flag(const std::string& name) const {
    for (const auto& s : seen_) {
        if (s.first == name) return true;
    }
    return false;
}

bool Options::value(const std::string& name, std::string& out) const {
    for (const auto& s : seen_) {
        if (s.first == name && !s.second.empty()) {
            out = s.second[0];
            return true;
        }
    }
    return false;
}

bool Options::values(const std::string& name, size_t count, std::vector<std::string>& out) const {
    for (const auto& s : seen_) {
        if (s.first == name && s.second.size() == count) {
            out = s.second;
            return true;
        }
    }
    return false;
}

// An absent option returns false with error false, so an optional option keeps its default. It
// sets error true when present without a value, when strtoll does not consume its whole text
// ("12x"), or when the value overflows.
bool Options::number(const std::string& name, long long& out, bool& error) const {
    std::string text;
    if (!value(name, text)) {
        error = flag(name);
        return false;
    }
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 10);
    error = text.empty() || *end != '\0' || errno != 0;
    if (error) return false;
    out = v;
    return true;
}

std::string Options::unknownOption() const { return unknown_; }

}  // namespace probe

int main(int argc, char** argv) {
    using namespace probe;
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
        std::strcmp(argv[1], "help") == 0) {
        printHelp(stdout);
        // A bare command prints help but exits 2, as bad input.
        return argc < 2 ? kExitBadInput : kExitOk;
    }
    std::vector<std::string> args(argv + 2, argv + argc);
    for (const auto& c : commands()) {
        if (std::strcmp(c.name, argv[1]) == 0) return c.handler(args);
    }
    return badInput(std::string("unknown command '") + argv[1] + "' (see --help)");
}
