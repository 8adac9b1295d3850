#include "Tovak.Cli/Cli.h"

#include "Tovak.Cli/Commands/CommandText.h"
#include "Tovak.Cli/Commands/Contract.h"
#include "Tovak.Cli/Text.h"
#include "contracts/SafeJson.h"

#include <filesystem>

namespace tovak::cli {

int Cli::Upload() {
    const std::string path = Required(1, "file");
    const std::optional<core::BlobInfo> blob = UploadFile(path);
    WriteLine(Text(commands::TreeOf(*blob)));
    return 0;
}

std::optional<core::BlobInfo> Cli::UploadFile(const std::string& path) {
    if (!commands::IsFile(path)) {
        throw CliException("There is no file '" + path + "'.");
    }
    const std::string name = std::filesystem::path(path).filename().string();
    // The body is streamed from the open file, so a file of any size is never held in memory.
    const json::NodePtr answer = Send("PUT", Project() + "/blobs" + QueryString({{"name", name}}),
                                      HttpBody::File(path), false);
    std::optional<core::BlobInfo> blob = commands::ReadAnswer<core::BlobInfo>(answer);
    // Without a description the caller would store or print null as if the upload had worked.
    if (!blob) {
        throw CliException("The server answered the upload of '" + path +
                           "' without a description of the stored file.");
    }
    return blob;
}

int Cli::Download() {
    const Uuid id = IdArgument(1);
    const std::optional<std::string> field = Args.Value("field");
    if (!field) {
        throw CliException("Name the field: 'tovak download <id> --field <Field>'.");
    }
    const HttpAnswer answer =
        SendRaw("GET", Project() + "/objects/" + id.ToString() + "/" + EscapeSegment(*field));
    if (answer.status >= 400) {
        const auto parsed = data::SafeJson::Parse(std::string_view(answer.bytes));
        const json::NodePtr value = parsed.Error ? nullptr : parsed.Value;
        throw CliException(ErrorOf(value).value_or(StatusText(answer.status)));
    }
    if (const std::optional<std::string> output = Args.Value("output")) {
        text::WriteAllBytes(*output, answer.bytes, 0666);
        WriteErrorLine("Wrote " + std::to_string(answer.bytes.size()) + " bytes to " + *output +
                       ".");
        return 0;
    }
    WriteBytes(answer.bytes);
    if (!Output) {
        throw IoError("Cannot write to standard output.");
    }
    return 0;
}

} // namespace tovak::cli
