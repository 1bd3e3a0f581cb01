#pragma once
// Where the router is: its LAN bridge address, on which the panel listens and which
// clients and proxy interfaces point at, and the base URL of its web login. Both are
// found once at start-up (main.cpp) and only read afterwards.
#include <string>

namespace zv::router {

// The first IPv4 address of "br0" (netmasked, not loopback), or "" when there is none.
std::string discoverBridgeAddress();

const std::string& bridgeAddress();
void setBridgeAddress(std::string address);

const std::string& routerBaseURL();
void setRouterBaseURL(std::string url);

}  // namespace zv::router
