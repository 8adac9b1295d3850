// Answers of the shapes that cost a document tree the most per byte, for the tree's memory tests
// and benchmarks: one-digit numbers, empty objects, objects of a few short members, and the
// answer of a query (many small objects, a string with an escape in each).
#pragma once

#include <string>

namespace tovak::test {

inline std::string SmallNumbers(int count) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        text += i > 0 ? "," : "";
        text += static_cast<char>('0' + i % 10);
    }
    return text + "]";
}

inline std::string EmptyObjects(int count) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        text += i > 0 ? ",{}" : "{}";
    }
    return text + "]";
}

inline std::string SmallObjects(int count) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        text += i > 0 ? "," : "";
        text += R"({"a":)" + std::to_string(i % 10) + R"(,"b":true,"c":"x"})";
    }
    return text + "]";
}

inline std::string QueryAnswer(int objects) {
    std::string text = R"({"objects":[)";
    for (int i = 0; i < objects; ++i) {
        text += i > 0 ? "," : "";
        text += R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"Order \u00e9 )" +
                std::to_string(i) + R"(","total":12.50,"lines":[1,2,3],"open":true})";
    }
    return text + R"(],"next":"abc","total":)" + std::to_string(objects) + "}";
}

} // namespace tovak::test
