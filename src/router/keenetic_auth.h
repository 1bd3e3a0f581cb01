#pragma once
// The router's web login (challenge and response), used to check the panel's
// credentials, and the router base URL it is found at.
#include "common/async.h"
#include "common/error.h"
#include "router/rci.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::router {

inline constexpr std::string_view kRunningConfigPath = "show/running-config";

struct KeeneticChallenge {
    std::string realm, challenge, cookieName, cookieValue;
};

// The web port from the RCI running configuration ("ip http port N" lines), 0 when none;
// the second form asks at another address (tests).
Task<Result<int>> getKeeneticHTTPPort();
Task<Result<int>> getKeeneticHTTPPort(std::string runningConfigUrl);

// Port lines of a running-configuration reply; 0 when no line names a port.
Result<int> parseRunningConfigPort(std::string_view body);

// The first well-formed cookie among the router's Set-Cookie values: its leading
// name=value, with the optional quotes around the value removed.
std::optional<std::pair<std::string, std::string>> firstCookie(const std::vector<std::string>& setCookies);

// "http://<address>" for port 80, "http://<address>:<port>" otherwise, "http://localhost"
// without an address.
std::string keeneticBaseUrl(std::string_view address, int port);

// Port from the running configuration, else the first valid one of `settingsPorts`
// (the panel settings' and then the daemon settings' web port, read at start-up), else 80.
Task<std::string> initializeKeeneticURL(std::string bridgeAddress, std::vector<std::int64_t> settingsPorts);

Task<Result<KeeneticChallenge>> getKeeneticChallenge(std::string baseUrl);

// sha256(challenge + md5("login:realm:password")), both in lower-case hex.
std::string calculateKeeneticPassword(std::string_view login, std::string_view realm, std::string_view password,
                                      std::string_view challenge);

Task<Result<void>> authenticateWithKeenetic(std::string baseUrl, std::string login, std::string password);

}  // namespace zv::router
