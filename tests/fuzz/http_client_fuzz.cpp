// libFuzzer target for the HTTP client's readers. The first byte picks what the rest is:
//   0  the bytes a server answers with, read by httpExchange with a small body limit;
//   1  the same, streamed by httpDownload;
//   2  a URL, and a redirect Location (after the first line break) resolved against it.
// The server is a thread of this process on a loopback port that sends the bytes and
// closes, so the client's whole read path (status line, header, chunked and
// length-delimited bodies, early end) runs as it does against a real server.
//
// Besides crashes and sanitizer reports it checks that no body passes its limit, that a
// parsed URL can only make a clean request line and Host header, and that a resolved
// redirect target settles when resolved against itself.
#include "common/async.h"
#include "common/http_client.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// Answers every connection with the current bytes once the request header is in.
class CannedServer {
public:
    CannedServer() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        check(listener_ >= 0 && bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              listen(listener_, 16) == 0 &&
              getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0);
        port_ = ntohs(address.sin_port);
        std::thread([this] { serve(); }).detach();
    }
    std::uint16_t port() const { return port_; }
    void setReply(std::string_view bytes) {
        std::lock_guard lock(mutex_);
        reply_.assign(bytes);
    }

private:
    void serve() {
        for (;;) {
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            std::string request;
            char buffer[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const auto n = read(fd, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            std::string reply;
            {
                std::lock_guard lock(mutex_);
                reply = reply_;
            }
            for (std::size_t sent = 0; sent < reply.size();) {
                const auto n = send(fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            shutdown(fd, SHUT_WR);
            close(fd);
        }
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::string reply_;
};

template <typename T>
T run(zv::Task<T> task) {
    auto& io = zv::ioContext();
    std::optional<T> result;
    boost::asio::co_spawn(io, [&]() -> zv::Task<void> { result.emplace(co_await std::move(task)); },
                          boost::asio::detached);
    io.restart();
    while (!result) io.run_one();
    io.poll();
    return std::move(*result);
}

constexpr std::size_t kBodyLimit = 64;

zv::HttpClientOptions clientOptions() {
    zv::HttpClientOptions options{.overallLimit = std::chrono::milliseconds(5000), .bodyLimit = kBodyLimit};
    options.resolver.hostsPath = "/dev/null";
    return options;
}

void exchange(CannedServer& server, std::string_view reply, bool head) {
    server.setReply(reply);
    zv::HttpRequest request{.method = head ? "HEAD" : "GET",
                            .url = "http://127.0.0.1:" + std::to_string(server.port()) + "/list"};
    const auto result = run(zv::httpExchange(std::move(request), clientOptions()));
    if (!result) {
        check(!result.error().message.empty());
        return;
    }
    const auto& response = result->response;
    check(response.status >= 0 && response.status <= 999);
    check(response.body.size() <= kBodyLimit);
    if (head) check(response.body.empty());
    for (const auto& header : response.headers) {
        check(header.name.find_first_of("\r\n:") == std::string::npos);
        check(header.value.find_first_of("\r\n") == std::string::npos);
    }
}

void download(CannedServer& server, std::string_view reply) {
    server.setReply(reply);
    std::size_t received = 0;
    bool headerSeen = false;
    zv::HttpBodySink sink{
        .onHeader = [&](const zv::HttpResponse&) -> zv::Result<bool> {
            headerSeen = true;
            return true;
        },
        .onData = [&](std::string_view chunk) -> zv::Result<void> {
            check(headerSeen && !chunk.empty());
            received += chunk.size();
            return {};
        },
    };
    zv::HttpRequest request{.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/geoip.dat"};
    const auto result = run(zv::httpDownload(std::move(request), clientOptions(), std::move(sink)));
    check(received <= kBodyLimit);
    if (result) check(result->body.empty());
}

void urls(std::string_view text) {
    const auto newline = text.find('\n');
    const std::string_view base = text.substr(0, newline);
    const auto url = zv::parseHttpUrl(base);
    if (url) {
        check(url->scheme == "http" || url->scheme == "https");
        check(!url->host.empty() && url->port != 0 && url->target.starts_with('/'));
        // These go into the request line and the Host header as they are.
        for (const unsigned char c : url->target + url->authority) check(c > 0x20 && c != 0x7f);
        check(url->target.find('#') == std::string::npos);
    }
    if (newline == std::string_view::npos) return;
    const auto target = zv::resolveUrlReference(base, text.substr(newline + 1));
    if (!target) return;
    check(url.has_value());
    // A base may carry raw bytes past ASCII, which a reference gets percent-encoded.
    if (!zv::parseHttpUrl(*target) ||
        std::any_of(target->begin(), target->end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return;
    // An empty reference keeps the base's path as it is, dot segments included; after
    // that one step the target is settled.
    const auto again = zv::resolveUrlReference(*target, *target);
    check(again.has_value());
    const auto settled = zv::resolveUrlReference(*again, *again);
    check(settled && *settled == *again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static CannedServer server;
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0: exchange(server, rest, false); break;
    case 1: download(server, rest); break;
    case 2: urls(rest); break;
    default: exchange(server, rest, true); break;
    }
    return 0;
}
