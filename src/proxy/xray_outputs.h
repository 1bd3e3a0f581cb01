#pragma once
// What the panel reads out of the outputs of xray, pidof, df and the router's component
// list; pure, so every rule is checked on plain texts.
#include "proxy/xray_service.h"

#include <optional>
#include <string>
#include <string_view>

namespace zv::proxy {

// Free space under /opt above this many megabytes is enough to install Xray.
inline constexpr std::int64_t kRequiredFreeMB = 40;

// The first line of `xray -version` output when it is Xray's ("Xray" first), else nullopt.
std::optional<std::string> xrayVersionFromOutput(std::string_view output);

// `pidof xray` names at least one process.
bool pidofFoundProcess(std::string_view output);

// The router's component list holds the proxy client.
bool componentsIncludeProxy(std::string_view output);

// `df -m /opt`: the fourth field of the second line, enough when above kRequiredFreeMB.
SpaceCheck freeSpaceFromDf(std::string_view output);

// The last line of a rejected test run's output, blank lines and edge spaces left out.
std::string lastOutputLine(std::string_view output);

}  // namespace zv::proxy
