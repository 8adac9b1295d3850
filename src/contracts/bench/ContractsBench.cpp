// Throughput of the JSON core and of the typed record writers and readers, and the memory that a
// document tree takes per byte of the text it was read from.
#include "contracts/AgentJsonContext.h"
#include "contracts/Json.h"
#include "contracts/tests/AnswerShapes.h"
#include "contracts/tests/CollidingNames.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

using namespace tovak::core;
namespace json = tovak::json;

using tovak::test::EmptyObjects;
using tovak::test::QueryAnswer;
using tovak::test::SmallNumbers;
using tovak::test::SmallObjects;

namespace {

// Heap bytes in use, including the allocator's own per-block overhead and mapped blocks.
std::size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Reports the heap that the tree of an answer holds beyond the answer's own bytes, which the
// tree keeps, per byte of the answer.
void TreeBytes(benchmark::State& state, const std::string& text) {
    double perByte = 0;
    for (auto _ : state) {
        std::string answer = text;
        const std::size_t before = HeapInUse();
        json::NodePtr tree = json::ParseOwned(std::move(answer));
        const std::size_t after = HeapInUse();
        benchmark::DoNotOptimize(tree);
        perByte = static_cast<double>(after - before) / static_cast<double>(text.size());
    }
    state.counters["BytesPerAnswerByte"] = perByte;
    state.counters["AnswerBytes"] = static_cast<double>(text.size());
}

void TreeBytesSmallNumbers(benchmark::State& state) {
    TreeBytes(state, SmallNumbers(1'000'000));
}
BENCHMARK(TreeBytesSmallNumbers)->Iterations(3)->Unit(benchmark::kMillisecond);

void TreeBytesSmallObjects(benchmark::State& state) {
    TreeBytes(state, SmallObjects(100'000));
}
BENCHMARK(TreeBytesSmallObjects)->Iterations(3)->Unit(benchmark::kMillisecond);

void TreeBytesEmptyObjects(benchmark::State& state) {
    TreeBytes(state, EmptyObjects(1'000'000));
}
BENCHMARK(TreeBytesEmptyObjects)->Iterations(3)->Unit(benchmark::kMillisecond);

void TreeBytesQueryAnswer(benchmark::State& state) {
    TreeBytes(state, QueryAnswer(20'000));
}
BENCHMARK(TreeBytesQueryAnswer)->Iterations(3)->Unit(benchmark::kMillisecond);

void ParseAnswer(benchmark::State& state) {
    const std::string text = QueryAnswer(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(json::Parse(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ParseAnswer)->Arg(10)->Arg(1000);

// An object whose member names all collide under the unkeyed std::hash of the standard library.
void ParseCollidingNames(benchmark::State& state) {
    const std::string text = json::testing::ObjectOf(
        json::testing::CollidingNames(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        benchmark::DoNotOptimize(json::Parse(text));
    }
    state.counters["AnswerBytes"] = static_cast<double>(text.size());
}
BENCHMARK(ParseCollidingNames)->Arg(250'000)->Iterations(1)->Unit(benchmark::kMillisecond);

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
