// The drivers' command line: "--name value" pairs after the driver's name.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

class Arguments {
public:
    // nullopt when an option is not in `known` or lacks its value.
    static std::optional<Arguments> parse(int argc, char** argv, int first, const std::vector<std::string>& known);

    std::string text(const std::string& name, const std::string& fallback) const;
    // As strtol reads it: a value that is not a number is 0.
    long number(const std::string& name, long fallback) const;
    // Every value of an option that may be given more than once, in order.
    std::vector<std::string> all(const std::string& name) const;

private:
    std::map<std::string, std::vector<std::string>> values_;
};

// Prints the usage line to stderr; returns the exit status of a wrong command line.
int usage();

}  // namespace bench
