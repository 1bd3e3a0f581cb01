#pragma once
// Xray as an outside program: detection, the init script, installation through opkg,
// and the two installation prerequisites. Detection never fails: a missing program or
// unreadable output means not installed / stopped / absent / not enough.
#include "common/async.h"
#include "common/error.h"

#include <cstdint>
#include <functional>
#include <string>

namespace zv::proxy {

inline constexpr const char* kXrayInitScript = "/opt/etc/init.d/S24xray";

struct XrayInstallation {
    bool installed = false;
    std::string version;  // first line of `xray -version`
};

struct InstallOutcome {
    bool installed = false;
    int code = 0;  // 1 update failed, 2 install failed, 3 not found afterwards
};

struct SpaceCheck {
    bool enough = false;
    std::int64_t freeMB = 0;
};

Task<XrayInstallation> proxyInstalled();
Task<std::string> proxyStatus();  // "alive" or "stopped"
Task<Result<void>> proxyStart();
Task<Result<void>> proxyStop();
Task<Result<void>> proxyRestart();
// The restart every change starts and nobody waits for.
void restartProxyInBackground();
// Whether a background restart is still running, and who is told when the last one in
// flight ends: Xray confirmed running or not, with the reason. One listener (the change
// history's outcomes).
bool backgroundRestartRunning();
void setBackgroundRestartListener(std::function<void(bool alive, std::string text)> listener);
Task<InstallOutcome> installProxy();
Task<bool> checkProxyComponent();
Task<SpaceCheck> checkAvailableSpace();

}  // namespace zv::proxy
