/*
 * Runs the curl client against a real loopback socket that plays back fixed bytes. Get starts a
 * one-shot server, sends a GET to it and tears it down, whether Send returns or throws. The tests
 * cover the size limit on answers held in memory, and the sink, which receives the status and then
 * the body and whose exceptions have to reach the caller.
 */
#include "Tovak.Cli/Http.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tovak::cli {
namespace {

// Answers one connection with fixed bytes, once the request's headers are in, then closes it.
class OneAnswer {
  public:
    explicit OneAnswer(std::string bytes) : bytes_(std::move(bytes)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 1);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // The thread starts last, once the bytes, socket and port it may use are set. The socket
        // is already listening, so a client can connect before the thread reaches accept.
        thread_ = std::thread([this] { Serve(); });
    }
    OneAnswer(const OneAnswer&) = delete;
    OneAnswer& operator=(const OneAnswer&) = delete;
    ~OneAnswer() {
        // Serve blocks in accept until someone connects, so each instance needs a connection or
        // this join never returns. The socket may be closed only after the thread is done with it.
        thread_.join();
        ::close(fd_);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  private:
    void Serve() {
        int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0)
            return;
        std::string request;
        char buffer[4096];
        // Headers can arrive in several pieces, so the blank line is searched for in all the bytes
        // so far. A closed or failed connection ends the wait. MSG_NOSIGNAL below matters because
        // the client may hang up early, as it does over the limit, and SIGPIPE would kill the test
        // process.
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        ::send(client, bytes_.data(), bytes_.size(), MSG_NOSIGNAL);
        ::shutdown(client, SHUT_RDWR);
        ::close(client);
    }

    std::string bytes_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// The answer is returned before server is destroyed, so the join in its destructor finds the
// exchange over.
HttpAnswer Get(HttpClient& http, const std::string& answer, AnswerSink* sink = nullptr) {
    OneAnswer server(answer);
    return http.Send({"GET", server.Url(), std::nullopt, HttpBody::None(), sink});
}

std::string Chunked(std::size_t size) {
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::to_string(size) + "\r\n" +
           std::string(size, 'x') + "\r\n0\r\n\r\n";
}

TEST(CurlClient, AnswersHeldInMemoryStopAtTheLimit) {
    // The limit of 9 is inclusive. A chunked answer announces no total length, so the client has
    // to count the bytes as they arrive.
    std::unique_ptr<HttpClient> http = MakeCurlClient(std::chrono::seconds(10), 9);
    EXPECT_EQ(Get(*http, Chunked(9)).bytes, std::string(9, 'x'));
    EXPECT_THROW(Get(*http, Chunked(10)), AnswerTooLarge);
    // An announced length over the limit is refused at the first bytes, before the rest.
    EXPECT_THROW(Get(*http, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nxx"), AnswerTooLarge);
}

struct Recorder : AnswerSink {
    std::vector<int> begun;
    std::string bytes;
    bool throwInBegin = false;
    bool throwInWrite = false;

    void Begin(int status) override {
        // The status is recorded before the throw, so a test can still see that Begin was called.
        begun.push_back(status);
        if (throwInBegin)
            throw std::domain_error("begin");
    }
    void Write(std::string_view data) override {
        if (throwInWrite)
            throw std::domain_error("write");
        bytes.append(data);
    }
};

TEST(CurlClient, ASinkSeesTheFinalStatusOnceAndItsFailuresComeBackOut) {
    // The limit of 4 is below the 6 body bytes sent to the sink, which shows that it applies only
    // to answers held in memory.
    std::unique_ptr<HttpClient> http = MakeCurlClient(std::chrono::seconds(10), 4);
    {
        Recorder sink; // a sink holds no limit of the client's
        HttpAnswer answer = Get(*http,
                                "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\n"
                                "Content-Length: 6\r\n\r\nabcdef",
                                &sink);
        EXPECT_EQ(answer.status, 404);
        EXPECT_EQ(answer.bytes, "");
        // The interim 100 is not passed on; Begin gets only the final status.
        EXPECT_EQ(sink.begun, std::vector<int>{404});
        EXPECT_EQ(sink.bytes, "abcdef");
    }
    {
        Recorder sink;
        EXPECT_EQ(Get(*http, "HTTP/1.1 204 No Content\r\n\r\n", &sink).status, 204);
        // Begin runs even when there is no body, so a sink can rely on it for an empty answer.
        EXPECT_EQ(sink.begun, std::vector<int>{204});
    }
    for (bool inBegin : {true, false}) {
        Recorder sink;
        sink.throwInBegin = inBegin;
        sink.throwInWrite = !inBegin;
        // The sink's own exception type has to come out of Send, not a transport error that stands
        // for the aborted transfer.
        EXPECT_THROW(Get(*http, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nab", &sink),
                     std::domain_error);
        EXPECT_EQ(sink.begun.size(), 1u);
    }
    // Cut off before the end of its headers: no answer reaches the sink.
    Recorder cut;
    EXPECT_THROW(Get(*http, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", &cut), TransportError);
    EXPECT_TRUE(cut.begun.empty());
}

} // namespace
} // namespace tovak::cli
