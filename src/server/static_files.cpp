#include "server/static_files.h"

#include "common/log.h"
#include "common/random.h"
#include "server/embedded.h"
#include "server/mime.h"
#include "server/paths.h"
#include "server/ranges.h"
#include "server/reply.h"

#include <cstdlib>
#include <map>

namespace zv {

namespace {

constexpr std::string_view kRoot = "public";

void localRedirect(const Request& request, Response& response, std::string location) {
    if (!request.rawQuery.empty()) location += "?" + request.rawQuery;
    response.status = 301;
    response.setHeader("Location", std::move(location));
}

std::string_view baseName(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Immediate children of a directory inside the tree; empty when it is no directory.
std::map<std::string, bool> directoryEntries(std::string_view directory) {
    std::map<std::string, bool> entries;
    std::string prefix(directory);
    prefix += '/';
    for (const auto& file : embeddedFiles()) {
        if (!file.path.starts_with(prefix)) continue;
        auto rest = file.path.substr(prefix.size());
        auto slash = rest.find('/');
        if (slash == std::string_view::npos)
            entries.emplace(std::string(rest), false);
        else
            entries.emplace(std::string(rest.substr(0, slash)), true);
    }
    return entries;
}

std::string randomBoundary() {
    // Any unlikely text will do if the random source fails.
    return randomHex(30).value_or("zvweb-byteranges-boundary-0123456789abcdef");
}

void serveContent(const Request& request, Response& response, std::string_view name, std::string_view data) {
    if (!response.hasHeader("Content-Type")) {
        auto type = mimeTypeByExtension(name);
        if (type.empty()) type = detectContentType(data.substr(0, 512));
        response.setHeader("Content-Type", std::string(type));
    }
    const auto size = static_cast<std::uint64_t>(data.size());
    response.setHeader("Accept-Ranges", "bytes");

    // Without dates or tags on the files, a conditional range can never match.
    auto range = request.header("If-Range").empty() ? parseRangeHeader(request.header("Range"), size)
                                                     : RangeParse{RangeStatus::None, {}};
    if (range.status == RangeStatus::Unsatisfiable || range.status == RangeStatus::Invalid) {
        if (range.status == RangeStatus::Unsatisfiable)
            response.setHeader("Content-Range", "bytes */" + std::to_string(size));
        respondError(response,
                     range.status == RangeStatus::Unsatisfiable ? "invalid range: failed to overlap" : "invalid range",
                     416);
        return;
    }
    std::uint64_t requested = 0;
    for (const auto& part : range.ranges) requested += part.length;
    if (range.status != RangeStatus::Ok || range.ranges.empty() || requested > size) {
        response.status = 200;
        response.setStaticBody(data);
        return;
    }
    response.status = 206;
    if (range.ranges.size() == 1) {
        const auto& part = range.ranges.front();
        response.setHeader("Content-Range", contentRangeValue(part, size));
        response.setStaticBody(data.substr(part.start, part.length));
        return;
    }
    std::string type(response.header("Content-Type"));
    std::string boundary = randomBoundary();
    std::string body;
    for (const auto& part : range.ranges) {
        body += (body.empty() ? "--" : "\r\n--") + boundary + "\r\n";
        body += "Content-Range: " + contentRangeValue(part, size) + "\r\n";
        body += "Content-Type: " + type + "\r\n\r\n";
        body.append(data.substr(part.start, part.length));
    }
    body += "\r\n--" + boundary + "--\r\n";
    response.setHeader("Content-Type", "multipart/byteranges; boundary=" + boundary);
    response.body = std::move(body);
}

}  // namespace

Task<void> serveEmbeddedTree(Request& request, Response& response) {
    const std::string& url = request.path;
    if (url.ends_with("/index.html")) {
        localRedirect(request, response, "./");
        co_return;
    }
    std::string name = cleanPath(url);
    if (name.size() > 1 && name.ends_with('/')) name.pop_back();
    std::string inTree = name == "/" ? std::string(kRoot) : std::string(kRoot) + name;

    if (const auto* file = findEmbeddedFile(inTree)) {
        if (url.ends_with('/')) {
            localRedirect(request, response, "../" + std::string(baseName(url)));
            co_return;
        }
        serveContent(request, response, name, file->data);
        co_return;
    }
    auto entries = directoryEntries(inTree);
    if (entries.empty()) {
        respondError(response, "404 page not found", 404);
        co_return;
    }
    if (!url.ends_with('/')) {
        localRedirect(request, response, std::string(baseName(url)) + "/");
        co_return;
    }
    if (const auto* index = findEmbeddedFile(inTree + "/index.html")) {
        serveContent(request, response, "index.html", index->data);
        co_return;
    }
    std::vector<std::pair<std::string, bool>> listing(entries.begin(), entries.end());
    response.setHeader("Content-Type", "text/html; charset=utf-8");
    response.status = 200;
    response.body = directoryListingHtml(listing);
}

Handler createStaticHandler(SessionManager& sessions) {
    return [&sessions](Request& request, Response& response) -> Task<void> {
        if (request.path.starts_with("/js/") && !sessions.IsAuthenticated(request)) {
            respondError(response, "Unauthorized", 401);
            co_return;
        }
        if (request.path.ends_with(".js")) response.setHeader("Content-Type", "application/javascript");
        co_await serveEmbeddedTree(request, response);
    };
}

void setupStaticRoutes(RouteTable& routes, SessionManager& sessions) {
    if (directoryEntries(kRoot).empty()) {
        logLine("failed to open the embedded page tree");
        std::exit(1);
    }
    auto staticHandler = createStaticHandler(sessions);
    routes.handle("/style.css", staticHandler);
    routes.handle("/js/", staticHandler);
    routes.handle("/assets/", serveEmbeddedTree);
}

void serveEmbeddedFile(Response& response, std::string_view name, std::string_view failureText) {
    const auto* file = findEmbeddedFile(name);
    if (!file) {
        respondError(response, failureText, 500);
        return;
    }
    response.status = 200;
    response.setStaticBody(file->data);
    response.onWriteError = [name = std::string(name)](const std::string& error) {
        logLine("failed to write response for " + name + ": " + error);
    };
}

}  // namespace zv
