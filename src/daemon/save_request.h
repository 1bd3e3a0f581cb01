#pragma once
// The body of "/save": the two list texts, decoded in the body's own buffer.
#include "common/error.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zv::daemon {

// /save reads at most this much of a body; /config reads list files up to this size.
inline constexpr std::size_t kSaveBodyLimit = 10u << 20;

struct SaveRequest {
    std::string domainFile;
    std::string cidrFile;
    // The lists revision the page's copy was read at; absent: save whatever changed since.
    std::optional<std::uint64_t> baseRevision;
};

// A JSON object; `domainFile` and `cidrFile` are texts (missing or null: empty),
// `baseRevision` a whole number from 0 (missing or null: none), other members are ignored. Decodes within the body's own buffer, which the larger
// text then keeps, so a big body is not held twice.
Result<SaveRequest> decodeSaveRequest(std::string body);

}  // namespace zv::daemon
