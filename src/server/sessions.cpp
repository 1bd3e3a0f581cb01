/*
 * Holds sessions in a map and ties them to requests through a cookie. The manager finds the
 * identifier in the request, the store decides whether it is live, and each accepted use moves the
 * expiry to a full lifetime from now. Expired entries go when they are next looked up or in the
 * periodic sweep. The map has no lock, so all calls must stay on one thread.
 */
#include "server/sessions.h"

#include "common/random.h"
#include "server/cookies.h"
#include "server/reply.h"

namespace zv {

Result<std::string> generateSessionID() { return randomHex(32); }

SessionStore::SessionStore(Now now) : now_(std::move(now)) {}

std::unique_ptr<SessionStore> NewSessionStore() {
    auto store = std::make_unique<SessionStore>();
    store->startCleanup();
    return store;
}

Result<Session> SessionStore::Create() {
    auto id = generateSessionID();
    if (!id) return std::unexpected(id.error());
    auto created = now_();
    // One clock reading serves all three times: a session made at 12:00 expires at 12:30.
    Session session{*id, created, created, created + kSessionLifetime};
    sessions_[session.ID] = session;
    return session;
}

std::optional<Session> SessionStore::Get(const std::string& id) {
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return std::nullopt;
    // A session is still live at the very instant it expires; cleanup() draws the same line.
    if (!(now_() > it->second.ExpiresAt)) return it->second;
    sessions_.erase(it);
    return std::nullopt;
}

void SessionStore::Touch(const std::string& id) {
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    auto now = now_();
    it->second.LastAccessedAt = now;
    it->second.ExpiresAt = now + kSessionLifetime;
}

bool SessionStore::touchIfLive(std::string_view id) {
    // The map's transparent comparison lets a view be looked up without building a string.
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return false;
    auto now = now_();
    if (now > it->second.ExpiresAt) {
        sessions_.erase(it);
        return false;
    }
    it->second.LastAccessedAt = now;
    it->second.ExpiresAt = now + kSessionLifetime;
    return true;
}

void SessionStore::Delete(const std::string& id) {
    sessions_.erase(id);
}

void SessionStore::cleanup() {
    auto now = now_();
    std::erase_if(sessions_, [&](const auto& entry) { return entry.second.ExpiresAt < now; });
}

std::size_t SessionStore::size() const {
    return sessions_.size();
}

void SessionStore::startCleanup() {
    // The store is passed as a parameter because the coroutine's frame keeps parameters, while a
    // capture would die with this temporary lambda. The loop never ends, so the store must not be
    // destroyed while the loop can still run.
    spawnDetached([](SessionStore* store) -> Task<void> {
        for (;;) {
            co_await sleepFor(kSessionCleanupPeriod);
            store->cleanup();
        }
    }(this));
}

std::optional<std::string_view> SessionManager::sessionCookie(const Request& request) const {
    for (const auto& field : request.headers) {
        if (!equalsIgnoreCase(field.name, "Cookie")) continue;
        // A Cookie field without the name does not end the search; a later one may carry it.
        if (auto value = findCookie(field.value, kSessionCookieName)) return value;
    }
    return std::nullopt;
}

Result<std::string> SessionManager::GetSessionID(const Request& request) const {
    if (auto value = sessionCookie(request)) return std::string(*value);
    return fail("http: named cookie not present");
}

void SessionManager::setCookie(Response& response, std::string_view id) const {
    static const std::string attributes =
        "; Path=/; Max-Age=" + std::to_string(kSessionCookieMaxAge) + "; HttpOnly; SameSite=Strict";
    std::string cookie;
    // Room for the whole value at once: with a 64-character identifier, 11 + 1 + 64 + 49 = 125
    // bytes.
    cookie.reserve(std::char_traits<char>::length(kSessionCookieName) + 1 + id.size() + attributes.size());
    cookie.append(kSessionCookieName).append("=").append(id).append(attributes);
    response.addHeader("Set-Cookie", std::move(cookie));
}

Result<Session> SessionManager::CreateSession(Response& response) {
    auto session = store_.Create();
    if (session) setCookie(response, session->ID);
    return session;
}

std::optional<Session> SessionManager::GetSession(const Request& request) {
    auto id = GetSessionID(request);
    if (!id) return std::nullopt;
    auto session = store_.Get(*id);
    // The session was copied before this, so the caller sees the times from before the touch.
    if (session) store_.Touch(*id);
    return session;
}

bool SessionManager::IsAuthenticated(const Request& request) { return GetSession(request).has_value(); }

void SessionManager::RefreshSession(Response& response, const Request& request) const {
    // Only the cookie is renewed: the store is not asked, and the session's own expiry stays as it
    // was.
    if (auto id = GetSessionID(request)) setCookie(response, *id);
}

void SessionManager::DeleteSession(Response& response, const Request& request) {
    if (auto id = GetSessionID(request)) store_.Delete(*id);
    // Max-Age=0 makes the browser drop the cookie; the path must equal the one it was set with.
    response.addHeader("Set-Cookie", std::string(kSessionCookieName) + "=; Path=/; Max-Age=0; HttpOnly");
}

// Not a coroutine itself: a passed request goes straight to the handler's task.
Handler SessionManager::RequireAuth(Handler handler) {
    // The handler keeps `this`, so the manager must outlive every route it guards.
    return [this, handler = std::move(handler)](Request& request, Response& response) -> Task<void> {
        if (auto id = sessionCookie(request); id && store_.touchIfLive(*id)) {
            // The cookie's 1800 seconds equal the store's 30 minutes, so both are renewed
            // together.
            setCookie(response, *id);
            return handler(request, response);
        }
        // Script calls get a status they can test; a page load is sent to the login instead.
        if (request.header("X-Requested-With") == "XMLHttpRequest" ||
            request.header("Accept").find("application/json") != std::string_view::npos) {
            response.status = 401;
            response.write("{\"error\":\"unauthorized\"}\n");
        } else {
            redirect(request, response, "/login", 302);
        }
        return alreadyAnswered();
    };
}

}  // namespace zv
