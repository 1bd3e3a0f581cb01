#pragma once
// Subscription bodies (base64 lists, plain lists, web pages) into share links.
#include "common/async.h"
#include "common/error.h"

#include <string>
#include <string_view>
#include <vector>

namespace zv::proxy {

inline constexpr std::size_t kSubscriptionBodyLimit = 10485760;

Task<Result<std::vector<std::string>>> fetchSubscriptionLinks(std::string address);
std::string normalizeSubscriptionBody(std::string_view body);
bool looksLikeLinks(std::string_view text);
bool isHTML(std::string_view text);
std::vector<std::string> extractLinksFromHTML(std::string_view text);
std::vector<std::string> extractLinks(std::string_view text);
bool hasValidScheme(std::string_view text);

}  // namespace zv::proxy
