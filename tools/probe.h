// grenvale-probe: drives the recovery core from the command line for integration
// tests and benchmarks. Each command lives in its own probe_*.cpp and registers itself.
#pragma once

#include <string>
#include <vector>

namespace probe {

// Exit codes: 0 success, 1 the operation ran and failed, 2 bad input (usage, missing
// file, not an image), with a one-line message on stderr.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitBadInput = 2;

using Handler = int (*)(const std::vector<std::string>& args);

struct Command {
    const char* name;
    const char* usage;  // one line: "volumes IMAGE [--gpt] ..."
    Handler handler;
};

// Registers a command at static-initialisation time; returns true.
bool registerCommand(const Command& command);

// Prints "grenvale-probe: <message>" on stderr and returns kExitBadInput.
int badInput(const std::string& message);

// Small option reader over the arguments after the command name.
class Options {
public:
    explicit Options(const std::vector<std::string>& args);
    // Positional arguments in order (everything that is not an option or its value).
    const std::vector<std::string>& positional() const { return positional_; }
    bool flag(const std::string& name) const;
    // The value after `name`; false when absent.
    bool value(const std::string& name, std::string& out) const;
    // The values after `name` (for options with several values, such as --range A B).
    bool values(const std::string& name, size_t count, std::vector<std::string>& out) const;
    // Whole-number value; false when absent, `error` set when present but not a number.
    bool number(const std::string& name, long long& out, bool& error) const;
    // Declares which options take how many values; call before reading.
    void expect(const std::string& name, size_t valueCount);
    // Options seen that were never declared; empty when all were known.
    std::string unknownOption() const;

private:
    void parse();
    std::vector<std::string> args_;
    std::vector<std::pair<std::string, size_t>> expected_;
    std::vector<std::string> positional_;
    std::vector<std::pair<std::string, std::vector<std::string>>> seen_;
    std::string unknown_;
};

}  // namespace probe
