#include "proxy/subscriptions.h"

#include "common/http_client.h"
#include "common/text.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <memory>

namespace zv::proxy {
namespace {

struct Body {
    std::string bytes;
    bool started = false;  // a 200 header arrived and its body is being read
    bool tooLarge = false;
};

}  // namespace

Task<Result<std::vector<std::string>>> fetchSubscriptionLinks(std::string address) {
    if (auto url = parseHttpUrl(address); !url) co_return wrap("failed to create request: ", url.error());

    auto body = std::make_shared<Body>();
    HttpBodySink sink;
    sink.onHeader = [body](const HttpResponse& head) -> Result<bool> {
        if (head.status != 200) return false;  // its body is of no interest
        const auto announced = parseDecimalInt(head.header("Content-Length"));
        if (announced && *announced > static_cast<std::int64_t>(kSubscriptionBodyLimit)) {
            body->tooLarge = true;
            return fail("response too large");
        }
        if (announced && *announced > 0) body->bytes.reserve(static_cast<std::size_t>(*announced));
        body->started = true;
        return true;
    };
    sink.onData = [body](std::string_view piece) -> Result<void> {
        if (piece.size() > kSubscriptionBodyLimit - body->bytes.size()) {
            body->tooLarge = true;
            return fail("response too large");
        }
        body->bytes.append(piece);
        return {};
    };
    HttpRequest request{.url = std::move(address)};
    // One byte over the limit is read, to tell a body of exactly the limit from a longer one.
    auto options = outsideClientOptions(kSubscriptionBodyLimit + 1);
    auto response = co_await httpDownload(std::move(request), std::move(options), std::move(sink));
    if (!response) {
        if (body->tooLarge) co_return fail("response too large");
        // A body cut short by a read error is used as far as it came.
        if (!body->started) co_return wrap("failed to fetch: ", response.error());
    } else if (response->status != 200) {
        co_return fail("HTTP " + std::to_string(response->status));
    }

    std::string text = normalizeSubscriptionBody(body->bytes);
    body->bytes = std::string();
    auto links = extractLinks(text);
    text = std::string();
#if defined(__GLIBC__)
    ::malloc_trim(0);  // a 10 MiB body leaves the heap grown otherwise
#endif
    co_return links;
}

}  // namespace zv::proxy
