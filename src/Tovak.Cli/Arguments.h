#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tovak::cli {

// The parsed command line: positional words in order (0 is the command word) and options by
// name (case-sensitive). A name stored without a value is a flag given bare.
class Arguments {
  public:
    std::vector<std::string> Positionals;
    std::map<std::string, std::optional<std::string>> Options;

    // Fails with a CliException when a value option ends the line.
    static Arguments Parse(std::span<const std::string> words);

    const std::string& operator[](std::size_t index) const { return Positionals.at(index); }

    // The value stored under a value option, or none (also for a bare flag form).
    std::optional<std::string> Value(const std::string& name) const;
    // Present, and its value is not exactly "false".
    bool Flag(const std::string& name) const;
    bool Has(const std::string& name) const { return Options.contains(name); }
};

} // namespace tovak::cli
