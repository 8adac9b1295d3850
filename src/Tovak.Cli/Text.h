#pragma once

#include <filesystem>
#include <iosfwd>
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

// The bytes decoded as UTF-8, each invalid sequence (its maximal subpart, as the JSON reader
// and writer count it) replaced by U+FFFD.
std::string DecodeUtf8(std::string_view bytes);

// Which line breaks stay line breaks on the terminal; every other one is made visible.
enum class LineBreaks {
    None, // the text stays on one line
    Crlf, // CRLF only: a message, whose own lines (JSON it quotes) end in CRLF
    All,  // line feeds and CRLF: a document of several lines (a guide, a page, an answer)
};

// The road of text to the terminal. Whatever a server or another user chose (answers, messages
// quoting them, file names and paths) reaches standard output or standard error only through
// WriteVisible: every C0 and C1 control character but tab and the kept line breaks is written
// as \uXXXX (so that no text can move the cursor, retitle or clear the terminal, or forge a line
// of its own) and invalid UTF-8 as U+FFFD. The text is written as it is scanned, so a page of any
// size takes no copy.
void WriteVisible(std::ostream& out, std::string_view text, LineBreaks breaks);

// The same as a text, for pieces of a message. With keepLineBreaks the line breaks of
// LineBreaks::All stay.
std::string Visible(std::string_view text, bool keepLineBreaks = false);

// ASCII letters in lower case, every other byte as it is: a host name, whose other characters
// are libcurl's IDNA conversion's to map (a Unicode lower case would turn "\u0130nfo.invalid"
// into another host, "info.invalid").
std::string Lower(std::string_view text);

// True when the text holds a control character (U+0000-U+001F, U+007F-U+009F).
bool HasControlCharacter(std::string_view text);

// The whole file as UTF-8 text, a byte-order mark skipped; fails with IoError.
std::string ReadAllText(const std::filesystem::path& path);
// The whole file as UTF-8 text, or none when it does not exist.
std::optional<std::string> ReadTextIfExists(const std::filesystem::path& path);

} // namespace tovak::cli::text
