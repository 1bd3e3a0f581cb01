#pragma once
// Panel sessions: an in-memory table keyed by a random identifier carried in the
// "app_session" cookie, with a sliding 30-minute lifetime. Only the loop uses it.
#include "common/error.h"
#include "server/http.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

using SessionClock = std::chrono::system_clock;

inline constexpr auto kSessionLifetime = std::chrono::minutes(30);
inline constexpr int kSessionCookieMaxAge = 1800;
inline constexpr auto kSessionCleanupPeriod = std::chrono::minutes(5);
inline constexpr const char* kSessionCookieName = "app_session";

struct Session {
    std::string ID;
    SessionClock::time_point CreatedAt;
    SessionClock::time_point LastAccessedAt;
    SessionClock::time_point ExpiresAt;
};

// 64 lower-case hexadecimal characters from 32 bytes of the system's secure random source.
Result<std::string> generateSessionID();

class SessionStore {
public:
    using Now = std::function<SessionClock::time_point()>;
    // Tests pass their own clock; the process uses the system clock.
    explicit SessionStore(Now now = [] { return SessionClock::now(); });

    Result<Session> Create();
    std::optional<Session> Get(const std::string& id);
    void Touch(const std::string& id);
    // Get and Touch in one lookup, without copies: whether `id` names a live session,
    // which then lives on from now.
    bool touchIfLive(std::string_view id);
    void Delete(const std::string& id);
    void cleanup();
    std::size_t size() const;

    // Runs cleanup() every five minutes for the life of the process.
    void startCleanup();

private:
    Now now_;
    std::map<std::string, Session, std::less<>> sessions_;
};

std::unique_ptr<SessionStore> NewSessionStore();

class SessionManager {
public:
    explicit SessionManager(SessionStore& store) : store_(store) {}

    Result<std::string> GetSessionID(const Request& request) const;
    // The session cookie's value, a view into the request.
    std::optional<std::string_view> sessionCookie(const Request& request) const;
    void setCookie(Response& response, std::string_view id) const;
    Result<Session> CreateSession(Response& response);
    std::optional<Session> GetSession(const Request& request);
    bool IsAuthenticated(const Request& request);
    void RefreshSession(Response& response, const Request& request) const;
    void DeleteSession(Response& response, const Request& request);

    // The authentication gate around a handler.
    Handler RequireAuth(Handler handler);

private:
    SessionStore& store_;
};

}  // namespace zv
