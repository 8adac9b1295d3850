#pragma once

#include <stdexcept>
#include <string>

namespace tovak::cli {

// A failure whose message is written to the user. what() stops at the first NUL, so the message
// is also kept whole for Message().
class Failure : public std::runtime_error {
  public:
    explicit Failure(const std::string& message) : std::runtime_error(message), message_(message) {}

    const std::string& Message() const { return message_; }

  private:
    std::string message_;
};

// A failure meant for the user: the message is the whole text written to standard error.
class CliException : public Failure {
  public:
    using Failure::Failure;
};

// A file or stream could not be read or written.
class IoError : public Failure {
  public:
    using Failure::Failure;
};

// Standard output is a pipe whose reader has gone: nobody is left to read a message, so the run
// ends quietly with a failure code.
class ClosedOutput : public IoError {
  public:
    using IoError::IoError;
};

// A text that should have held a value of a known format (a uuid, for one) did not.
class FormatError : public Failure {
  public:
    using Failure::Failure;
};

// An answer of the right status whose content is not of the shape the command reads.
class UnexpectedAnswer : public Failure {
  public:
    using Failure::Failure;
};

} // namespace tovak::cli
