/*
 * Fills in a Response for JSON, plain-text errors and redirects; it sets the fields and leaves
 * sending to the caller.
 */
#include "server/reply.h"

#include "common/json.h"
#include "server/paths.h"

namespace zv {

namespace {

// A template serves both JSON types without converting one to the other, which would lose
// ordered_json's member order.
template <class Json>
void respondJsonImpl(Response& response, const Json& value) {
    response.setHeader("Content-Type", "application/json");
    response.status = 200;
    response.body = compactJson(value);
    response.body += '\n';
}

}  // namespace

void respondJSON(Response& response, const nlohmann::json& value) { respondJsonImpl(response, value); }
void respondJSON(Response& response, const nlohmann::ordered_json& value) { respondJsonImpl(response, value); }

void respondError(Response& response, std::string_view message, int status) {
    response.status = status;
    response.setHeader("Content-Type", "text/plain; charset=utf-8");
    response.body.assign(message);
    response.body += '\n';
}

void redirect(const Request& request, Response& response, const std::string& location, int status) {
    response.status = status;
    response.setHeader("Location", location);
    bool page = request.method == "GET" || request.method == "HEAD";
    // A Content-Type set earlier by the handler wins. HEAD gets the same header as GET, but no
    // body is written for it.
    if (page && !response.hasHeader("Content-Type")) response.setHeader("Content-Type", "text/html; charset=utf-8");
    if (request.method == "GET") {
        // Statuses other than 301 and 302 share the generic link text, so 307 shows "Redirect".
        std::string reason = status == 301 ? "Moved Permanently" : status == 302 ? "Found" : "Redirect";
        response.body = "<a href=\"" + htmlEscape(location) + "\">" + reason + "</a>.\n\n";
    }
}

}  // namespace zv
