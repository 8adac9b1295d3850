/*
 * Checks how a command line is split into positionals and options, how a missing value is
 * reported, and how flags are read back. The table feeds whole word lists to Arguments::Parse and
 * compares both results, so a word that lands on the wrong side fails twice. The later tests cover
 * the thrown messages and the rule for switching a flag off.
 */
#include "Tovak.Cli/Arguments.h"
#include "Tovak.Cli/CliException.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tovak::cli {
namespace {

using Options = std::map<std::string, std::optional<std::string>>;

struct ParseCase {
    std::vector<std::string> words;
    std::vector<std::string> positionals;
    Options options;
};

// GoogleTest finds this by argument-dependent lookup and prints the words of a failing case
// instead of its raw bytes.
void PrintTo(const ParseCase& c, std::ostream* out) {
    *out << "[";
    for (const std::string& word : c.words)
        *out << " " << word;
    *out << " ]";
}

class ArgumentsParse : public testing::TestWithParam<ParseCase> {};

TEST_P(ArgumentsParse, SplitsPositionalsAndOptions) {
    const ParseCase& c = GetParam();
    Arguments parsed = Arguments::Parse(c.words);
    EXPECT_EQ(parsed.Positionals, c.positionals);
    EXPECT_EQ(parsed.Options, c.options);
}

// A value option takes the next word whatever it looks like, so --where swallows --count, while
// the flag --count leaves Order as a positional. The short forms -p, -o and -h are matched as
// whole words, which makes -ofile.bin and -O positionals. A repeated option keeps its last value,
// and names differ by case: --Limit and --limit are two entries.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentsParse,
    testing::Values(
        ParseCase{{}, {}, {}}, ParseCase{{"query", "--limit", "-5"}, {"query"}, {{"limit", "-5"}}},
        ParseCase{{"query", "--where", "--count"}, {"query"}, {{"where", "--count"}}},
        ParseCase{{"query", "Order", "--count"}, {"query", "Order"}, {{"count", std::nullopt}}},
        ParseCase{{"query", "--count", "Order"}, {"query", "Order"}, {{"count", std::nullopt}}},
        ParseCase{{"--count=false", "--ids=", "--dry-run=no"},
                  {},
                  {{"count", "false"}, {"ids", ""}, {"dry-run", "no"}}},
        ParseCase{{"-o", "file.bin", "-o=file.bin", "-ofile.bin", "-O"},
                  {"-o=file.bin", "-ofile.bin", "-O"},
                  {{"output", "file.bin"}}},
        ParseCase{{"--project=a=b", "--=x", "y"}, {}, {{"project", "a=b"}, {"=x", "y"}}},
        ParseCase{{"--", "-", "-x", "--help"}, {"--", "-", "-x"}, {{"help", std::nullopt}}},
        ParseCase{{"-p", "First", "--project", "Second"}, {}, {{"project", "Second"}}},
        ParseCase{{"--project", "First", "-p", "Second"}, {}, {{"project", "Second"}}},
        ParseCase{{"-h", "--help=false"}, {}, {{"help", "false"}}},
        ParseCase{{"--Limit", "5", "--limit", "6"}, {}, {{"Limit", "5"}, {"limit", "6"}}},
        ParseCase{{"get", "--fields", "--include", "x"}, {"get", "x"}, {{"fields", "--include"}}}));

TEST(ArgumentsParse, AValueOptionAtTheEndNeedsAValue) {
    // The short forms are reported by their long names. In --=x the equals sign right after the
    // dashes belongs to the name, so the option still lacks a value.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"projects", "--server"}, "--server needs a value."},
        {{"-p"}, "--project needs a value."},
        {{"download", "-o"}, "--output needs a value."},
        {{"--=x"}, "--=x needs a value."},
    };
    for (const auto& [words, message] : cases) {
        try {
            Arguments::Parse(words);
            ADD_FAILURE() << message;
        } catch (const CliException& failure) {
            EXPECT_EQ(failure.what(), message);
        }
    }
}

// A flag counts as set when it is present with no value, an empty one or a text other than the
// exact "false"; "False" leaves it on. Value still tells a bare flag (nullopt) from one with text.
TEST(ArgumentsFlags, SetUnlessExactlyFalse) {
    Arguments parsed = Arguments::Parse(std::vector<std::string>{
        "--count", "--ids=true", "--dry-run=", "--help=False", "--a=false"});
    EXPECT_TRUE(parsed.Flag("count"));
    EXPECT_TRUE(parsed.Flag("ids"));
    EXPECT_TRUE(parsed.Flag("dry-run"));
    EXPECT_TRUE(parsed.Flag("help"));
    EXPECT_FALSE(parsed.Flag("a"));
    EXPECT_FALSE(parsed.Flag("absent"));
    EXPECT_EQ(parsed.Value("count"), std::nullopt);
    EXPECT_EQ(parsed.Value("ids"), "true");
}

} // namespace
} // namespace tovak::cli
