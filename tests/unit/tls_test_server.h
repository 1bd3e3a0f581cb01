/*
 * Runs the openssl command once to make keys and certificates in a temporary directory, then
 * serves HTTPS with them on top of the loopback HTTP server. The server loads its certificate and
 * key when constructed; each session does the TLS handshake, notes the requested server name and
 * passes the encrypted stream on to the inherited answer code. Clients choose caFile or
 * otherCaFile to see the server accepted or refused.
 */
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

// The directory has to be declared first: the paths after it are built from it during
// construction. It holds the files for as long as this object lives.
struct TestPki {
    zv::testing::TempDir dir;
    std::string caFile = dir / "ca.pem";
    std::string otherCaFile = dir / "other-ca.pem";
    std::string certFile = dir / "server.pem";
    std::string keyFile = dir / "server.key";

    TestPki() {
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before openssl reads it. The same goes for the next one.
        std::ofstream(dir / "openssl.cnf") << "[req]\ndistinguished_name = dn\nprompt = no\n"
                                              "[dn]\nCN = zvweb test\n"
                                              "[ca]\nbasicConstraints = critical,CA:TRUE\n"
                                              "keyUsage = critical,keyCertSign,cRLSign\n"
                                              "subjectKeyIdentifier = hash\n";
        // Clients match the host against these names; an address needs its own IP entry, as a DNS
        // entry does not cover it.
        std::ofstream(dir / "server.ext") << "subjectAltName = DNS:a.test,IP:127.0.0.1\n"
                                             "basicConstraints = CA:FALSE\n"
                                             "extendedKeyUsage = serverAuth\n";
        // With -nodes the keys are stored without a passphrase, so neither openssl nor the server
        // stops to ask for one.
        const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        // The commands run inside the directory and are joined by &&, so the first failure ends
        // the script. The CA has to come before the last step, which signs the server's request
        // with ca.key.
        const std::string script =
            "cd '" + dir.path() + "' && " +
            "openssl req -x509 -config openssl.cnf -extensions ca" + key + " -keyout ca.key -out ca.pem -days 3 "
            "-subj '/CN=zvweb test CA' && "
            "openssl req -x509 -config openssl.cnf -extensions ca" + key +
            " -keyout other-ca.key -out other-ca.pem -days 3 -subj '/CN=zvweb other CA' && "
            "openssl req -new -config openssl.cnf" + key + " -keyout server.key -out server.csr -subj '/CN=a.test' && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3 "
            "-extfile server.ext -out server.pem";
        // The parentheses make the redirection cover all commands, not just the last, so the log
        // quoted in the exception holds the output of the one that failed.
        const std::string command = "(" + script + ") >'" + (dir / "openssl.log") + "' 2>&1";
        if (std::system(command.c_str()) != 0) {
            throw std::runtime_error("making the test certificates failed: " + zv::testing::slurp(dir / "openssl.log"));
        }
    }
};

// Made once per test run (a few tens of milliseconds with EC keys).
inline const TestPki& testPki() {
    // Made on first use. If the constructor throws, the static stays uninitialised and the next
    // call tries again.
    static const TestPki pki;
    return pki;
}

class TlsTestServer : public LoopbackServer {
public:
    explicit TlsTestServer(Handler handler)
        : LoopbackServer(std::move(handler)), context_(boost::asio::ssl::context::tls_server) {
        context_.use_certificate_chain_file(testPki().certFile);
        context_.use_private_key_file(testPki().keyFile, boost::asio::ssl::context::pem);
    }

    // The host is left to the caller, so a test can use a name the certificate covers or one it
    // does not; the port is the one this server listens on.
    std::string url(std::string_view host, std::string_view path = "/") const {
        return "https://" + std::string(host) + ":" + std::to_string(port()) + std::string(path);
    }
    // The server name each completed handshake asked for ("" without SNI).
    const std::vector<std::string>& serverNames() const { return serverNames_; }

private:
    using Stream = boost::asio::ssl::stream<tcp::socket&>;

    zv::Task<void> session(std::shared_ptr<tcp::socket> socket) override {
        boost::system::error_code ec;
        // The stream only refers to the socket, which the shared pointer in this coroutine keeps
        // alive until the session is over.
        Stream stream(*socket, context_);
        co_await stream.async_handshake(Stream::server, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        // A failed handshake arrives in ec rather than as an exception. The session ends there
        // without an answer and without an entry in serverNames_.
        if (ec) co_return;
        // Null when the client sent no server name; it is stored as an empty string so that the
        // list still has one entry per handshake.
        const char* name = SSL_get_servername(stream.native_handle(), TLSEXT_NAMETYPE_host_name);
        serverNames_.push_back(name ? name : "");
        co_await answer(stream, *socket);
    }

    boost::asio::ssl::context context_;
    std::vector<std::string> serverNames_;
};

}  // namespace zvtest
