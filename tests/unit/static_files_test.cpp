/*
 * Runs hand-built requests through the code that serves embedded files and inspects the responses:
 * a directory tree, single pages, and scripts that need a session. Bodies are compared either with
 * the plain contents of a file or with the bytes as they are embedded, which may be gzip. The
 * tests rely on real embedded files such as base.css, so renaming or moving one of those means
 * changing the paths here.
 */
#include "server/static_files.h"

#include "common/gzip.h"
#include "server/embedded.h"
#include "support/embedded_contents.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

namespace {

// Sends one request through serveEmbeddedTree with a fresh response, which is filled by the time
// runTask returns. Request paths lack the "public" prefix of the embedded names:
// "/assets/style/base.css" is served from "public/assets/style/base.css".
zv::Response get(std::string path, std::vector<zv::HeaderField> headers = {}, std::string method = "GET") {
    zv::Request request;
    request.method = std::move(method);
    request.path = std::move(path);
    request.headers = std::move(headers);
    zv::Response response;
    zv::testing::runTask(zv::serveEmbeddedTree(request, response));
    return response;
}

using zv::testing::embeddedContents;

// Gives the embedded bytes without inflating them, in contrast to embeddedContents. An unknown
// name yields an empty view.
std::string_view stored(std::string_view name) {
    auto* file = zv::findEmbeddedFile(name);
    return file ? file->data : std::string_view();
}

}  // namespace

TEST(StaticFiles, FilesListingsAndMissingPaths) {
    auto page = get("/assets/style/base.css");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Content-Type"), "text/css; charset=utf-8");
    EXPECT_EQ(page.bodyView(), embeddedContents("public/assets/style/base.css"));
    EXPECT_EQ(page.header("Accept-Ranges"), "bytes");
    // No validators are sent with an embedded file, which is also why the If-Range request further
    // down gets the whole file.
    EXPECT_FALSE(page.hasHeader("Last-Modified"));
    EXPECT_FALSE(page.hasHeader("ETag"));

    auto listing = get("/assets/");
    EXPECT_EQ(listing.status, 200);
    EXPECT_EQ(listing.header("Content-Type"), "text/html; charset=utf-8");
    for (auto entry : {"<a href=\"fonts/\">fonts/</a>", "<a href=\"sprite/\">sprite/</a>",
                       "<a href=\"style/\">style/</a>"})
        EXPECT_NE(listing.body.find(entry), std::string::npos) << entry;
    // Compares first occurrences, which is enough to show that the listing is ordered by name.
    EXPECT_LT(listing.body.find("fonts/"), listing.body.find("style/"));

    auto missing = get("/assets/nope.css");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "404 page not found\n");

    EXPECT_EQ(get("/style.css").status, 404);
}

// The Location values are relative, so the client resolves them against the requested path. From
// "/assets/style", "style/" leads to "/assets/style/"; from "/assets/style/base.css/",
// "../base.css" drops the wrong slash; and from "/assets/index.html", "./" leads to the directory
// itself.
TEST(StaticFiles, DirectoryAndFileSlashRedirects) {
    struct Case {
        std::string path, location;
    };
    const Case cases[] = {
        {"/assets/style", "style/"},
        {"/assets/style/base.css/", "../base.css"},
        {"/assets/index.html", "./"},
    };
    for (const auto& c : cases) {
        auto response = get(c.path);
        EXPECT_EQ(response.status, 301) << c.path;
        EXPECT_EQ(response.header("Location"), c.location) << c.path;
    }
}

TEST(StaticFiles, ByteRanges) {
    // This string owns the text that the view below refers to, so it has to live as long as the
    // view.
    const std::string wholeText = embeddedContents("public/assets/style/base.css");
    const std::string_view whole = wholeText;
    // The fixed offsets used below need a file long enough to contain them.
    ASSERT_GT(whole.size(), 20u);
    std::string size = std::to_string(whole.size());

    // Both ends of a byte range are inclusive, so 2-5 means four bytes, matching substr(2, 4).
    auto single = get("/assets/style/base.css", {{"Range", "bytes=2-5"}});
    EXPECT_EQ(single.status, 206);
    EXPECT_EQ(single.header("Content-Range"), "bytes 2-5/" + size);
    EXPECT_EQ(single.bodyView(), whole.substr(2, 4));

    auto suffix = get("/assets/style/base.css", {{"Range", "bytes=-3"}});
    EXPECT_EQ(suffix.bodyView(), whole.substr(whole.size() - 3));

    auto multi = get("/assets/style/base.css", {{"Range", "bytes=0-1,4-5"}});
    EXPECT_EQ(multi.status, 206);
    EXPECT_TRUE(multi.header("Content-Type").starts_with("multipart/byteranges; boundary="));
    EXPECT_NE(multi.body.find("Content-Range: bytes 4-5/" + size), std::string::npos);

    // The last valid offset is size - 1, so a range starting at size cannot be satisfied. The 416
    // reply then names only the total length.
    auto beyond = get("/assets/style/base.css", {{"Range", "bytes=" + size + "-"}});
    EXPECT_EQ(beyond.status, 416);
    EXPECT_EQ(beyond.header("Content-Range"), "bytes */" + size);

    auto conditional = get("/assets/style/base.css", {{"Range", "bytes=0-1"}, {"If-Range", "\"x\""}});
    EXPECT_EQ(conditional.status, 200) << "files carry no tag, so a conditional range never applies";
}

TEST(StaticFiles, ScriptsNeedASessionAndAreJavaScript) {
    zv::SessionStore store;
    zv::SessionManager sessions(store);
    auto handler = zv::createStaticHandler(sessions);
    // CreateSession needs a response to write to, but only the session's ID matters here; the
    // cookie is put on the requests by hand.
    zv::Response ignored;
    auto session = sessions.CreateSession(ignored);

    auto run = [&](std::string path, bool withSession) {
        zv::Request request;
        request.method = "GET";
        request.path = std::move(path);
        if (withSession) request.headers.push_back({"Cookie", "app_session=" + session->ID});
        zv::Response response;
        zv::testing::runTask(handler(request, response));
        return response;
    };
    auto anonymous = run("/js/donors", false);
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_EQ(anonymous.body, "Unauthorized\n");

    auto donors = run("/js/donors", true);
    EXPECT_EQ(donors.status, 200);
    EXPECT_EQ(donors.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(donors.hasHeader("Set-Cookie")) << "script requests extend the session without re-sending it";

    // An anonymous request for this path gets 404, not 401, so the demand for a session does not
    // extend to it.
    EXPECT_EQ(run("/style.css", false).status, 404);
}

TEST(StaticFiles, EmbeddedPageOr500) {
    const zv::Request request;
    zv::Response page;
    zv::serveEmbeddedFile(request, page, "public/index.html", "Index page not found");
    EXPECT_EQ(page.status, 200);
    EXPECT_FALSE(page.bodyView().empty());

    // The caller names a fixed page here, so its absence counts as a server error with the given
    // text and a line break, not as a 404.
    zv::Response missing;
    zv::serveEmbeddedFile(request, missing, "public/absent.html", "Index page not found");
    EXPECT_EQ(missing.status, 500);
    EXPECT_EQ(missing.body, "Index page not found\n");
}

TEST(StaticFiles, CompressedFilesByWhatTheClientAccepts) {
    const std::string css = "/assets/style/base.css", name = "public/assets/style/base.css";
    const std::string identity = embeddedContents(name);
    // Guards the premise of this test: were the file embedded uncompressed, the gzip expectations
    // below would have nothing to show.
    ASSERT_TRUE(zv::findEmbeddedFile(name)->gzipped);

    for (std::string method : {"GET", "HEAD"}) {
        // The coding name matches in any case, and a weight above zero is enough to accept it.
        // HEAD is expected to yield the same headers and the same body at this level.
        auto gzip = get(css, {{"Accept-Encoding", "deflate, GZIP;q=0.5"}}, method);
        EXPECT_EQ(gzip.status, 200) << method;
        EXPECT_EQ(gzip.header("Content-Encoding"), "gzip") << method;
        EXPECT_EQ(gzip.header("Vary"), "Accept-Encoding") << method;
        EXPECT_EQ(gzip.header("Content-Type"), "text/css; charset=utf-8") << method;
        EXPECT_EQ(gzip.bodyView(), stored(name)) << method;
        auto inflated = zv::gunzip(gzip.bodyView(), 1 << 20);
        ASSERT_TRUE(inflated) << inflated.error().message;
        EXPECT_EQ(*inflated, identity);
    }
    // The same file for clients that refuse gzip or do not name it; split fields read as one list.
    for (const auto& headers : std::vector<std::vector<zv::HeaderField>>{
             {}, {{"Accept-Encoding", "gzip;q=0"}}, {{"Accept-Encoding", "br"}, {"Accept-Encoding", "gzip;q=0"}}}) {
        // Vary is expected on the plain variant too, because a shared cache must not hand it to
        // clients whose Accept-Encoding differs.
        auto plain = get(css, headers);
        EXPECT_EQ(plain.status, 200);
        EXPECT_FALSE(plain.hasHeader("Content-Encoding"));
        EXPECT_EQ(plain.header("Vary"), "Accept-Encoding");
        EXPECT_EQ(plain.header("Content-Type"), "text/css; charset=utf-8");
        EXPECT_EQ(plain.bodyView(), identity);
    }
    // The mirror image of the split list above: gzip accepted in the second field counts although
    // the first does not mention it.
    EXPECT_EQ(get(css, {{"Accept-Encoding", "br"}, {"Accept-Encoding", "gzip"}}).header("Content-Encoding"), "gzip");

    // Ranges are of the file itself, never of the compressed bytes.
    auto range = get(css, {{"Accept-Encoding", "gzip"}, {"Range", "bytes=3-9"}});
    EXPECT_EQ(range.status, 206);
    EXPECT_FALSE(range.hasHeader("Content-Encoding"));
    // Offsets 3 to 9 cover seven bytes of the inflated text, and the total in Content-Range is
    // likewise the inflated size. The handler therefore has to inflate the file first, even for a
    // client that accepts gzip.
    EXPECT_EQ(range.bodyView(), identity.substr(3, 7));
    EXPECT_EQ(range.header("Content-Range"), "bytes 3-9/" + std::to_string(identity.size()));

    // A format compressed already is stored and sent as it is, with nothing to vary.
    auto image = get("/assets/zv.png", {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(image.status, 200);
    EXPECT_FALSE(image.hasHeader("Content-Encoding"));
    EXPECT_FALSE(image.hasHeader("Vary"));
    EXPECT_EQ(image.bodyView(), stored("public/assets/zv.png"));
}

// Pages served by name choose between the two variants just as the tree does, with Vary on both
// and the type of the page itself.
TEST(StaticFiles, CompressedPages) {
    const std::string identity = embeddedContents("public/index.html");
    zv::Request request;
    request.method = "GET";
    request.headers = {{"Accept-Encoding", "gzip"}};
    zv::Response gzip;
    zv::serveEmbeddedFile(request, gzip, "public/index.html", "Index page not found");
    EXPECT_EQ(gzip.status, 200);
    EXPECT_EQ(gzip.header("Content-Encoding"), "gzip");
    EXPECT_EQ(gzip.header("Vary"), "Accept-Encoding");
    EXPECT_EQ(gzip.header("Content-Type"), "text/html; charset=utf-8") << "never sniffed from compressed bytes";
    auto inflated = zv::gunzip(gzip.bodyView(), 1 << 20);
    ASSERT_TRUE(inflated) << inflated.error().message;
    EXPECT_EQ(*inflated, identity);

    // Reuses the request with its header list replaced, so that only the accepted coding differs;
    // the response is a new one, free of the earlier headers.
    request.headers = {{"Accept-Encoding", "identity"}};
    zv::Response plain;
    zv::serveEmbeddedFile(request, plain, "public/index.html", "Index page not found");
    EXPECT_EQ(plain.status, 200);
    EXPECT_FALSE(plain.hasHeader("Content-Encoding"));
    EXPECT_EQ(plain.header("Vary"), "Accept-Encoding");
    EXPECT_EQ(plain.bodyView(), identity);
}
