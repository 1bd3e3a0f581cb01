#pragma once
// A quick reader for the plain request heads most clients send, ahead of Beast's general
// parser: per request it costs a fraction of Beast's byte-at-a-time field parser.
#include "server/http.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace zv {

struct SimpleHead {
    std::size_t consumed = 0;  // the head's bytes, its blank line included
    bool keepAlive = false;
};

// Reads the request head at the front of `buffered` into the request's method, target and
// headers (reusing their storage), when it is complete within `headerLimit` bytes and of a
// plain form on which Beast's parser gives the very same result: a token method, one space,
// a target of visible ASCII, one space, "HTTP/1.1" or "HTTP/1.0", CRLF line ends, token field
// names with values of visible ASCII, spaces and tabs (trimmed as Beast trims them), no
// folded lines, and no Content-Length, Transfer-Encoding or Upgrade field, so no body.
// Anything else gives nullopt and leaves the request as it was: the caller then has Beast
// read the same bytes, which also answers the malformed ones. Bytes after the head (a
// pipelined request) are not read.
std::optional<SimpleHead> readSimpleHead(std::string_view buffered, std::size_t headerLimit, Request& request);

}  // namespace zv
