#pragma once
// The JSON bodies the geo routes take, decoded apart from their handlers so the
// decoders stand on their own (and are fuzzed on their own).
#include "common/error.h"
#include "server/http.h"

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zv::geo {

// The "files" member of a download request; an error when the body is not an object of
// that shape (a null body or member selects every file, like an empty list).
Result<std::vector<std::string>> decodeGeoFileNames(std::string_view body);

// The "url" member of a "/fetch-proxy" body; empty when the body or the member is null
// or the member is left out; an error for a body too large or of another shape.
Result<std::string> decodeFetchUrl(const Request& request);

}  // namespace zv::geo
