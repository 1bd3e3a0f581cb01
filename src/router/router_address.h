#pragma once
// Where the router is: its LAN bridge address, on which the panel listens and which
// clients and proxy interfaces point at. Found once at start-up (main.cpp), which keeps
// it in the panel context.
#include <string>

namespace zv::router {

// The first IPv4 address of "br0" (netmasked, not loopback), or "" when there is none.
std::string discoverBridgeAddress();

}  // namespace zv::router
