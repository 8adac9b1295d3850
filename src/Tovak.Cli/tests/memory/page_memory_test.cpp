// The memory that printing a guide or the interface description takes, counted exactly: this
// executable replaces the global allocation functions with ones that track the bytes alive.
#include "Tovak.Cli/Cli.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <malloc.h>
#include <new>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

std::size_t liveBytes = 0;
std::size_t peakBytes = 0;

// Kept out of line, so that the compiler does not pair the malloc and free inside them with the
// operators that call them.
[[gnu::noinline]] void* Allocate(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        return nullptr;
    liveBytes += malloc_usable_size(block);
    if (liveBytes > peakBytes)
        peakBytes = liveBytes;
    return block;
}

[[gnu::noinline]] void Release(void* block) {
    if (block == nullptr)
        return;
    liveBytes -= malloc_usable_size(block);
    std::free(block);
}

} // namespace

void* operator new(std::size_t size) {
    if (void* pointer = Allocate(size))
        return pointer;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void operator delete(void* pointer) noexcept {
    Release(pointer);
}
void operator delete[](void* pointer) noexcept {
    Release(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    Release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    Release(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
    Release(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
    Release(pointer);
}

namespace tovak::cli {
namespace {

constexpr const char* Project = "7c2b1a40-0000-4000-8000-0000000000e1";

// Answers the guide list with one guide and every other request with the page.
class PageServer : public HttpClient {
  public:
    explicit PageServer(const std::string& page) : page_(page) {}

    HttpAnswer Send(const HttpRequest& request) override {
        if (request.url.ends_with("/guides"))
            return HttpAnswer{200, R"([{"key": "Shop::Layouts"}])"};
        return HttpAnswer{200, page_};
    }

  private:
    const std::string& page_;
};

// Standard output that keeps only the count of what was written and its last bytes.
class CountingOutput : public std::streambuf {
  public:
    std::size_t count = 0;
    std::string tail;

  protected:
    int_type overflow(int_type ch) override {
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            const char byte = traits_type::to_char_type(ch);
            Take(std::string_view(&byte, 1));
        }
        return traits_type::not_eof(ch);
    }
    std::streamsize xsputn(const char_type* data, std::streamsize size) override {
        Take(std::string_view(data, static_cast<std::size_t>(size)));
        return size;
    }

  private:
    void Take(std::string_view bytes) {
        count += bytes.size();
        tail.append(bytes.substr(bytes.size() > 16 ? bytes.size() - 16 : 0));
        if (tail.size() > 16)
            tail.erase(0, tail.size() - 16);
    }
};

// A page of control bytes, each shown as six characters, is printed with the page and a small
// buffer alive, never with its six-fold visible form built whole.
TEST(PageMemory, APageOfControlBytesIsPrintedWithoutACopyOfItsVisibleForm) {
    constexpr std::size_t Size = 4 << 20;
    const std::string page(Size, '\x01');
    const std::vector<std::vector<std::string>> runs = {
        {"openapi"},
        {"help", "layouts", "--project", Project},
    };
    for (const std::vector<std::string>& words : runs) {
        CountingOutput counted;
        std::ostream output(&counted);
        std::istringstream input;
        std::ostringstream error;
        PageServer http(page);
        std::vector<std::string> args = words;
        args.push_back("--server=http://tovak.test/");
        Cli cli(CliEnvironment("/nonexistent/tovak-data", "tok"), http, input, output, error, true);

        const std::size_t before = liveBytes;
        peakBytes = liveBytes;
        const int code = cli.RunAsync(args);
        const std::size_t taken = peakBytes - before;

        EXPECT_EQ(code, 0) << error.str();
        EXPECT_EQ(counted.count, 6 * Size + 2) << words[0];
        EXPECT_TRUE(counted.tail.ends_with("\\u0001\\u0001\r\n")) << counted.tail;
        EXPECT_LT(taken, 3 * Size) << words[0] << ": " << taken << " bytes for a page of " << Size;
    }
}

} // namespace
} // namespace tovak::cli
