#pragma once
// A small asynchronous HTTP/1.1 client: one request per connection, the whole exchange
// under one deadline, the body read up to a limit.
#include "common/async.h"
#include "common/error.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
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
    std::chrono::milliseconds overallLimit;  // connect, send, headers and body together
    std::size_t bodyLimit;                   // a longer body is cut here, not refused
    bool readBody = true;                    // false: return after the header
};

// The router client: 3 seconds per request.
inline constexpr std::chrono::milliseconds kRouterClientLimit{3000};
HttpClientOptions routerClientOptions(std::size_t bodyLimit);

struct HttpUrl {
    std::string scheme;      // lower case
    std::string host;        // without the brackets of an IPv6 literal
    std::uint16_t port = 0;  // the scheme's default when the URL names none
    std::string authority;   // host[:port] as written, for the Host header
    std::string target;      // path and query, at least "/"
};

// "http://host[:port]/path?query"; a fragment is dropped. Refuses white space and
// control characters, which could otherwise end up as extra header lines.
Result<HttpUrl> parseHttpUrl(std::string_view url);

// Arguments are taken by value: a coroutine started later must not refer to the
// caller's temporaries.
// Transport failures, including the deadline ("... timeout ..."), are errors; any HTTP
// status is a response.
Task<Result<HttpResponse>> httpRequest(HttpRequest request, HttpClientOptions options);

// For callers that report a failed body read apart from a failed request: once a whole
// header has arrived the response comes back, with the body read so far and the body
// failure in `bodyError`.
struct HttpExchange {
    HttpResponse response;
    std::optional<Error> bodyError;
};
Task<Result<HttpExchange>> httpExchange(HttpRequest request, HttpClientOptions options);

}  // namespace zv
