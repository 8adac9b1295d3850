// Small helpers shared by the contract tests.
#pragma once

#include "contracts/Json.h"
#include "contracts/Uuid.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tovak::testing {

// The same JSON without layout, so that expectations can be written on one line.
inline std::string Compact(std::string_view json) {
    return json::Write(json::Parse(json));
}

inline core::Uuid Id(std::string_view text) {
    return *core::Uuid::TryParse(text);
}

inline constexpr std::string_view IdText = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Runs the reader and returns the fault message, or fails the test when it reads.
template <class Read> std::string FaultOf(Read read) {
    try {
        read();
    } catch (const json::JsonException& fault) {
        return fault.what();
    }
    ADD_FAILURE() << "no fault";
    return {};
}

} // namespace tovak::testing
