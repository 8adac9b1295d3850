#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Small text and file helpers shared by the program.
namespace tovak::cli::text {

// Trims white space (ASCII and the Unicode space separators) at both ends.
std::string Trim(std::string_view text);

// Ordinal comparison ignoring case, character by character (not only ASCII).
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// Escapes as URI data: every byte outside ASCII letters, digits and "-._~" as "%" and two
// upper-case hexadecimal digits.
std::string EscapeData(std::string_view text);

// A path segment taken from the command line: escaped as URI data, and a segment that is
// exactly "." or ".." has its dots escaped too so that it cannot climb the server's paths.
std::string EscapeSegment(std::string_view text);

// The bytes decoded as UTF-8, each invalid sequence replaced by U+FFFD.
std::string DecodeUtf8(std::string_view bytes);

// Text from an answer as it may reach a terminal: every C0 and C1 control character but tab
// written as \uXXXX (so that no answer can move the cursor, retitle or clear the terminal, or
// forge a line of its own), invalid UTF-8 as U+FFFD. With keepLineBreaks, line feeds and the
// carriage return of a CRLF stay, for answers that are documents of several lines.
std::string Visible(std::string_view text, bool keepLineBreaks = false);

// Lower case by code point (Unicode's simple case mapping), as for host names.
std::string Lower(std::string_view text);

// True when the text holds a control character (U+0000-U+001F, U+007F-U+009F).
bool HasControlCharacter(std::string_view text);

// The whole file as UTF-8 text, a byte-order mark skipped; fails with IoError.
std::string ReadAllText(const std::filesystem::path& path);
// The whole file as UTF-8 text, or none when it does not exist.
std::optional<std::string> ReadTextIfExists(const std::filesystem::path& path);

} // namespace tovak::cli::text
