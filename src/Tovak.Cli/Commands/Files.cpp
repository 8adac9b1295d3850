#include "Tovak.Cli/Cli.h"

#include "Tovak.Cli/Commands/CommandText.h"
#include "Tovak.Cli/Commands/Contract.h"
#include "Tovak.Cli/FileTransfer.h"
#include "Tovak.Cli/Text.h"
#include "contracts/SafeJson.h"

#include <cstdint>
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

namespace {

// Where a download's bytes go as they arrive: after a good status into the replacing file of -o,
// or into a spool that reaches standard output only once the whole answer is there, so that an
// answer cut off half-way shows nothing; the body of an error status is kept for its error text.
class DownloadSink final : public AnswerSink {
  public:
    DownloadSink(Cli& cli, std::optional<std::string> output)
        : cli_(cli), output_(std::move(output)) {}

    void Begin(int status) override {
        failed_ = status >= 400;
        if (failed_)
            return;
        if (output_)
            file_.emplace(*output_);
        else
            spool_.emplace();
    }

    void Write(std::string_view bytes) override {
        if (failed_) {
            if (failure_.size() + bytes.size() > MaxAnswerBytes)
                throw AnswerTooLarge();
            failure_.append(bytes);
            return;
        }
        written_ += bytes.size();
        if (file_)
            file_->Write(bytes);
        else
            spool_->Write(bytes);
    }

    const std::string& Failure() const { return failure_; }
    std::uint64_t Written() const { return written_; }

    // The whole answer has arrived: the -o file takes the place of its target, or the bytes go
    // to standard output.
    void Finish() {
        if (output_) {
            if (!file_)
                file_.emplace(*output_);
            file_->Commit();
            return;
        }
        if (spool_) // fails by itself when standard output cannot take them
            spool_->ReadBack([this](std::string_view bytes) { cli_.WriteBytes(bytes); });
    }

  private:
    Cli& cli_;
    std::optional<std::string> output_;
    bool failed_ = false;
    std::string failure_;
    std::uint64_t written_ = 0;
    std::optional<files::ReplacingFile> file_;
    std::optional<files::Spool> spool_;
};

} // namespace

int Cli::Download() {
    const Uuid id = IdArgument(1);
    const std::optional<std::string> field = Args.Value("field");
    if (!field) {
        throw CliException("Name the field: 'tovak download <id> --field <Field>'.");
    }
    const std::optional<std::string> output = Args.Value("output");
    DownloadSink sink(*this, output);
    const HttpAnswer answer =
        SendRaw("GET", Project() + "/objects/" + id.ToString() + "/" + EscapeSegment(*field),
                HttpBody::None(), &sink);
    if (answer.status >= 400) {
        const auto parsed = data::SafeJson::Parse(std::string_view(sink.Failure()));
        const json::NodePtr value = parsed.Error ? nullptr : parsed.Value;
        throw CliException(ErrorOf(value).value_or(StatusText(answer.status)));
    }
    sink.Finish();
    if (output) {
        WriteErrorLine("Wrote " + std::to_string(sink.Written()) + " bytes to " +
                       text::Visible(*output) + ".");
    }
    return 0;
}

} // namespace tovak::cli
