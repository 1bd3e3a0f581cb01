#pragma once
// The handlers that belong to the server itself: main page, login, logout, keep-alive.
#include "common/error.h"
#include "server/login_throttle.h"
#include "server/sessions.h"

#include <functional>
#include <string>

namespace zv {

// Checks router credentials; any error means the login is refused.
using CredentialCheck = std::function<Task<Result<void>>(const std::string& login, const std::string& password)>;

// Login bodies larger than this are refused as malformed forms.
inline constexpr std::size_t kLoginFormLimit = 10 << 20;

Task<void> indexHandler(Request& request, Response& response);
// Credentials are checked against the router unless `throttle` holds the client's address back.
Task<void> loginHandler(Request& request, Response& response, SessionManager& sessions, LoginThrottle& throttle,
                        const CredentialCheck& checkCredentials);
Task<void> logoutHandler(Request& request, Response& response, SessionManager& sessions);
Task<void> pingHandler(Request& request, Response& response);

}  // namespace zv
