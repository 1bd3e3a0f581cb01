#pragma once
// Headers every reply carries, and those of HTML replies: the page's content policy, no
// framing by other sites, no referrer to the outside links, its own browsing context.
#include <string>
#include <string_view>

namespace zv {

// The Content-Security-Policy of every HTML reply; the hashes of the pages' inline scripts
// and styles are worked out when the page tree is embedded.
std::string_view htmlContentSecurityPolicy();

// Appends the header lines ("Name: value\r\n") a reply of `contentType` carries.
void appendProtectiveHeaders(std::string& head, std::string_view contentType);

}  // namespace zv
