// libFuzzer target for the resolver's readers: a DNS reply to a query for one of a few
// names (first byte even; the rest is the packet, whose own id is taken as the query's),
// and resolv.conf and the hosts file (odd; the rest is the file).
//
// Besides crashes and sanitizer reports it checks that every address given back is an
// IPv4 address, and that the limits on name servers and settings hold.
#include "common/dns_resolver.h"

#include <arpa/inet.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool isIpv4(const std::string& text) {
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

constexpr std::string_view kNames[] = {"example.com", "Router.Local.", "a.b", "xn--e1afmkfd.xn--p1ai"};

void reply(unsigned selector, std::string_view packet) {
    const std::string_view name = kNames[selector % std::size(kNames)];
    const std::uint16_t id = packet.size() >= 2 ? static_cast<std::uint16_t>(static_cast<unsigned char>(packet[0]) << 8 |
                                                                              static_cast<unsigned char>(packet[1]))
                                                : 0;
    const auto parsed = zv::parseDnsReply(packet, id, name);
    if (!parsed) {
        check(!parsed.error().message.empty());
    } else {
        check(parsed->rcode >= 0 && parsed->rcode <= 15);
        for (const auto& address : parsed->addresses) check(isIpv4(address));
    }
    // Our own query is never taken for its reply.
    const auto query = zv::buildDnsQuery(id, name);
    check(query && !zv::parseDnsReply(*query, id, name));
}

void files(std::string_view text) {
    const auto config = zv::parseResolvConf(text);
    check(!config.nameServers.empty() && config.nameServers.size() <= 3);
    check(config.timeout.count() > 0 && config.attempts >= 1);

    static const int fd = memfd_create("dns_reply_fuzz", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    check(fd >= 0 && ftruncate(fd, 0) == 0 &&
          pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()));
    for (const auto& address : zv::lookupHostsFile(path, "router.local")) check(isIpv4(address));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        reply(data[0] / 2, rest);
    } else {
        files(rest);
    }
    return 0;
}
