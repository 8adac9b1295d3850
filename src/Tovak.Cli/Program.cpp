/*
 * Hands the command-line arguments, without the program name, to Cli and returns its result.
 */
#include "Tovak.Cli/Cli.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return tovak::cli::Cli::RunProcessAsync(args);
}
