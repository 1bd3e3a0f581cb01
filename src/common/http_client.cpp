/*
 * Performs HTTP/1.1 requests over TCP or TLS as coroutines, following redirects under one deadline
 * for the whole chain. The public calls differ in how they take the body and report its errors;
 * all go through fetch, which checks the request, arms the timer and the cancel handler, and runs
 * fetchOnce for each hop. A hop resolves, connects, does the handshake for https and then runs
 * exchangeOver. The hops share one Connection: a timeout or cancel sets a flag there and closes
 * the socket, the pending step then fails, and failure() turns the flag and the current phase into
 * the error text.
 */
#include "common/http_client.h"

#include "common/asio.h"
#include "common/text.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace zv {

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = boost::asio::ssl;
using boost::asio::ip::tcp;

// A longer response header makes the parser fail, which is reported as a header read error.
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kChunkSize = 16 * 1024;

bool hasLineBreakOrNul(std::string_view text) {
    // The length is given because the set contains a NUL; built from the bare literal, the view
    // would end before it. A line break inside a field would start a new header line in the
    // request.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The step in progress. It must be set before each wait, since a timeout or cancel message names
// it.
enum class Phase { resolving, connecting, handshaking, sending, awaitingHeaders, readingBody };

const char* phaseText(Phase phase) {
    switch (phase) {
    case Phase::resolving: return "looking up the host";
    case Phase::connecting: return "connecting";
    case Phase::handshaking: return "in the TLS handshake";
    case Phase::sending: return "sending the request";
    case Phase::awaitingHeaders: return "awaiting headers";
    case Phase::readingBody: return "reading the body";
    }
    return "";
}

// Everything the deadline timer and the caller's cancel signal may have to stop. Their
// handlers keep it alive, so it outlives the request coroutine if need be. One TCP
// stream serves every hop of a redirect chain in turn.
struct Connection {
    explicit Connection(const boost::asio::any_io_executor& executor) : stream(executor), deadline(executor) {}

    beast::tcp_stream stream;  // a TLS stream wraps it for https
    boost::asio::steady_timer deadline;
    std::shared_ptr<CancelSignal> lookup = std::make_shared<CancelSignal>();  // ends a pending name lookup
    // Kept only for the timeout text; the timer has its own copy.
    std::chrono::milliseconds limit{};
    Phase phase = Phase::connecting;
    bool timedOut = false;
    bool canceled = false;

    // Once true it stays true: no hop clears the flags.
    bool ended() const { return timedOut || canceled; }

    // Stops whichever is pending: a name lookup has no socket to close, and the later steps all
    // wait on the socket.
    void abort() {
        lookup->cancel();
        close();
    }

    // Also used between hops and at the end, when the socket may already be closed, so errors are
    // ignored. The stream object stays usable for the next connect.
    void close() {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.socket().close(ignored);
    }

    std::string failure(std::string_view what, const beast::error_code& ec) const {
        // The flags come before ec, because an aborted operation reports only that it was aborted.
        // Callers that know the connection has ended can therefore pass an empty ec.
        if (timedOut) {
            return "timeout: no complete reply within " + std::to_string(limit.count()) + " ms (deadline exceeded while " +
                   phaseText(phase) + ")";
        }
        if (canceled) return std::string("request canceled (while ") + phaseText(phase) + ")";
        return std::string(what) + ": " + ec.message();
    }
};

Task<Result<std::vector<tcp::endpoint>>> resolve(std::shared_ptr<Connection> connection, HttpUrl url,
                                                 DnsResolverOptions resolverOptions) {
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(url.host, ec);
    // An address literal, IPv4 or IPv6, is the only endpoint and needs no lookup.
    if (!ec) co_return std::vector<tcp::endpoint>{{address, url.port}};
    // The router's own names need no lookup.
    if (equalsIgnoreCase(url.host, "localhost")) {
        co_return std::vector<tcp::endpoint>{{boost::asio::ip::address_v4::loopback(), url.port}};
    }
    // Our own resolver: the C library's needs NSS modules the static build cannot load.
    connection->phase = Phase::resolving;
    const auto addresses = co_await resolveIpv4(url.host, std::move(resolverOptions), connection->lookup);
    // Checked before the lookup's own error, so that a timeout is reported as one.
    if (connection->ended()) co_return fail(connection->failure("", {}));
    if (!addresses) co_return std::unexpected(addresses.error());
    std::vector<tcp::endpoint> endpoints;
    for (const auto& text : *addresses) {
        const auto v4 = boost::asio::ip::make_address_v4(text, ec);
        // A text that is no IPv4 address is skipped; only when none is left does the lookup fail.
        if (!ec) endpoints.emplace_back(v4, url.port);
    }
    if (endpoints.empty()) co_return fail("lookup " + url.host + ": no addresses");
    co_return endpoints;
}

std::string openSslError() {
    // Takes the oldest error in OpenSSL's queue and clears the rest, so that a later failure is
    // not explained by a leftover.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown error";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Loading a bundle of some hundred certificates costs time and memory on the router, so
// the context is kept and reused until the bundle file changes.
struct TlsContextCache {
    // Path, modification time and size together identify the bundle the context was loaded from.
    std::string path;
    std::int64_t modified = 0;
    // No file has this size, so an empty cache matches nothing.
    std::int64_t size = -1;
    std::shared_ptr<ssl::context> context;
};

Result<std::shared_ptr<ssl::context>> tlsContext(const std::string& configured) {
    std::string path = configured;
    // A configured path is used as it is, without falling back to the search when it cannot be
    // read.
    if (path.empty()) {
        auto found = findCaBundle();
        if (!found) return std::unexpected(found.error());
        path = std::move(*found);
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return fail("read CA bundle " + path + ": " + std::strerror(errno));
    // Nanoseconds since the epoch: 5 s and 7 ns become 5000000007. Widening to 64 bits first keeps
    // the product from overflowing where time_t is 32 bits.
    const std::int64_t modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    // Never destroyed: freeing a context after the TLS library's own exit clean-up would crash.
    static auto& cache = *new TlsContextCache;
    // The file is checked with stat on every call, so a replaced bundle takes effect with the next
    // https hop, without a restart.
    if (cache.context && cache.path == path && cache.modified == modified && cache.size == info.st_size) {
        return cache.context;
    }

    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    SSL_CTX* native = context->native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
#ifdef SSL_OP_IGNORE_UNEXPECTED_EOF
    // Many servers end an until-close body without close_notify; the HTTP framing
    // still catches a body cut short wherever it can.
    SSL_CTX_set_options(native, SSL_OP_IGNORE_UNEXPECTED_EOF);
#endif
    // An untrusted chain makes the handshake fail. With no callback, OpenSSL's own verdict stands.
    SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
    // Empties the queue so that the message below belongs to this load.
    ERR_clear_error();
    if (SSL_CTX_load_verify_locations(native, path.c_str(), nullptr) != 1) {
        return fail("load CA bundle " + path + ": " + openSslError());
    }
    // Stored only after a successful load. Requests still using the former context hold their own
    // shared_ptr, so replacing the entry does not take it from them.
    cache = TlsContextCache{path, modified, static_cast<std::int64_t>(info.st_size), context};
    return context;
}

// SNI (names only, never address literals) and the check of the certificate's names
// against the host, done by OpenSSL's chain verification itself.
Result<void> prepareTls(SSL* native, const std::string& host) {
    boost::system::error_code ec;
    boost::asio::ip::make_address(host, ec);
    // A host that parses as an address is a literal, which decides both steps below.
    const bool literal = !ec;
    if (!literal && SSL_set_tlsext_host_name(native, host.c_str()) != 1) {
        return fail("tls: set server name " + host + ": " + openSslError());
    }
    // The parameters belong to the SSL object and must not be freed here.
    X509_VERIFY_PARAM* param = SSL_get0_param(native);
    // "*.example.com" still matches a name, but a pattern such as "w*.example.com" does not.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // An address is compared with the certificate's IP entries, a name with its DNS names. Without
    // this, a valid certificate for some other host would pass.
    const int set = literal ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                            : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    if (set != 1) return fail("tls: set expected host " + host + ": " + openSslError());
    return {};
}

http::request<http::string_body> buildRequest(const HttpRequest& request, const HttpUrl& url,
                                              const std::string& userAgent) {
    http::request<http::string_body> message;
    message.method_string(request.method);
    message.target(url.target);
    message.version(11);
    bool hostGiven = false;
    bool agentGiven = false;
    for (const auto& header : request.headers) {
        hostGiven = hostGiven || equalsIgnoreCase(header.name, "Host");
        agentGiven = agentGiven || equalsIgnoreCase(header.name, "User-Agent");
    }
    // The defaults are set only when the caller gave no such header: the insert below adds fields
    // without replacing, so both would be sent.
    if (!hostGiven) message.set(http::field::host, url.authority);
    if (!agentGiven && !userAgent.empty()) message.set(http::field::user_agent, userAgent);
    // insert keeps repeated names as separate fields, where set would leave only the last.
    for (const auto& header : request.headers) message.insert(header.name, header.value);
    // set, coming after the caller's headers, replaces a Connection field given there.
    message.set(http::field::connection, "close");  // one request per connection
    message.body() = request.body;
    // Derives the length fields from the body, so it must follow the assignment above.
    message.prepare_payload();
    return message;
}

bool isRedirect(int status) {
    // Other 3xx answers, such as 304, go to the caller as ordinary responses.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one hop produced: the answer, or where a redirect leads.
struct Hop {
    // Complete only when location is empty; for a redirect it holds just the status and headers.
    HttpExchange exchange;
    std::string location;  // set when the answer is a redirect to follow
};

// How the body is taken: into memory up to the limit, or handed to a download's sink.
struct BodyMode {
    bool download = false;
    HttpBodySink sink;
};

// The exchange proper, over any connected stream (plain TCP or TLS).
template <class Stream>
Task<Result<Hop>> exchangeOver(Stream& stream, Connection& connection, const http::request<http::string_body>& message,
                               const HttpClientOptions& options, const BodyMode& mode, bool mayRedirect) {
    // The stream and connection are plain references; fetchOnce awaits this coroutine, so its
    // frame keeps them alive.
    beast::error_code ec;
    connection.phase = Phase::sending;
    co_await http::async_write(stream, message, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) co_return fail(connection.failure("write request", ec));

    connection.phase = Phase::awaitingHeaders;
    beast::flat_buffer buffer;
    http::response_parser<http::buffer_body> parser;
    parser.header_limit(kHeaderLimit);
    // The cut below bounds memory instead. (boost::none trips a comparison bug in Boost 1.74.)
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // A reply to HEAD may carry a Content-Length but has no body; without this the parser would
    // wait for one.
    if (message.method() == http::verb::head) parser.skip(true);
    co_await http::async_read_header(stream, buffer, parser, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) co_return fail(connection.failure("read response header", ec));

    Hop hop;
    auto& response = hop.exchange.response;
    response.status = static_cast<int>(parser.get().result_int());
    for (const auto& field : parser.get()) {
        // Copied, because the parser and its fields are gone when this coroutine ends.
        response.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    }
    if (mayRedirect && isRedirect(response.status)) {
        // A redirect status without a Location falls through and is treated as the final answer.
        hop.location = response.header("Location");
        if (!hop.location.empty()) co_return hop;  // its body is of no interest
    }
    if (!options.readBody) co_return hop;
    if (mode.download && mode.sink.onHeader) {
        // The sink sees the status and headers before the body. It can fail the request with an
        // error, or return false to end it successfully with the body unread.
        const auto wanted = mode.sink.onHeader(response);
        if (!wanted) co_return std::unexpected(wanted.error());
        if (!*wanted) co_return hop;
    }
    const std::size_t limit = options.bodyLimit;
    // Catches only a declared length. A chunked or until-close body has none and is measured in
    // the loop below.
    if (mode.download && !parser.is_done() && parser.content_length() && *parser.content_length() > limit) {
        co_return fail("response body exceeds " + std::to_string(limit) + " bytes");  // known before a byte is read
    }

    connection.phase = Phase::readingBody;
    if (!mode.download && !parser.is_done() && parser.content_length()) {
        // One allocation of the final size: growing by doubling would briefly need half as
        // much again, which a 10 MiB body on the router cannot afford.
        response.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*parser.content_length(), limit)));
    }
    // A download reads on past the limit to find out whether the body goes beyond it.
    std::vector<char> chunk(mode.download ? kChunkSize : std::min(kChunkSize, limit));
    std::size_t received = 0;
    // In memory, reading stops at the limit without an error and the body is simply cut there; a
    // download treats the excess as a failure.
    while (!parser.is_done() && (mode.download || received < limit)) {
        // With a limit of 20000 the in-memory reads ask for at most 16384 bytes and, once those
        // have come, 3616.
        const std::size_t want = mode.download ? chunk.size() : std::min(chunk.size(), limit - received);
        parser.get().body().data = chunk.data();
        parser.get().body().size = want;
        co_await http::async_read(stream, buffer, parser, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
        // need_buffer means only that the chunk is full and more body follows, so it is no
        // failure.
        if (ec == http::error::need_buffer) ec = {};
        // The parser lowers size to the room left over: with 16384 offered and 16000 left, 384
        // bytes arrived.
        std::string_view piece(chunk.data(), want - parser.get().body().size);
        if (mode.download) {
            // received stays at or below limit, so the subtraction cannot wrap. With a limit of
            // 100 and 90 received, a piece of 20 hands 10 bytes to the sink and then fails.
            const bool over = piece.size() > limit - received;
            if (over) piece = piece.substr(0, limit - received);
            if (!piece.empty() && mode.sink.onData) {
                const auto written = mode.sink.onData(piece);
                if (!written) co_return std::unexpected(written.error());
            }
            received += piece.size();
            if (over) co_return fail("response body exceeds " + std::to_string(limit) + " bytes");
        } else {
            response.body.append(piece);
            received += piece.size();
        }
        if (ec) {
            // Kept beside the response instead of replacing it, so the bytes that arrived before
            // the failure are not lost.
            hop.exchange.bodyError = Error{connection.failure("read response body", ec)};
            break;
        }
    }
    co_return hop;
}

Task<Result<Hop>> fetchOnce(std::shared_ptr<Connection> connection, HttpRequest request, HttpUrl url,
                            HttpClientOptions options, BodyMode mode, bool mayRedirect) {
    // Stays null for plain http, which selects the branch without a handshake below.
    std::shared_ptr<ssl::context> tls;
    if (url.scheme == "https") {
        // Done before any network step, so a missing or unreadable bundle fails at once.
        auto context = tlsContext(options.caBundle);
        if (!context) co_return std::unexpected(context.error());
        tls = std::move(*context);
    }
    auto endpoints = co_await resolve(connection, url, options.resolver);
    if (!endpoints) co_return std::unexpected(endpoints.error());

    connection->phase = Phase::connecting;
    beast::error_code ec;
    // Tries the endpoints in order until one accepts.
    co_await connection->stream.async_connect(*endpoints, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    // The flags are tested too: an abort may arrive just as the connect succeeds, leaving ec
    // clear.
    if (ec || connection->ended()) {
        co_return fail(connection->failure("dial tcp " + url.host + ":" + std::to_string(url.port), ec));
    }

    const auto message = buildRequest(request, url, options.userAgent);
    if (!tls) co_return co_await exchangeOver(connection->stream, *connection, message, options, mode, mayRedirect);

    // Wraps the TCP stream by reference, so closing the Connection's socket also ends TLS
    // operations.
    ssl::stream<beast::tcp_stream&> stream(connection->stream, *tls);
    // Must precede the handshake: the server name goes out in its first message, and the expected
    // host is checked during it.
    if (auto prepared = prepareTls(stream.native_handle(), url.host); !prepared) {
        co_return std::unexpected(prepared.error());
    }
    connection->phase = Phase::handshaking;
    co_await stream.async_handshake(ssl::stream_base::client, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) {
        const long verified = SSL_get_verify_result(stream.native_handle());
        // A rejected certificate appears in ec only as a general handshake error; the verify
        // result gives the reason. A timeout or cancel takes precedence.
        if (!connection->ended() && verified != X509_V_OK) {
            co_return fail("tls: certificate of " + url.host + " not trusted: " +
                           X509_verify_cert_error_string(verified));
        }
        co_return fail(connection->failure("tls handshake with " + url.host, ec));
    }
    co_return co_await exchangeOver(stream, *connection, message, options, mode, mayRedirect);
}

// The request for the next hop: 303, and 301/302 after a POST, go on as GET without a
// body; credentials are not handed to another host.
Result<std::pair<HttpRequest, HttpUrl>> redirectedRequest(const HttpRequest& request, const HttpUrl& from, int status,
                                                          const std::string& location) {
    // Location may be relative, so it is resolved against the URL of the hop that sent it, not the
    // first one.
    auto target = resolveUrlReference(request.url, location);
    if (!target) return fail("redirect to \"" + location + "\": " + target.error().message);
    auto url = parseHttpUrl(*target);
    if (!url) return fail("redirect to \"" + location + "\": " + url.error().message);

    HttpRequest next = request;
    next.url = *target;
    const auto drop = [&](std::initializer_list<std::string_view> names) {
        std::erase_if(next.headers, [&](const HttpHeader& header) {
            return std::any_of(names.begin(), names.end(), [&](std::string_view name) {
                return equalsIgnoreCase(header.name, name);
            });
        });
    };
    // HEAD stays HEAD on a 303. 307 and 308 keep method and body, and so do 301 and 302 for
    // methods other than POST.
    const bool toGet = (status == 303 && request.method != "HEAD") ||
                       ((status == 301 || status == 302) && request.method == "POST");
    if (toGet) {
        next.method = "GET";
        next.body.clear();
        // These fields describe the body that was just removed.
        drop({"Content-Type", "Content-Length", "Content-Encoding", "Content-Language", "Transfer-Encoding"});
    }
    // A change of scheme or port counts as another host, so going from https to http on the same
    // name drops the credentials as well. Host goes too, so that buildRequest fills in the new
    // authority.
    if (url->scheme != from.scheme || !equalsIgnoreCase(url->host, from.host) || url->port != from.port) {
        drop({"Authorization", "Proxy-Authorization", "Cookie", "Host"});
    }
    return std::pair{std::move(next), std::move(*url)};
}

Task<Result<HttpExchange>> fetch(HttpRequest request, HttpClientOptions options, BodyMode mode) {
    auto url = parseHttpUrl(request.url);
    if (!url) co_return std::unexpected(url.error());
    // The method opens the request line, where a space or line break would change how the rest is
    // read.
    if (request.method.empty() || hasLineBreakOrNul(request.method) ||
        request.method.find(' ') != std::string::npos) {
        co_return fail("invalid method \"" + request.method + "\"");
    }
    // Checked once here; redirects only remove headers, so later hops need no new check.
    for (const auto& header : request.headers) {
        if (header.name.empty() || hasLineBreakOrNul(header.name) || hasLineBreakOrNul(header.value)) {
            co_return fail("invalid header field \"" + header.name + "\"");
        }
    }
    if (hasLineBreakOrNul(options.userAgent)) co_return fail("invalid header field \"User-Agent\"");

    auto connection = std::make_shared<Connection>(co_await boost::asio::this_coro::executor);
    connection->limit = options.overallLimit;
    // Armed once for all hops: a redirect does not extend the time.
    connection->deadline.expires_after(options.overallLimit);
    connection->deadline.async_wait([connection](const boost::system::error_code& ec) {
        // Set when Finish cancels the timer, meaning the request is already over.
        if (ec) return;
        connection->timedOut = true;
        connection->abort();
    });
    const auto registration = CancelSignal::subscribe(options.cancel, [connection] {
        // After a timeout, a cancel must not act on the connection again.
        if (connection->ended()) return;
        connection->canceled = true;
        connection->abort();
    });
    // Runs on every return below. Cancelling the timer releases the reference its handler holds,
    // which would otherwise keep the Connection alive until the deadline.
    struct Finish {
        std::shared_ptr<Connection> connection;
        ~Finish() {
            connection->deadline.cancel();
            connection->close();
        }
    } finish{connection};
    // A cancel that has already arrived found nothing pending to stop, so it is noticed here,
    // before the first hop starts.
    if (connection->canceled) co_return fail(connection->failure("", {}));

    for (int redirects = 0;; ++redirects) {
        // With maxRedirects at 0 a redirect answer is returned to the caller as it is, not
        // reported as an error.
        auto hop = co_await fetchOnce(connection, request, *url, options, mode, options.maxRedirects > 0);
        if (!hop) co_return std::unexpected(hop.error());
        if (hop->location.empty()) co_return std::move(hop->exchange);
        // redirects counts those already followed: with a maximum of 2, two are followed and a
        // third fails, after three requests.
        if (redirects >= options.maxRedirects) {
            co_return fail("stopped after " + std::to_string(options.maxRedirects) + " redirects");
        }
        auto next = redirectedRequest(request, *url, hop->exchange.response.status, hop->location);
        if (!next) co_return std::unexpected(next.error());
        // The changed request replaces the old one, so credentials dropped on the way stay dropped
        // even if a later hop returns to the first host.
        request = std::move(next->first);
        url = std::move(next->second);
        // The next hop connects on the same stream, so the old socket is closed first.
        connection->close();
        // An abort closes only what is open at that moment; without this check the next hop would
        // open a new connection after it.
        if (connection->ended()) co_return fail(connection->failure("", {}));
    }
}

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
    for (const auto& header : headers) {
        // The first match wins, and a missing header looks the same as an empty one.
        if (equalsIgnoreCase(header.name, name)) return header.value;
    }
    return {};
}

// Keeps the order received, for fields that may repeat, such as Set-Cookie.
std::vector<std::string> HttpResponse::headerValues(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& header : headers) {
        if (equalsIgnoreCase(header.name, name)) values.push_back(header.value);
    }
    return values;
}

HttpClientOptions routerClientOptions(std::size_t bodyLimit) {
    // Fields not named here, redirects and user agent among them, keep the defaults of
    // HttpClientOptions.
    return HttpClientOptions{.overallLimit = kRouterClientLimit, .bodyLimit = bodyLimit};
}

HttpClientOptions outsideClientOptions(std::size_t bodyLimit) {
    return HttpClientOptions{.overallLimit = kOutsideClientLimit,
                             .bodyLimit = bodyLimit,
                             .maxRedirects = kOutsideMaxRedirects,
                             .userAgent = std::string(kOutsideUserAgent)};
}

Result<std::string> findCaBundle(std::span<const std::string_view> candidates) {
    std::string looked;
    for (const auto candidate : candidates) {
        const std::string path(candidate);
        struct stat info {};
        // The order of the candidates is the order of preference. stat follows links, so a link to
        // a bundle counts, while an empty file is passed over.
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) return path;
        if (!looked.empty()) looked += ", ";
        looked += path;
    }
    return fail("no CA certificate bundle found (looked in " + looked + ")");
}

// A body that broke off is still a success here, with the reason in bodyError, for callers that
// can use a partial body.
Task<Result<HttpExchange>> httpExchange(HttpRequest request, HttpClientOptions options) {
    BodyMode inMemory;
    co_return co_await fetch(std::move(request), std::move(options), std::move(inMemory));
}

Task<Result<HttpResponse>> httpRequest(HttpRequest request, HttpClientOptions options) {
    BodyMode inMemory;
    auto exchange = co_await fetch(std::move(request), std::move(options), std::move(inMemory));
    if (!exchange) co_return std::unexpected(exchange.error());
    // Unlike httpExchange, a body that broke off fails the whole request and the part received is
    // dropped.
    if (exchange->bodyError) co_return std::unexpected(*exchange->bodyError);
    co_return std::move(exchange->response);
}

// The returned response has an empty body, as the bytes went to the sink. On an error the sink may
// already have received some of them, so the caller must discard what it stored.
Task<Result<HttpResponse>> httpDownload(HttpRequest request, HttpClientOptions options, HttpBodySink sink) {
    BodyMode mode{.download = true, .sink = std::move(sink)};
    auto exchange = co_await fetch(std::move(request), std::move(options), std::move(mode));
    if (!exchange) co_return std::unexpected(exchange.error());
    if (exchange->bodyError) co_return std::unexpected(*exchange->bodyError);
    co_return std::move(exchange->response);
}

}  // namespace zv
