// The agent contract as the commands use it: request bodies, typed answers and document trees.
#pragma once

#include "Tovak.Cli/Http.h"
#include "contracts/AgentJsonContext.h"

#include <new>
#include <optional>
#include <string>
#include <vector>

namespace tovak::cli::commands {

template <class T> const core::JsonTypeInfo<T>& Agent() {
    return *core::AgentJsonContext::Default.GetTypeInfo<T>();
}

template <class T> HttpBody JsonBody(const T& record) {
    return HttpBody::Json(Agent<T>().Serialize(record));
}

// The answer read as a record; none for an empty answer or JSON null. An answer of another shape
// fails with the reader's JsonException, one that memory cannot hold with AnswerNeedsMemory.
template <class T> std::optional<T> ReadAnswer(const json::NodePtr& answer) {
    if (json::IsNull(answer)) {
        return std::nullopt;
    }
    try {
        return Agent<T>().FromNode(answer);
    } catch (const std::bad_alloc&) {
        throw AnswerNeedsMemory();
    }
}

// The record as the document tree of its written form.
template <class T> json::NodePtr TreeOf(const T& record) {
    return Agent<T>().ToNode(record);
}

inline core::Array<std::optional<std::string>> Strings(const std::vector<std::string>& items) {
    return core::MakeArray(std::vector<std::optional<std::string>>(items.begin(), items.end()));
}

inline const core::JsonTypeInfo<core::ChangeSet>& ChangeSetReader() {
    return core::AgentJsonContext::Default.ChangeSet;
}

} // namespace tovak::cli::commands
