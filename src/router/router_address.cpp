/*
 * Walks the system's interface list and returns the first usable IPv4 address of br0 as text. A
 * failed listing and a missing address both give an empty string.
 */
#include "router/router_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

namespace zv::router {

std::string discoverBridgeAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    std::string result;
    for (auto* entry = list; entry && result.empty(); entry = entry->ifa_next) {
        // getifaddrs may leave the address pointer null, so it is tested before the family is
        // read.
        if (std::strcmp(entry->ifa_name, "br0") != 0 || !entry->ifa_addr || !entry->ifa_netmask) continue;
        if (entry->ifa_flags & IFF_LOOPBACK) continue;
        char text[INET_ADDRSTRLEN] = {};
        if (entry->ifa_addr->sa_family == AF_INET) {
            auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            // In host order the top byte is the first octet, so this skips 127.x.x.x.
            if ((ntohl(address->sin_addr.s_addr) >> 24) == 127) continue;
            ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            // For ::ffff:a.b.c.d the IPv4 part is the last four of 16 bytes, hence the offset of
            // 12.
            if (!IN6_IS_ADDR_V4MAPPED(&address->sin6_addr)) continue;
            const auto* bytes = address->sin6_addr.s6_addr + 12;
            if (bytes[0] == 127) continue;
            ::inet_ntop(AF_INET, bytes, text, sizeof text);
        } else {
            continue;
        }
        result = text;
    }
    ::freeifaddrs(list);
    return result;
}

}  // namespace zv::router
