#pragma once
// The check that the administrator's device resolves names through the router: a
// short-lived static DNS entry for a fixed host name, and the answer the page expects
// when it reaches the panel under that name.
#include <string_view>

namespace zv::router {

// Under the name space reserved for home networks, so public DNS never answers it and
// only the router's own static entry can point it at the panel. The page uses the same
// name.
inline constexpr std::string_view kDnsCheckHost = "zvweb-dns-check.home.arpa";
inline constexpr std::string_view kDnsCheckAnswer = "zvweb-dns-ok";

}  // namespace zv::router
