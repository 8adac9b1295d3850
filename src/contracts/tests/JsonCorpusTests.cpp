// The reader against the public parsing conformance corpus: y_ files must be accepted, n_ files
// rejected, and i_ files may go either way but must neither crash nor hang.
#include "contracts/Json.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace json = tovak::json;
namespace fs = std::filesystem;

namespace {

std::vector<fs::path> CorpusFiles(char prefix) {
    std::vector<fs::path> files;
    const fs::path folder = TOVAK_JSON_CORPUS_DIR;
    if (!fs::is_directory(folder)) {
        ADD_FAILURE() << "conformance corpus not found at " << folder;
        return files;
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() > 2 && name[0] == prefix && name[1] == '_') {
            files.push_back(entry.path());
        }
    }
    EXPECT_FALSE(files.empty()) << "no " << prefix << "_ files in " << folder;
    return files;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST(JsonCorpus, AcceptsEveryYFileAndWritesItBackReadably) {
    for (const fs::path& file : CorpusFiles('y')) {
        try {
            const json::NodePtr root = json::Parse(ReadAll(file));
            const std::string written = json::Write(root);
            EXPECT_EQ(json::Write(json::Parse(written)), written) << file.filename();
        } catch (const json::JsonException& fault) {
            ADD_FAILURE() << file.filename() << ": " << fault.what();
        }
    }
}

TEST(JsonCorpus, RejectsEveryNFile) {
    for (const fs::path& file : CorpusFiles('n')) {
        EXPECT_THROW(json::Parse(ReadAll(file)), json::JsonException) << file.filename();
    }
}

TEST(JsonCorpus, SurvivesEveryIFile) {
    for (const fs::path& file : CorpusFiles('i')) {
        try {
            json::Parse(ReadAll(file));
        } catch (const json::JsonException&) {
            // Either outcome is allowed; any other exception fails the test.
        }
    }
}
