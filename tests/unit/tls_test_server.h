#pragma once
// An HTTPS server on 127.0.0.1 for client tests, with a throw-away CA made by the
// openssl command: a server certificate for "a.test" and 127.0.0.1 signed by it, and an
// unrelated CA that trusts nothing the server has.
#include "common/asio.h"

#include "common/async.h"
#include "http_test_server.h"
#include "support/temp_dir.h"

#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zvtest {

struct TestPki {
    zv::testing::TempDir dir;
    std::string caFile = dir / "ca.pem";
    std::string otherCaFile = dir / "other-ca.pem";
    std::string certFile = dir / "server.pem";
    std::string keyFile = dir / "server.key";

    TestPki() {
        std::ofstream(dir / "openssl.cnf") << "[req]\ndistinguished_name = dn\nprompt = no\n"
                                              "[dn]\nCN = zvweb test\n"
                                              "[ca]\nbasicConstraints = critical,CA:TRUE\n"
                                              "keyUsage = critical,keyCertSign,cRLSign\n"
                                              "subjectKeyIdentifier = hash\n";
        std::ofstream(dir / "server.ext") << "subjectAltName = DNS:a.test,IP:127.0.0.1\n"
                                             "basicConstraints = CA:FALSE\n"
                                             "extendedKeyUsage = serverAuth\n";
        const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        const std::string script =
            "cd '" + dir.path() + "' && " +
            "openssl req -x509 -config openssl.cnf -extensions ca" + key + " -keyout ca.key -out ca.pem -days 3 "
            "-subj '/CN=zvweb test CA' && "
            "openssl req -x509 -config openssl.cnf -extensions ca" + key +
            " -keyout other-ca.key -out other-ca.pem -days 3 -subj '/CN=zvweb other CA' && "
            "openssl req -new -config openssl.cnf" + key + " -keyout server.key -out server.csr -subj '/CN=a.test' && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3 "
            "-extfile server.ext -out server.pem";
        const std::string command = "(" + script + ") >'" + (dir / "openssl.log") + "' 2>&1";
        if (std::system(command.c_str()) != 0) {
            throw std::runtime_error("making the test certificates failed: " + zv::testing::slurp(dir / "openssl.log"));
        }
    }
};

// Made once per test run (a few tens of milliseconds with EC keys).
inline const TestPki& testPki() {
    static const TestPki pki;
    return pki;
}

class TlsTestServer {
public:
    using Handler = std::function<Reply(const ReceivedRequest&)>;

    explicit TlsTestServer(Handler handler)
        : context_(boost::asio::ssl::context::tls_server),
          acceptor_(zv::ioContext(), tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)),
          port_(acceptor_.local_endpoint().port()),
          handler_(std::move(handler)) {
        context_.use_certificate_chain_file(testPki().certFile);
        context_.use_private_key_file(testPki().keyFile, boost::asio::ssl::context::pem);
    }

    unsigned short port() const { return port_; }
    std::string url(std::string_view host, std::string_view path = "/") const {
        return "https://" + std::string(host) + ":" + std::to_string(port()) + std::string(path);
    }
    const std::vector<ReceivedRequest>& requests() const { return requests_; }
    // The server name each completed handshake asked for ("" without SNI).
    const std::vector<std::string>& serverNames() const { return serverNames_; }

    void start() { boost::asio::co_spawn(zv::ioContext(), acceptLoop(), boost::asio::detached); }

    void stop() {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        for (auto& socket : open_) socket->close(ignored);
        open_.clear();
    }

private:
    using Stream = boost::asio::ssl::stream<tcp::socket&>;

    zv::Task<void> acceptLoop() {
        for (;;) {
            boost::system::error_code ec;
            auto socket = std::make_shared<tcp::socket>(
                co_await acceptor_.async_accept(boost::asio::redirect_error(boost::asio::use_awaitable, ec)));
            if (ec) co_return;
            open_.push_back(socket);
            boost::asio::co_spawn(zv::ioContext(), session(socket), boost::asio::detached);
        }
    }

    zv::Task<void> session(std::shared_ptr<tcp::socket> socket) {
        boost::system::error_code ec;
        Stream stream(*socket, context_);
        co_await stream.async_handshake(Stream::server, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        if (ec) co_return;
        const char* name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
        serverNames_.push_back(name ? name : "");

        ReceivedRequest request;
        std::string& raw = request.raw;
        char chunk[4096];
        std::size_t headerEnd;
        while ((headerEnd = raw.find("\r\n\r\n")) == std::string::npos) {
            const auto n = co_await stream.async_read_some(boost::asio::buffer(chunk),
                                                           boost::asio::redirect_error(boost::asio::use_awaitable, ec));
            if (ec) co_return;
            raw.append(chunk, n);
        }
        parseHead(request, std::string_view(raw).substr(0, headerEnd));
        std::size_t length = 0;
        if (auto value = request.header("Content-Length")) length = std::strtoul(value->c_str(), nullptr, 10);
        while (raw.size() < headerEnd + 4 + length) {
            const auto n = co_await stream.async_read_some(boost::asio::buffer(chunk),
                                                           boost::asio::redirect_error(boost::asio::use_awaitable, ec));
            if (ec) co_return;
            raw.append(chunk, n);
        }
        request.body = raw.substr(headerEnd + 4, length);
        requests_.push_back(request);

        const Reply reply = handler_(request);
        if (!reply.bytes.empty()) {
            co_await boost::asio::async_write(stream, boost::asio::buffer(reply.bytes),
                                              boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        }
        if (!reply.hold) socket->close(ec);
    }

    static void parseHead(ReceivedRequest& request, std::string_view head) {
        auto lineEnd = head.find("\r\n");
        const std::string_view first = head.substr(0, lineEnd);
        const auto space1 = first.find(' ');
        const auto space2 = first.find(' ', space1 + 1);
        request.method = std::string(first.substr(0, space1));
        request.target = std::string(first.substr(space1 + 1, space2 - space1 - 1));
        while (lineEnd != std::string_view::npos) {
            head.remove_prefix(lineEnd + 2);
            lineEnd = head.find("\r\n");
            const std::string_view line = head.substr(0, lineEnd);
            const auto colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        }
    }

    boost::asio::ssl::context context_;
    tcp::acceptor acceptor_;
    unsigned short port_;
    Handler handler_;
    std::vector<ReceivedRequest> requests_;
    std::vector<std::string> serverNames_;
    std::vector<std::shared_ptr<tcp::socket>> open_;
};

}  // namespace zvtest
