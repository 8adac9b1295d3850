#pragma once

#include "Tovak.Cli/Text.h"
#include "contracts/Uuid.h"

#include <optional>
#include <string_view>

namespace tovak::cli {

using Uuid = core::Uuid;

// A uuid in any form a command line may give: hyphenated in either case, 32 digits, in braces
// or parentheses, with white space around (the same white space that Trim takes off).
inline std::optional<Uuid> ParseUuid(std::string_view text) {
    return Uuid::TryParseAnyForm(text::Trim(text));
}

} // namespace tovak::cli
