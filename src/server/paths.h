#pragma once
// URL path helpers for routing and file serving.
#include "common/error.h"
#include "common/text.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv {

// Splits an origin-form ("/path?query") or absolute-form ("http://host/path?query")
// request target into its path and its query without "?"; an absolute form without
// a path gives "/". False for any other form.
bool splitRequestTarget(std::string_view target, std::string_view& path, std::string_view& query);

// Lexical cleaning: always starts with "/", no empty, "." or ".." segments,
// never climbs above the root; a trailing slash survives unless the result is "/".
std::string cleanPath(std::string_view path);

// Escapes for use as a path in an href: keeps A-Z a-z 0-9 - _ . ~ and
// $ & + , / : ; = @, writes everything else (including non-ASCII bytes) as %XX.
std::string urlPathEscape(std::string_view text);

// & < > " ' as &amp; &lt; &gt; &#34; &#39;.
std::string htmlEscape(std::string_view text);

// The plain listing of a directory; entries are (name, isDirectory), in the
// order to show. Directories get a trailing "/".
std::string directoryListingHtml(const std::vector<std::pair<std::string, bool>>& entries);

// A request path, where '+' stays as is.
inline Result<std::string> percentDecodePath(std::string_view raw) { return percentDecode(raw); }

}  // namespace zv
