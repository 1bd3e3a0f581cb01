/*
 * Finds the router's web address and checks a login and password against it. initializeKeeneticURL
 * picks the port, first from the running configuration read over the RCI and then from the
 * settings, and builds the base URL. authenticateWithKeenetic takes that URL through two requests
 * to /auth: the first collects the realm, challenge and session cookie, the second posts the
 * hashed password with the same cookie. The two must stay in this order, since the hash depends on
 * the challenge. No state is kept between calls.
 */
#include "router/keenetic_auth.h"

#include "common/asio.h"
#include "common/http_client.h"
#include "common/json.h"
#include "common/random.h"
#include "common/text.h"

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace zv::router {

namespace {

constexpr std::size_t kRunningConfigLimit = 512 * 1024;
constexpr std::size_t kLoginReplyLimit = 4096;
constexpr std::string_view kPortPrefix = "ip http port ";

// Anything outside 1..65535 would only produce a base URL nobody can connect to.
bool isPort(std::int64_t value) { return value > 0 && value <= 65535; }

std::string hexDigest(const EVP_MD* type, std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // A digest that OpenSSL cannot compute comes back as an empty string, not as an error.
    if (EVP_Digest(data.data(), data.size(), digest, &size, type, nullptr) != 1) return {};
    return toHex(std::string_view(reinterpret_cast<const char*>(digest), size));
}

bool isTokenChar(unsigned char c) {
    // Control characters, space, DEL and non-ASCII bytes are refused here; the separators that
    // HTTP bars from tokens are refused below.
    if (c <= 0x20 || c >= 0x7f) return false;
    return std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) == std::string_view::npos;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> firstCookie(const std::vector<std::string>& setCookies) {
    for (const auto& line : setCookies) {
        std::string_view pair = trimSpace(line);
        // Without a semicolon find gives npos, and substr then keeps the whole line.
        pair = trimSpace(pair.substr(0, pair.find(';')));
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view name = trimSpace(pair.substr(0, equals));
        std::string_view value = pair.substr(equals + 1);
        // A malformed cookie is skipped rather than ending the search, so a later Set-Cookie value
        // can still be used.
        if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return isTokenChar(c); })) continue;
        // The size test keeps a value that is a single quote character from being treated as a
        // quoted pair. For sid="ab c"; Path=/ the result is sid and ab c; the inner space passes
        // the check below.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        const bool valueOk = std::all_of(value.begin(), value.end(), [](char ch) {
            const auto c = static_cast<unsigned char>(ch);
            return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\';
        });
        if (!valueOk) continue;
        return std::make_pair(std::string(name), std::string(value));
    }
    return std::nullopt;
}

Result<int> parseRunningConfigPort(std::string_view body) {
    const auto decoded = parseJson(body);
    if (!decoded) return wrap("failed to parse RCI JSON: ", decoded.error());
    // A null reply, like an object without message, means no configuration lines and ends in port
    // 0, while any other type is an error.
    if (!decoded->is_object() && !decoded->is_null()) return fail("failed to parse RCI JSON: the reply is not a JSON object");
    const nlohmann::json* lines = nullptr;
    if (decoded->is_object()) {
        if (const auto message = decoded->find("message"); message != decoded->end() && !message->is_null()) {
            lines = &*message;
        }
    }
    if (lines && !lines->is_array()) return fail("failed to parse RCI JSON: message is not a list of lines");
    if (!lines) return 0;
    // The whole list is checked before any line is used, so a non-string entry fails the call even
    // when it follows a valid port line.
    for (const auto& raw : *lines) {
        if (!raw.is_string()) return fail("failed to parse RCI JSON: message is not a list of lines");
    }
    for (const auto& raw : *lines) {
        const std::string_view line = trimSpace(raw.get_ref<const std::string&>());
        // The prefix ends in a space but the line is already trimmed, so a line with no value
        // after "port" does not match. From "ip http port 8080" the rest is 8080.
        if (line.size() <= kPortPrefix.size() || !line.starts_with(kPortPrefix)) continue;
        const auto port = parseDecimalInt(trimSpace(line.substr(kPortPrefix.size())));
        // An unreadable or out-of-range number does not stop the search; a later line may still
        // give the port.
        if (port && isPort(*port)) return static_cast<int>(*port);
    }
    return 0;
}

Task<Result<int>> getKeeneticHTTPPort() {
    co_return co_await getKeeneticHTTPPort(std::string(kRciBaseUrl) + std::string(kRunningConfigPath));
}

Task<Result<int>> getKeeneticHTTPPort(std::string runningConfigUrl) {
    const auto reply = co_await fetchRciAt(std::move(runningConfigUrl), kRunningConfigLimit);
    if (!reply) co_return std::unexpected(reply.error());
    co_return parseRunningConfigPort(*reply);
}

std::string keeneticBaseUrl(std::string_view address, int port) {
    if (address.empty()) return "http://localhost";
    std::string url = "http://" + std::string(address);
    if (port != 80) url += ":" + std::to_string(port);
    return url;
}

Task<std::string> initializeKeeneticURL(std::string bridgeAddress, std::vector<std::int64_t> settingsPorts) {
    // Without an address the port would not be used, so the RCI is not asked.
    if (bridgeAddress.empty()) co_return keeneticBaseUrl("", 80);
    int port = 0;
    // A failed read and a configuration without a port line are treated alike: port stays 0 and
    // the settings are tried.
    if (const auto found = co_await getKeeneticHTTPPort(); found && *found > 0) port = *found;
    for (const std::int64_t candidate : settingsPorts) {
        // The port == 0 test makes the first valid candidate win: with 0, 70000, 8080, 8443 the
        // result is 8080.
        if (port == 0 && isPort(candidate)) port = static_cast<int>(candidate);
    }
    co_return keeneticBaseUrl(bridgeAddress, port == 0 ? 80 : port);
}

Task<Result<KeeneticChallenge>> getKeeneticChallenge(std::string baseUrl) {
    auto options = routerClientOptions(0);
    // Only the status and headers matter here, so the body is not read.
    options.readBody = false;
    HttpRequest request;  // not a temporary inside the co_await (GCC 12)
    request.url = baseUrl + "/auth";
    const auto reply = co_await httpRequest(std::move(request), options);
    if (!reply) co_return wrap("failed to get challenge: ", reply.error());
    // The challenge comes with a 401, so even a 200 counts as a failure.
    if (reply->status != 401) co_return fail("unexpected status code: " + std::to_string(reply->status));

    KeeneticChallenge result;
    result.realm = std::string(trimSpace(reply->header("X-NDM-Realm")));
    result.challenge = std::string(trimSpace(reply->header("X-NDM-Challenge")));
    if (result.realm.empty() || result.challenge.empty()) co_return fail("missing realm or challenge in response");

    auto cookie = firstCookie(reply->headerValues("Set-Cookie"));
    if (!cookie) co_return fail("no session cookie received from router");
    result.cookieName = std::move(cookie->first);
    result.cookieValue = std::move(cookie->second);
    co_return result;
}

std::string calculateKeeneticPassword(std::string_view login, std::string_view realm, std::string_view password,
                                      std::string_view challenge) {
    std::string credentials;
    credentials.append(login).append(":").append(realm).append(":").append(password);
    // The digest is appended to the challenge as 32 hex characters, not as 16 raw bytes; the
    // router computes the same text, so changing the form or letter case breaks every login.
    const std::string md5 = hexDigest(EVP_md5(), credentials);
    return hexDigest(EVP_sha256(), std::string(challenge) + md5);
}

Task<Result<void>> authenticateWithKeenetic(std::string baseUrl, std::string login, std::string password) {
    const auto challenge = co_await getKeeneticChallenge(baseUrl);
    if (!challenge) co_return wrap("failed to get challenge: ", challenge.error());

    nlohmann::ordered_json loginRequest;
    loginRequest["login"] = login;
    loginRequest["password"] =
        calculateKeeneticPassword(login, challenge->realm, password, challenge->challenge);

    HttpRequest request;
    request.method = "POST";
    request.url = baseUrl + "/auth";
    // Checked before sending, so a malformed URL gets its own error text instead of being reported
    // as a failed login request.
    if (const auto url = parseHttpUrl(request.url); !url) co_return wrap("failed to create request: ", url.error());
    // The cookie ties this request to the session in which the challenge was issued.
    request.headers = {{"Content-Type", "application/json"},
                       {"Cookie", challenge->cookieName + "=" + challenge->cookieValue}};
    request.body = compactJson(loginRequest);

    const auto reply = co_await httpExchange(std::move(request), routerClientOptions(kLoginReplyLimit));
    if (!reply) co_return wrap("failed to send login request: ", reply.error());
    if (reply->response.status == 200) co_return Result<void>{};
    // The router's reply becomes part of the error text; kLoginReplyLimit is passed to the client
    // as the limit for that body.
    co_return fail("authentication failed: status " + std::to_string(reply->response.status) +
                   ", body: " + reply->response.body);
}

}  // namespace zv::router
