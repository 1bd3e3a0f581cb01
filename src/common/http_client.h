#pragma once
// A small asynchronous HTTP/1.1 client: one request per connection, http and https, the
// whole exchange (redirects included) under one deadline, the body read up to a limit.
#include "common/async.h"
#include "common/cancel.h"
#include "common/dns_resolver.h"
#include "common/error.h"
#include "common/url.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

struct HttpHeader {
    std::string name, value;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url{};
    std::vector<HttpHeader> headers{};  // sent as given, after Host
    std::string body{};                 // a Content-Length is added for it
};

struct HttpResponse {
    int status = 0;
    std::vector<HttpHeader> headers;
    std::string body;  // at most HttpClientOptions::bodyLimit bytes

    // The first value of the header (names compare case-insensitively), or "".
    std::string header(std::string_view name) const;
    std::vector<std::string> headerValues(std::string_view name) const;
};

struct HttpClientOptions {
    std::chrono::milliseconds overallLimit;  // lookup, connect, send, headers and body together, all redirects
    std::size_t bodyLimit;                   // a longer body is cut here, not refused (downloads: refused)
    bool readBody = true;                    // false: return after the header
    // Redirects followed as browsers do (303, and 301/302 after a POST, go on as GET
    // without a body); 0: a redirect comes back as the response.
    int maxRedirects = 0;
    std::string userAgent{};                 // sent as "User-Agent" unless the request has one
    std::string caBundle{};                  // PEM file of trusted CAs for https; empty: findCaBundle()
    std::shared_ptr<CancelSignal> cancel{};  // firing it ends the request at once ("request canceled ...")
    DnsResolverOptions resolver{};           // for names other than "localhost" and address literals
};

// The router client: 3 seconds per request, no redirects followed.
inline constexpr std::chrono::milliseconds kRouterClientLimit{3000};
HttpClientOptions routerClientOptions(std::size_t bodyLimit);

// The outside client (downloads, lists, subscriptions): 300 seconds per request, up to 10
// redirects, "User-Agent: Zelvora Core", certificates checked against the CA bundle.
inline constexpr std::chrono::milliseconds kOutsideClientLimit{300000};
inline constexpr int kOutsideMaxRedirects = 10;
inline constexpr std::string_view kOutsideUserAgent = "Zelvora Core";
HttpClientOptions outsideClientOptions(std::size_t bodyLimit);

// Where the CA bundle is looked for: Entware's first (the router's own), then the usual
// system places. The TLS library's compiled-in paths mean nothing on the router.
inline constexpr std::array<std::string_view, 4> kCaBundlePaths = {
    "/opt/etc/ssl/certs/ca-certificates.crt",
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/cert.pem",
};
// The first candidate that is a non-empty regular file; otherwise the error
// "no CA certificate bundle found (looked in A, B, ...)".
Result<std::string> findCaBundle(std::span<const std::string_view> candidates = kCaBundlePaths);

// Arguments are taken by value: a coroutine started later must not refer to the
// caller's temporaries.
// Transport failures, including the deadline ("timeout: ..."), a canceled request
// ("request canceled ..."), name lookup and certificate failures and too many redirects,
// are errors; any HTTP status is a response.
Task<Result<HttpResponse>> httpRequest(HttpRequest request, HttpClientOptions options);

// For callers that report a failed body read apart from a failed request: once a whole
// header has arrived the response comes back, with the body read so far and the body
// failure in `bodyError`.
struct HttpExchange {
    HttpResponse response;
    std::optional<Error> bodyError;
};
Task<Result<HttpExchange>> httpExchange(HttpRequest request, HttpClientOptions options);

// Where httpDownload puts the body.
struct HttpBodySink {
    // Optional. Called once with the final status and headers, before any of the body:
    // false leaves the body unread (the response comes back as it is); an error ends the
    // download with that error.
    std::function<Result<bool>(const HttpResponse& head)> onHeader{};
    // Consecutive pieces of the body; an error ends the download with that error.
    std::function<Result<void>(std::string_view chunk)> onData{};
};

// Streams the body into `sink` instead of memory (files of any size). Unlike httpRequest
// a body longer than options.bodyLimit is an error ("response body exceeds N bytes"): a
// file cut short must not pass for a whole one. When the header announces the length the
// error comes before any of the body, otherwise once the sink has had N bytes. Any
// failure while reading the body is an error too. The response comes back with an empty
// body.
Task<Result<HttpResponse>> httpDownload(HttpRequest request, HttpClientOptions options, HttpBodySink sink);

}  // namespace zv
