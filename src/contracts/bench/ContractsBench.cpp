// Throughput of the JSON core and of the typed record writers and readers.
#include "contracts/AgentJsonContext.h"
#include "contracts/Json.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace tovak::core;
namespace json = tovak::json;

namespace {

// An answer of the shape the server sends for a query: many small objects.
std::string QueryAnswer(int objects) {
    std::string text = R"({"objects":[)";
    for (int i = 0; i < objects; ++i) {
        if (i > 0) {
            text += ',';
        }
        text += R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"Order \u00e9 )" +
                std::to_string(i) + R"(","total":12.50,"lines":[1,2,3],"open":true})";
    }
    text += R"(],"next":"abc","total":)" + std::to_string(objects) + "}";
    return text;
}

void ParseAnswer(benchmark::State& state) {
    const std::string text = QueryAnswer(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(json::Parse(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ParseAnswer)->Arg(10)->Arg(1000);

void WriteAnswerIndented(benchmark::State& state) {
    const json::NodePtr tree = json::Parse(QueryAnswer(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        benchmark::DoNotOptimize(json::Write(tree, {true, json::Escaping::Minimal}));
    }
}
BENCHMARK(WriteAnswerIndented)->Arg(10)->Arg(1000);

void SerializeQueryRequest(benchmark::State& state) {
    const QueryRequest request("Order", json::Parse(R"({"status":"open"})"),
                               MakeArray<std::optional<std::string>>({"name", "total"}), nullptr,
                               nullptr, 20);
    for (auto _ : state) {
        benchmark::DoNotOptimize(AgentJsonContext::Default.QueryRequest.Serialize(request));
    }
}
BENCHMARK(SerializeQueryRequest);

void DeserializeObjectsResponse(benchmark::State& state) {
    const std::string text = QueryAnswer(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(AgentJsonContext::Default.ObjectsResponse.Deserialize(text));
    }
}
BENCHMARK(DeserializeObjectsResponse)->Arg(10)->Arg(1000);

} // namespace

BENCHMARK_MAIN();
