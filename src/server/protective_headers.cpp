/*
 * Appends header lines to a reply head being built, a short set for all content types and a longer
 * one for HTML.
 */
#include "server/protective_headers.h"

#include "common/text.h"
#include "server/embedded.h"

namespace zv {

using namespace std::string_view_literals;

std::string_view htmlContentSecurityPolicy() { return embeddedPagePolicy(); }

void appendProtectiveHeaders(std::string& head, std::string_view contentType) {
    head += "X-Content-Type-Options: nosniff\r\n"sv;
    constexpr std::string_view kHtml = "text/html";
    // Just the prefix is compared, so "text/html; charset=utf-8" counts.
    if (contentType.size() < kHtml.size() || !equalsIgnoreCase(contentType.substr(0, kHtml.size()), kHtml)) return;
    head += "Content-Security-Policy: "sv;
    head += htmlContentSecurityPolicy();
    // The leading line break ends the policy line begun above.
    head += "\r\nX-Frame-Options: DENY\r\nReferrer-Policy: no-referrer\r\nCross-Origin-Opener-Policy: same-origin\r\n"sv;
}

}  // namespace zv
