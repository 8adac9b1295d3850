// What a document tree costs, measured by counting every allocation of this test program; the
// bound on one document; and the name index against names chosen to collide.
#include "contracts/AgentJsonContext.h"
#include "contracts/Json.h"
#include "contracts/SafeJson.h"
#include "contracts/tests/AnswerShapes.h"
#include "contracts/tests/CollidingNames.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

using tovak::test::EmptyObjects;
using tovak::test::QueryAnswer;
using tovak::test::SmallNumbers;
using tovak::test::SmallObjects;

namespace {

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

void* Counted(void* block) {
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    const std::size_t now = live += malloc_usable_size(block);
    std::size_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    return block;
}

void Release(void* block) {
    if (block != nullptr) {
        live -= malloc_usable_size(block);
        std::free(block);
    }
}

} // namespace

void* operator new(std::size_t size) {
    return Counted(std::malloc(size == 0 ? 1 : size));
}
void* operator new[](std::size_t size) {
    return Counted(std::malloc(size == 0 ? 1 : size));
}
void operator delete(void* block) noexcept {
    Release(block);
}
void operator delete[](void* block) noexcept {
    Release(block);
}
void operator delete(void* block, std::size_t) noexcept {
    Release(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    Release(block);
}

namespace json = tovak::json;
using tovak::data::SafeJson;

namespace {

// The bytes an action leaves allocated, and the most it had allocated at once, beyond what was
// allocated before it.
struct Cost {
    std::size_t held;
    std::size_t peak;
};

Cost Measure(const std::function<json::NodePtr()>& action, json::NodePtr& result) {
    const std::size_t before = live;
    peak = before;
    result = action();
    return {live - before, peak - before};
}

} // namespace

TEST(JsonTreeMemory, TreeCostsAtMostEightTimesTheAnswerAndFourForQueryAnswers) {
    struct Shape {
        std::string name;
        std::string text;
        double most; // tree bytes per answer byte, with a little for the allocator's rounding
    };
    const std::vector<Shape> shapes = {
        {"small numbers", SmallNumbers(200'000), 8.05},
        {"empty objects", EmptyObjects(200'000), 8.05},
        {"small objects", SmallObjects(50'000), 8.05},
        {"query answer", QueryAnswer(5'000), 4.05},
    };
    for (const Shape& shape : shapes) {
        const std::string written = json::Write(json::Parse(shape.text));
        const auto size = static_cast<double>(shape.text.size());
        json::NodePtr tree;
        // A tree that keeps its text costs only its nodes and decoded escapes beyond it.
        std::string answer = shape.text;
        const Cost owned = Measure([&] { return json::ParseOwned(std::move(answer)); }, tree);
        EXPECT_LE(owned.held / size, shape.most) << shape.name;
        EXPECT_LE(owned.peak / size, shape.most) << shape.name << ": the reading takes more";
        EXPECT_TRUE(json::Write(tree) == written) << shape.name;
        tree.reset();
        // One that copies its text takes at most the text once more.
        const Cost copied = Measure([&] { return json::Parse(shape.text); }, tree);
        EXPECT_LE(copied.held / size, shape.most + 1) << shape.name;
        EXPECT_LE(copied.peak / size, shape.most + 1) << shape.name << ": the reading takes more";
        EXPECT_TRUE(json::Write(tree) == written) << shape.name;
    }
}

TEST(JsonTreeMemory, ABoundRefusesTheTreeBeforeTakingItsMemory) {
    const std::string text = SmallNumbers(100'000);
    const std::size_t bound = text.size() * 3;
    json::NodePtr tree;
    for (const bool owned : {true, false}) {
        std::string answer = text;
        const std::size_t before = live;
        peak = before;
        try {
            tree = owned ? json::ParseOwned(std::move(answer), bound) : json::Parse(text, bound);
            ADD_FAILURE() << "read past the bound";
        } catch (const json::MemoryLimitExceeded&) {
        }
        EXPECT_LT(peak - before, 4096u) << owned;
        EXPECT_EQ(answer, text) << "a refused text is left as it was";
    }
    // Not a JSON fault: SafeJson passes it on rather than calling the answer malformed.
    std::string answer = text;
    EXPECT_THROW(SafeJson::ParseOwned(std::move(answer), bound), json::MemoryLimitExceeded);
    EXPECT_THROW(json::Parse(R"({"a":"b"})", 8), std::bad_alloc);
    // The same answer within a bound of its size reads.
    ASSERT_NO_THROW(tree = json::ParseOwned(std::string(text), text.size() * 10));
    EXPECT_EQ(tree->Elements().size(), 100'000u);

    const auto physical =
        static_cast<std::size_t>(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE);
    EXPECT_LE(json::DefaultMemoryLimit(), std::size_t{8} << 30);
    EXPECT_LE(json::DefaultMemoryLimit(), physical / 2);
    EXPECT_GT(json::DefaultMemoryLimit(), std::size_t{0});
}

TEST(JsonTreeNames, NamesCraftedToCollideSpreadOverTheIndex) {
    const std::vector<std::string> names = json::testing::CollidingNames(4096);
    for (const std::string& name : names) {
        ASSERT_EQ(json::testing::MurmurHash16(name), json::testing::MurmurHash16(names[0]));
#ifdef __GLIBCXX__
        // The standard library's unkeyed hash: every name on one slot of any table.
        ASSERT_EQ(std::hash<std::string_view>{}(name), std::hash<std::string_view>{}(names[0]));
#endif
    }
    // The index of an object of that many members has twice as many slots.
    const std::size_t slots = 8192;
    std::vector<int> load(slots);
    for (const std::string& name : names) {
        ++load[json::HashName(name) & (slots - 1)];
    }
    EXPECT_LE(*std::max_element(load.begin(), load.end()), 12);
    EXPECT_GE(std::count(load.begin(), load.end(), 0), static_cast<std::ptrdiff_t>(slots / 2));

    // Read and built objects of those names find every member.
    const json::NodePtr read = json::Parse(json::testing::ObjectOf(names));
    const json::NodePtr built = json::Node::MakeObject();
    for (std::size_t i = 0; i < names.size(); ++i) {
        built->AppendMember(names[i], json::Node::MakeUnsigned(i));
    }
    for (const json::NodePtr& tree : {read, built}) {
        ASSERT_EQ(tree->Members().size(), names.size());
        for (std::size_t i = 0; i < names.size(); i += 97) {
            ASSERT_NE(tree->Find(names[i]), nullptr) << i;
            EXPECT_EQ(tree->Find(names[i])->NumberText(), std::to_string(i));
        }
        EXPECT_EQ(tree->Find(names[0] + "x"), nullptr);
    }

    // A typed map of such keys reads every entry in order.
    std::string created;
    for (std::size_t i = 0; i < 2000; ++i) {
        created += (i > 0 ? "," : "") + json::testing::JsonString(names[i]) +
                   ":\"0f8fad5b-d9cb-469f-a165-70867728950e\"";
    }
    const auto response = tovak::core::AgentJsonContext::Default.SaveResponse.Deserialize(
        R"({"saved":true,"created":{)" + created + "}}");
    ASSERT_TRUE(response && response->Created);
    ASSERT_EQ(response->Created->size(), 2000u);
    EXPECT_EQ((*response->Created)[1999].first, names[1999]);
}
