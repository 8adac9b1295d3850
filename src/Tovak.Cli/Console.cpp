/*
 * Gathers output in a fixed buffer and hands it to the descriptor through files::WriteAll. The
 * first error is kept and blocks later writes, so Failure still names the original cause.
 */
#include "Tovak.Cli/Console.h"

#include "Tovak.Cli/FileTransfer.h"

#include <string_view>

namespace tovak::cli {

DescriptorOutput::DescriptorOutput(int fd) : fd_(fd) {
    setp(buffer_, buffer_ + sizeof buffer_);
}

DescriptorOutput::~DescriptorOutput() {
    Drain();
}

bool DescriptorOutput::WriteAll(const char* data, std::size_t count) {
    if (failure_ != 0)
        return false;
    failure_ = files::WriteAll(fd_, std::string_view(data, count));
    return failure_ == 0;
}

bool DescriptorOutput::Drain() {
    bool written = WriteAll(pbase(), static_cast<std::size_t>(pptr() - pbase()));
    // The buffer is emptied even after a failed write, so its bytes are dropped, not retried.
    setp(buffer_, buffer_ + sizeof buffer_);
    return written;
}

DescriptorOutput::int_type DescriptorOutput::overflow(int_type ch) {
    if (!Drain())
        return traits_type::eof();
    // An eof argument asks for a flush alone; not_eof turns it into a value that means success.
    if (traits_type::eq_int_type(ch, traits_type::eof()))
        return traits_type::not_eof(ch);
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
    return ch;
}

std::streamsize DescriptorOutput::xsputn(const char_type* data, std::streamsize count) {
    // Larger pieces drain the buffer first, which keeps the bytes in order.
    if (count <= epptr() - pptr())
        return std::streambuf::xsputn(data, count);
    // Large pieces (a download's chunks) go out directly instead of through the buffer.
    if (!Drain() || !WriteAll(data, static_cast<std::size_t>(count)))
        return 0;
    return count;
}

int DescriptorOutput::sync() {
    return Drain() ? 0 : -1;
}

} // namespace tovak::cli
