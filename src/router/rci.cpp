/*
 * Carries the panel's calls to the router's RCI over two paths. Commands, the configuration save,
 * the session check and the interface listing run curl through runCurl, with shared options placed
 * in front of each call's own arguments. fetchRci and fetchRciAt use the HTTP client instead and
 * take a body limit from the caller. Failures come back as values, in a CommandResult or a Result,
 * mostly with a prefix naming the step that failed.
 */
#include "router/rci.h"

#include "common/asio.h"
#include "common/http_client.h"
#include "common/json.h"

#include <nlohmann/json.hpp>

namespace zv::router {

namespace {

Task<CommandResult> runCurl(std::vector<std::string> args) {
    co_return co_await executeCommand("curl", std::move(args), kRciCallLimit);
}

Task<CommandResult> postToRci(std::string body) { co_return co_await runCurl(rciPostArguments(std::move(body))); }

std::vector<std::string> withOptions(std::initializer_list<std::string> rest) {
    auto args = rciCurlOptions();
    args.insert(args.end(), rest);
    return args;
}

}  // namespace

std::string rciCommandBody(const std::string& command) {
    nlohmann::ordered_json body;
    body["parse"] = command;
    return compactJson(body);
}

std::string rciCommandsBody(const std::vector<std::string>& commands) {
    // Handled apart because an empty JSON array would be written as [] and not null.
    if (commands.empty()) return "null";
    auto body = nlohmann::ordered_json::array();
    // The double braces matter: they make an object with the key parse, where single braces would
    // make a two-element array.
    for (const auto& command : commands) body.push_back({{"parse", command}});
    return compactJson(body);
}

std::string rciSaveBody() { return R"({"system":{"configuration":{"save":true}}})"; }

std::vector<std::string> rciCurlOptions() {
    // With -f curl turns HTTP statuses of 400 and above into a failure, which is how a refused
    // request reaches result.error; -sS drops the progress meter but keeps error messages.
    return {"-kfsS", "--connect-timeout", std::to_string(kRciConnectTimeoutSeconds), "--max-time",
            std::to_string(kRciMaxTimeSeconds)};
}

std::vector<std::string> rciPostArguments(std::string body) {
    // curl reads a file when the --data text starts with @; the bodies built in this file start
    // with a brace, a bracket or null.
    return withOptions({"-X", "POST", "-H", "Content-Type: application/json", "--data", std::move(body),
                        std::string(kRciBaseUrl)});
}

Task<CommandResult> executeRCICommand(std::string command) {
    co_return co_await postToRci(rciCommandBody(command));
}

Task<Result<void>> executeRCICommands(std::vector<std::string> commands) {
    const auto result = co_await postToRci(rciCommandsBody(commands));
    // Success rests on this error alone; the router's replies to the single commands are not
    // examined.
    if (result.error) {
        co_return fail("failed to execute RCI commands: " + result.error->message + " (output: " + result.output + ")");
    }
    co_return Result<void>{};
}

Task<Result<void>> saveRCIConfiguration() {
    const auto result = co_await postToRci(rciSaveBody());
    if (result.error) {
        co_return fail("failed to save configuration: " + result.error->message + " (output: " + result.output + ")");
    }
    co_return Result<void>{};
}

Task<Result<void>> checkRCISession() {
    // Arguments built outside the co_await: GCC 12 mishandles braced lists of literals there.
    auto args = withOptions({"-X", "GET", std::string(kRciBaseUrl) + "show/system/"});
    const auto result = co_await runCurl(std::move(args));
    if (result.error) co_return wrap("RCI session check failed: ", *result.error);
    const auto reply = parseJson(result.output);
    if (!reply) co_return wrap("invalid RCI response: ", reply.error());
    // null or any other value is no answer of a working RCI
    if (!reply->is_object()) co_return fail("invalid RCI response: the reply is not a JSON object");
    co_return Result<void>{};
}

Task<Result<std::string>> readRci(std::string path) {
    auto args = withOptions({std::string(kRciBaseUrl) + path});
    auto result = co_await runCurl(std::move(args));
    // The error passes on without a prefix, so callers can add their own.
    if (result.error) co_return std::unexpected(std::move(*result.error));
    co_return std::move(result.output);
}

Task<Result<nlohmann::json>> readRouterInterfaces() {
    auto output = co_await readRci("show/interface/");
    if (!output) co_return std::unexpected(output.error());
    auto listing = parseJson(*output);
    if (!listing) co_return wrap("invalid interface listing: ", listing.error());
    // The message names the JSON type received, for example "array" or "null".
    if (!listing->is_object()) co_return fail(std::string("invalid interface listing: ") + listing->type_name());
    co_return std::move(*listing);
}

Task<Result<std::string>> fetchRci(std::string path, std::size_t bodyLimit) {
    co_return co_await fetchRciAt(std::string(kRciBaseUrl) + path, bodyLimit);
}

Task<Result<std::string>> fetchRciAt(std::string url, std::size_t bodyLimit) {
    HttpRequest request;  // not a temporary inside the co_await (GCC 12)
    request.url = std::move(url);
    auto exchange = co_await httpExchange(std::move(request), routerClientOptions(bodyLimit));
    if (!exchange) co_return wrap("RCI request failed: ", exchange.error());
    // Status comes before the body error, so a non-200 reply is reported by its status even if
    // reading its body also failed.
    if (exchange->response.status != 200) {
        co_return fail("RCI returned status " + std::to_string(exchange->response.status));
    }
    if (exchange->bodyError) co_return wrap("failed to read RCI response: ", *exchange->bodyError);
    co_return std::move(exchange->response.body);
}

}  // namespace zv::router
