/*
 * Answers requests from files built into the program, either by URL path below one root or by a
 * name the caller gives. The tree handler settles redirects, indexes and listings, then a shared
 * step picks the stored gzip bytes or inflates them, and ranges are cut from the plain bytes. A
 * Content-Type already on the response is kept, so callers set it first. Stored bytes are lent to
 * the response, while inflated ones are moved or copied into it because they end with the call.
 */
#include "server/static_files.h"

#include "common/log.h"
#include "common/random.h"
#include "server/content_coding.h"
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
constexpr std::string_view kReadFailure = "500 Internal Server Error";

void localRedirect(const Request& request, Response& response, std::string location) {
    // The location is relative and keeps the query: "/assets/a?x=1" is sent to "a/?x=1".
    if (!request.rawQuery.empty()) location += "?" + request.rawQuery;
    response.status = 301;
    response.setHeader("Location", std::move(location));
}

// Trailing slashes do not count: "/js/app.js/" gives "app.js". For "/" the result is empty.
std::string_view baseName(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Immediate children of a directory inside the tree; empty when it is no directory.
std::map<std::string, bool> directoryEntries(std::string_view directory) {
    // Maps each name to whether it is a directory. The map sorts the names and keeps one entry for
    // a directory however many files lie below it.
    std::map<std::string, bool> entries;
    std::string prefix(directory);
    prefix += '/';
    for (const auto& file : embeddedFiles()) {
        // The prefix ends in a slash, so "public/js" does not take in "public/json/a". Under
        // "public", the file "public/js/app.js" leaves "js/app.js" and so yields the directory
        // "js".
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

// The reply's body is `part` of the file's bytes: kept where it lives for the program's
// run, or copied (taken whole) out of `inflated`, which lasts only for this call.
void setBody(Response& response, std::string_view part, std::string* inflated) {
    // When `inflated` is given, `part` points into it, so equal sizes mean the whole file and the
    // string can be moved instead of copied.
    if (!inflated)
        response.setStaticBody(part);
    else if (part.size() == inflated->size())
        response.body = std::move(*inflated);
    else
        response.body.assign(part);
}

void serveContent(const Request& request, Response& response, std::string_view name, std::string_view data,
                  std::string* inflated) {
    if (!response.hasHeader("Content-Type")) {
        auto type = mimeTypeByExtension(name);
        // Only an unknown extension leads to a look at the first 512 bytes, which must be the
        // plain ones, not gzip.
        if (type.empty()) type = detectContentType(data.substr(0, 512));
        response.setHeader("Content-Type", std::string(type));
    }
    const auto size = static_cast<std::uint64_t>(data.size());
    response.setHeader("Accept-Ranges", "bytes");

    // Without dates or tags on the files, a conditional range can never match.
    auto range = request.header("If-Range").empty() ? parseRangeHeader(request.header("Range"), size)
                                                     : RangeParse{RangeStatus::none, {}};
    if (range.status == RangeStatus::unsatisfiable || range.status == RangeStatus::invalid) {
        if (range.status == RangeStatus::unsatisfiable)
            response.setHeader("Content-Range", "bytes */" + std::to_string(size));
        respondError(response,
                     range.status == RangeStatus::unsatisfiable ? "invalid range: failed to overlap" : "invalid range",
                     416);
        return;
    }
    // Ranges that add up to more than the file are dropped and the whole file sent: two of 80
    // bytes on a 100-byte file make 160. Overlapping ranges thus cannot swell the reply.
    std::uint64_t requested = 0;
    for (const auto& part : range.ranges) requested += part.length;
    if (range.status != RangeStatus::ok || range.ranges.empty() || requested > size) {
        response.status = 200;
        setBody(response, data, inflated);
        return;
    }
    response.status = 206;
    if (range.ranges.size() == 1) {
        const auto& part = range.ranges.front();
        response.setHeader("Content-Range", contentRangeValue(part, size));
        setBody(response, data.substr(part.start, part.length), inflated);
        return;
    }
    // Each part names the file's own type, so it is copied before the multipart type replaces the
    // header.
    std::string type(response.header("Content-Type"));
    std::string boundary = randomBoundary();
    std::string body;
    for (const auto& part : range.ranges) {
        // The line break before a boundary ends the previous part, so the first boundary has none.
        body += (body.empty() ? "--" : "\r\n--") + boundary + "\r\n";
        body += "Content-Range: " + contentRangeValue(part, size) + "\r\n";
        body += "Content-Type: " + type + "\r\n\r\n";
        body.append(data.substr(part.start, part.length));
    }
    body += "\r\n--" + boundary + "--\r\n";
    response.setHeader("Content-Type", "multipart/byteranges; boundary=" + boundary);
    response.body = std::move(body);
}

// A stored gzip member goes out as it is when the client takes gzip, the type is known
// without looking at the bytes, and no range is asked for (ranges are of the file itself).
bool sendsStoredGzip(const Request& request, const Response& response, std::string_view name) {
    return request.header("Range").empty() && acceptsGzip(request) &&
           (response.hasHeader("Content-Type") || !mimeTypeByExtension(name).empty());
}

// Whether a Range header is honoured or the whole file is sent with 200 regardless.
enum class Ranges { served, ignored };

// One embedded file, gzip'd or not; false (and a logged reason) when its stored bytes
// cannot be read back, which leaves the reply to the caller.
bool serveFile(const Request& request, Response& response, std::string_view name, const EmbeddedFile& file,
               Ranges ranges) {
    // A compressed file asked for by range is inflated even if the client takes gzip, since
    // offsets count plain bytes.
    const bool sendGzip = file.gzipped && sendsStoredGzip(request, response, name);
    Result<std::string> identity;
    if (file.gzipped && !sendGzip) {
        identity = inflateEmbeddedFile(file);
        if (!identity) {
            // Our own bytes, checked by the tests: a broken build, so one line is enough.
            static bool logged = false;
            if (!logged) logLine("failed to inflate " + std::string(file.path) + ": " + identity.error().message);
            logged = true;
            return false;
        }
    }
    // Caches must keep the two forms of a compressed file apart.
    if (file.gzipped) response.setHeader("Vary", "Accept-Encoding");
    if (sendGzip) {
        if (!response.hasHeader("Content-Type"))
            response.setHeader("Content-Type", std::string(mimeTypeByExtension(name)));
        response.setHeader("Content-Encoding", "gzip");
        response.status = 200;
        response.setStaticBody(file.data);
        return true;
    }
    const std::string_view bytes = file.gzipped ? std::string_view(*identity) : file.data;
    // Null tells setBody that the bytes last for the program's run; otherwise they sit in
    // `identity`, which ends with this function.
    std::string* inflated = file.gzipped ? &*identity : nullptr;
    if (ranges == Ranges::served) {
        serveContent(request, response, name, bytes, inflated);
    } else {
        // No type is guessed on this path, so Content-Type stays as the caller left it.
        response.status = 200;
        setBody(response, bytes, inflated);
    }
    return true;
}

}  // namespace

Task<void> serveEmbeddedTree(Request& request, Response& response) {
    const std::string& url = request.path;
    // The index is served under its directory's URL: "/assets/index.html" goes to "/assets/".
    if (url.ends_with("/index.html")) {
        localRedirect(request, response, "./");
        co_return;
    }
    std::string name = cleanPath(url);
    // Stored paths have no trailing slash: "/js/" becomes "public/js", and "/" becomes "public".
    if (name.size() > 1 && name.ends_with('/')) name.pop_back();
    std::string inTree = name == "/" ? std::string(kRoot) : std::string(kRoot) + name;

    if (const auto* file = findEmbeddedFile(inTree)) {
        if (url.ends_with('/')) {
            // A file is no directory: "/assets/a.css/" goes to "../a.css", which resolves to
            // "/assets/a.css".
            localRedirect(request, response, "../" + std::string(baseName(url)));
            co_return;
        }
        if (!serveFile(request, response, name, *file, Ranges::served)) respondError(response, kReadFailure, 500);
        co_return;
    }
    auto entries = directoryEntries(inTree);
    // Directories exist only through the files below them, so no entries means there is nothing at
    // this path.
    if (entries.empty()) {
        respondError(response, "404 page not found", 404);
        co_return;
    }
    // Without the slash, relative links in the index or listing would resolve against the parent
    // directory.
    if (!url.ends_with('/')) {
        localRedirect(request, response, std::string(baseName(url)) + "/");
        co_return;
    }
    if (const auto* index = findEmbeddedFile(inTree + "/index.html")) {
        if (!serveFile(request, response, "index.html", *index, Ranges::served))
            respondError(response, kReadFailure, 500);
        co_return;
    }
    std::vector<std::pair<std::string, bool>> listing(entries.begin(), entries.end());
    response.setHeader("Content-Type", "text/html; charset=utf-8");
    response.status = 200;
    response.body = directoryListingHtml(listing);
}

Handler createStaticHandler(SessionManager& sessions) {
    // The coroutine reads `sessions` through the closure, so the stored handler must still exist
    // when the body runs.
    return [&sessions](Request& request, Response& response) -> Task<void> {
        // Only "/js/" needs a session; "/style.css" shares the handler but is open to anyone.
        if (request.path.starts_with("/js/") && !sessions.IsAuthenticated(request)) {
            respondError(response, "Unauthorized", 401);
            co_return;
        }
        // Set ahead of serving, so it takes the place of the type guessed from the extension.
        if (request.path.ends_with(".js")) response.setHeader("Content-Type", "application/javascript");
        co_await serveEmbeddedTree(request, response);
    };
}

void setupStaticRoutes(RouteTable& routes, SessionManager& sessions) {
    // An empty tree stops the program at startup rather than leaving every page to fail later.
    if (directoryEntries(kRoot).empty()) {
        logLine("failed to open the embedded page tree");
        std::exit(1);
    }
    auto staticHandler = createStaticHandler(sessions);
    routes.handle("/style.css", staticHandler);
    routes.handle("/js/", staticHandler);
    routes.handle("/assets/", serveEmbeddedTree);
}

void serveEmbeddedFile(const Request& request, Response& response, std::string_view name,
                       std::string_view failureText) {
    // The name is looked up as given, without the root put in front.
    const auto* file = findEmbeddedFile(name);
    if (!file || !serveFile(request, response, name, *file, Ranges::ignored)) {
        respondError(response, failureText, 500);
        return;
    }
    // The callback keeps its own copy of the name, since the view may be gone by the time it runs.
    response.onWriteError = [name = std::string(name)](const std::string& error) {
        logLine("failed to write response for " + name + ": " + error);
    };
}

}  // namespace zv
