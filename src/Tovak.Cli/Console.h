#pragma once

#include <streambuf>

namespace tovak::cli {

// A buffered stream buffer over a file descriptor that remembers why a write failed, so that a
// full disk can be reported and a closed pipe told apart from it.
class DescriptorOutput : public std::streambuf {
  public:
    explicit DescriptorOutput(int fd);
    DescriptorOutput(const DescriptorOutput&) = delete;
    DescriptorOutput& operator=(const DescriptorOutput&) = delete;
    ~DescriptorOutput() override;

    // The errno of the first failed write, or 0.
    int Failure() const { return failure_; }

  protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char_type* data, std::streamsize count) override;
    int sync() override;

  private:
    bool WriteAll(const char* data, std::size_t count);
    bool Drain();

    int fd_;
    int failure_ = 0;
    char buffer_[1 << 16];
};

} // namespace tovak::cli
