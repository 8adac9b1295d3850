#pragma once

#include <stdexcept>
#include <string>

namespace tovak::cli {

// A failure meant for the user: the message is the whole text written to standard error.
class CliException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A file or stream could not be read or written.
class IoError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A text that should have held a value of a known format (a uuid, for one) did not.
class FormatError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// An answer of the right status whose content is not of the shape the command reads.
class UnexpectedAnswer : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

} // namespace tovak::cli
