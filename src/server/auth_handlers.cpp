/*
 * Serves the main page, login, logout and the ping reply. A login passes through form parsing, the
 * empty-field check, the throttle and the credential check in that order, and a session is created
 * only after all four let it through. Login results go out as JSON objects built by respondLogin,
 * so the page reads refusals and success in the same way.
 */
#include "server/auth_handlers.h"

#include "common/log.h"
#include "common/text.h"
#include "server/forms.h"
#include "server/reply.h"
#include "server/static_files.h"

#include <chrono>
#include <string>

namespace zv {

namespace {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Body fields first, then query fields, so a body field wins for the same name.
Result<FormFields> parseLoginForm(const Request& request) {
    FormFields fields;
    // With another method or media type the body is ignored and the query alone supplies the
    // fields.
    if (request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
        auto type = request.header("Content-Type");
        // Parameters are cut off before comparing, so "Application/X-WWW-Form-Urlencoded;
        // charset=utf-8" still matches. Without a ';' find gives npos and substr keeps the whole
        // value.
        auto mediaType = toLowerAscii(trimSpace(type.substr(0, type.find(';'))));
        if (mediaType == "application/x-www-form-urlencoded") {
            // The server did not read such a body. Parsing it would look like a form with no
            // fields instead of a refused one.
            if (request.bodyTooLarge) return fail("http: POST too large");
            auto body = parseUrlEncoded(request.body);
            if (!body) return std::unexpected(body.error());
            fields = std::move(*body);
        }
    }
    auto query = parseUrlEncoded(request.rawQuery);
    // A malformed query fails the whole form, even when the body parsed well.
    if (!query) return std::unexpected(query.error());
    fields.insert(fields.end(), query->begin(), query->end());
    return fields;
}

constexpr std::string_view kWrongCredentials = "Неверный логин или пароль";

// A held-back client gets the ordinary failure text and how long to wait.
std::string blockedText(std::chrono::seconds wait) {
    // Rounded up, so the client is not told to return too early: 61 seconds give 2 minutes, 60
    // give 1.
    const auto minutes = std::chrono::ceil<std::chrono::minutes>(wait).count();
    return std::string(kWrongCredentials) + ". Слишком много неудачных попыток, повторите через " +
           std::to_string(minutes) + " мин.";
}

void respondLogin(Response& response, bool success, std::string_view error) {
    nlohmann::ordered_json reply = nlohmann::ordered_json::object();
    // Failure is shown by the missing `success` key, not by a false value.
    if (success) reply["success"] = true;
    if (!error.empty()) reply["error"] = error;
    respondJSON(response, reply);
}

}  // namespace

Task<void> indexHandler(Request& request, Response& response) {
    serveEmbeddedFile(request, response, "public/index.html", "Index page not found");
    co_return;
}

Task<void> loginHandler(Request& request, Response& response, SessionManager& sessions, LoginThrottle& throttle,
                        const CredentialCheck& checkCredentials) {
    if (request.method == "GET") {
        serveEmbeddedFile(request, response, "public/login.html", "Login page not found");
        co_return;
    }
    auto form = parseLoginForm(request);
    if (!form) {
        respondLogin(response, false, "Неверные данные формы");
        co_return;
    }
    // Only the login is trimmed. Blanks in a password are kept as typed, so one made of blanks
    // alone passes the check below.
    std::string login(trimSpace(firstValue(*form, "login").value_or("")));
    std::string password = firstValue(*form, "password").value_or("");
    if (login.empty() || password.empty()) {
        respondLogin(response, false, "Логин и пароль обязательны");
        co_return;
    }
    const std::string address = request.clientAddress;
    // Comes after the field checks, so an incomplete form does not begin an attempt, and before
    // the credential check, so a held-back client causes no request to the router.
    if (const auto wait = throttle.beginAttempt(address); wait.count() > 0) {
        respondLogin(response, false, blockedText(wait));
        co_return;
    }
    const auto checked = co_await checkCredentials(login, password);
    // Reported before branching on the result, so an accepted and a refused login both finish the
    // attempt begun above, under the same address.
    const bool blocked = throttle.finishAttempt(address, checked.has_value());
    if (!checked) {
        // The address only: neither the form's fields nor the router's reply reach the log.
        logLine("login: failed attempt from " + address);
        if (blocked)
            logLine("login: " + address + " blocked for " + std::to_string(LoginThrottle::kBlockTime.count()) +
                    " minutes after " + std::to_string(LoginThrottle::kFailureLimit) + " failed attempts");
        respondLogin(response, false, kWrongCredentials);
        co_return;
    }
    // Created before the reply is written, because a failure here must still turn a correct
    // password into an error.
    if (auto session = sessions.CreateSession(response); !session) {
        respondLogin(response, false, "Ошибка создания сессии");
        co_return;
    }
    respondLogin(response, true, {});
}

Task<void> logoutHandler(Request& request, Response& response, SessionManager& sessions) {
    sessions.DeleteSession(response, request);
    // Temporary on purpose: a browser may remember a 301 and skip this handler next time, leaving
    // the session undeleted.
    redirect(request, response, "/login", 302);
    co_return;
}

Task<void> pingHandler(Request&, Response& response) {
    response.setHeader("Content-Type", "text/plain; charset=utf-8");
    response.write("pong");
    // Runs after this handler has returned, so it captures none of its locals.
    response.onWriteError = [](const std::string& error) { logLine("failed to write ping response: " + error); };
    co_return;
}

}  // namespace zv
