#pragma once
// Whether a reply may be sent gzip-compressed, from the request's Accept-Encoding.
#include "server/http.h"

#include <string_view>

namespace zv {

// Codings compare case-insensitively, with their q-values: gzip (or x-gzip) named with
// q > 0, or "*" with q > 0 and gzip not named, accepts, unless "identity" is asked for
// with a higher q. An absent or empty field, or one that does not parse, gets no coding.
bool acceptsGzip(std::string_view acceptEncoding);

// Over every Accept-Encoding field of the request, read as one list.
bool acceptsGzip(const Request& request);

}  // namespace zv
