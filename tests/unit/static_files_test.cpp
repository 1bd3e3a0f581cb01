#include "server/static_files.h"

#include "server/embedded.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

namespace {

zv::Response get(std::string path, std::vector<zv::HeaderField> headers = {}, std::string method = "GET") {
    zv::Request request;
    request.method = std::move(method);
    request.path = std::move(path);
    request.headers = std::move(headers);
    zv::Response response;
    zv::testing::runTask(zv::serveEmbeddedTree(request, response));
    return response;
}

std::string_view embedded(std::string_view name) {
    auto* file = zv::findEmbeddedFile(name);
    return file ? file->data : std::string_view();
}

}  // namespace

TEST(StaticFiles, FilesListingsAndMissingPaths) {
    auto page = get("/assets/style/base.css");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Content-Type"), "text/css; charset=utf-8");
    EXPECT_EQ(page.bodyView(), embedded("public/assets/style/base.css"));
    EXPECT_EQ(page.header("Accept-Ranges"), "bytes");
    EXPECT_FALSE(page.hasHeader("Last-Modified"));
    EXPECT_FALSE(page.hasHeader("ETag"));

    auto listing = get("/assets/");
    EXPECT_EQ(listing.status, 200);
    EXPECT_EQ(listing.header("Content-Type"), "text/html; charset=utf-8");
    for (auto entry : {"<a href=\"fonts/\">fonts/</a>", "<a href=\"sprite/\">sprite/</a>",
                       "<a href=\"style/\">style/</a>"})
        EXPECT_NE(listing.body.find(entry), std::string::npos) << entry;
    EXPECT_LT(listing.body.find("fonts/"), listing.body.find("style/"));

    auto missing = get("/assets/nope.css");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "404 page not found\n");

    EXPECT_EQ(get("/style.css").status, 404);
}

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
    auto whole = embedded("public/assets/style/base.css");
    ASSERT_GT(whole.size(), 20u);
    std::string size = std::to_string(whole.size());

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

    EXPECT_EQ(run("/style.css", false).status, 404);
}

TEST(StaticFiles, EmbeddedPageOr500) {
    zv::Response page;
    zv::serveEmbeddedFile(page, "public/index.html", "Index page not found");
    EXPECT_EQ(page.status, 200);
    EXPECT_FALSE(page.bodyView().empty());

    zv::Response missing;
    zv::serveEmbeddedFile(missing, "public/absent.html", "Index page not found");
    EXPECT_EQ(missing.status, 500);
    EXPECT_EQ(missing.body, "Index page not found\n");
}
