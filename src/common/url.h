#pragma once
// Absolute http(s) URLs as the HTTP client takes them, and redirect references resolved
// against them.
#include "common/error.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zv {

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

// A redirect's Location resolved against the URL that answered with it (absolute,
// "//host/...", "/path", "path", "?query"; dot segments removed). Spaces and bytes
// outside ASCII in the reference are percent-encoded, as browsers do.
Result<std::string> resolveUrlReference(std::string_view base, std::string_view reference);

}  // namespace zv
