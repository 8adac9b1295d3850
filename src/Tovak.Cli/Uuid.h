#pragma once

#include "contracts/Records.h"

#include <optional>
#include <string>
#include <string_view>

namespace tovak::cli {

using Uuid = core::Uuid;

// The 36-character lower-case hyphenated text of a uuid given in any usual form: hyphenated in
// either case, 32 digits, or hyphenated in braces or parentheses, with white space around.
std::optional<std::string> CanonicalUuidText(std::string_view text);

std::optional<Uuid> ParseUuid(std::string_view text);

} // namespace tovak::cli
