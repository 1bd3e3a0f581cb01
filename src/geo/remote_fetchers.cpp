/*
 * Fetches remote data on behalf of the page and answers with JSON holding either data or an error
 * text. Both handlers go through fetchForPage, which sets the deadline, size bound and
 * cancellation and accepts only status 200. They differ in what follows: the proxy passes the body
 * on as text, while the database handler has it decompressed and checked first.
 */
#include "geo/remote_fetchers.h"

#include "build_settings.h"
#include "common/http_client.h"
#include "common/json.h"
#include "geo/geo_requests.h"
#include "geo/geo_routes.h"
#include "server/reply.h"

namespace zv::geo {

namespace {

using nlohmann::ordered_json;

ordered_json fetchFailure(std::string error) {
    ordered_json reply;
    reply["success"] = false;
    reply["error"] = std::move(error);
    return reply;
}

// One GET for the page through the outside client, with the route's own deadline and
// cancelled with the browser's request: the 200 exchange, or the reply's error text.
Task<Result<HttpExchange>> fetchForPage(std::string url, std::chrono::seconds deadline,
                                        std::shared_ptr<CancelSignal> cancel) {
    if (auto parsed = parseHttpUrl(url); !parsed) co_return wrap("Ошибка создания запроса: ", parsed.error());
    auto options = outsideClientOptions(kRemoteBodyLimit);
    options.overallLimit = deadline;
    options.cancel = std::move(cancel);
    HttpRequest outgoing{.url = std::move(url)};
    auto exchange = co_await httpExchange(std::move(outgoing), std::move(options));
    if (!exchange) co_return wrap("Ошибка загрузки: ", exchange.error());
    if (exchange->response.status != 200) co_return fail("HTTP " + std::to_string(exchange->response.status));
    // bodyError may still be set here: a 200 whose body broke off is returned as a value, and the
    // caller has to look at it.
    co_return exchange;
}

}  // namespace

Task<void> fetchProxyHandler(Request& request, Response& response) {
    auto url = decodeFetchUrl(request);
    if (!url) {
        respondJSON(response, fetchFailure("Неверный формат данных"));
        co_return;
    }
    // Covers a null body and a missing or null url member too, which decodeFetchUrl returns as an
    // empty string.
    if (url->empty()) {
        respondJSON(response, fetchFailure("URL не указан"));
        co_return;
    }
    auto exchange = co_await fetchForPage(std::move(*url), kFetchProxyDeadline, request.clientGone);
    if (!exchange) {
        respondJSON(response, fetchFailure(exchange.error().message));
        co_return;
    }
    // Part of a list is not passed on as if it were the whole.
    if (exchange->bodyError) {
        respondJSON(response, fetchFailure("Ошибка чтения ответа"));
        co_return;
    }
    ordered_json reply;
    reply["success"] = true;
    reply["data"] = std::move(exchange->response.body);  // held once: moved, not copied
    respondJSON(response, reply);
}

Task<void> quarnetDBHandler(Request& request, Response& response) {
    std::string url(settings::kQuarnetDbUrl);
    auto exchange = co_await fetchForPage(std::move(url), kQuarnetDbDeadline, request.clientGone);
    if (!exchange) {
        respondJSON(response, fetchFailure(exchange.error().message));
        co_return;
    }
    // bodyError goes along instead of being answered here, since the decoder chooses its text by
    // how much arrived.
    auto database = decodeQuarnetDb(exchange->response.body, exchange->bodyError);
    // The decoded database holds its own strings, so the body can go before the reply is built.
    // Assigning a new string lets the old buffer go, which clear() need not do.
    exchange->response.body = std::string();  // the compressed copy is no longer needed
    if (!database) {
        respondJSON(response, fetchFailure(database.error().message));
        co_return;
    }
    ordered_json reply;
    reply["success"] = true;
    reply["data"] = std::move(*database);
    respondJSON(response, reply);
}

}  // namespace zv::geo
