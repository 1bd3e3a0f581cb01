/*
 * Measures how fast a proxy interface answers, by running curl, ip and ping and passing their
 * output to the parsers in latency_parsing. measureProxyPing takes the interface's address from
 * the router details, has getSystemInterfaceByIP find the Linux device carrying it, and times a
 * web request bound to that device. measureServerPing instead pings the first server named in the
 * stored configuration. Failures come back as error texts with a prefix naming the step.
 */
#include "proxy/latency.h"

#include "build_settings.h"
#include "common/commands.h"
#include "common/files.h"
#include "common/json.h"
#include "proxy/config_store.h"
#include "proxy/latency_parsing.h"

#include <chrono>

namespace zv::proxy {

namespace {

// Balancer documents of 200 servers stay far below this.
constexpr std::size_t kConfigReadLimit = 8u << 20;

// Bounds of the programs (README, "Outside programs and their limits"): curl has its own
// --max-time 5; ping sends 3 probes, each waiting up to 5 s.
constexpr std::chrono::milliseconds kCurlLimit{10'000};
constexpr std::chrono::milliseconds kPingLimit{20'000};

// A missing key and an empty value read the same, so callers only need to test for empty.
std::string detail(const InterfaceDetails& details, const char* key) {
    const auto it = details.find(key);
    return it == details.end() ? std::string() : it->second;
}

}  // namespace

Task<Result<std::int64_t>> measureProxyPing(std::string name) {
    auto details = co_await getProxyInterfaceDetails(name);
    if (!details) co_return wrap("failed to get proxy details: ", details.error());
    for (const char* url : settings::kLatencyTestUrls) {
        // One address's failure only sends us on to the next.
        std::string address = url;
        // The details are passed by value because the next round of the loop may need them again.
        auto measured = co_await pingThroughProxy(*details, std::move(address));
        // A time under one millisecond is rounded down to 0 and counts as no answer here, so the
        // next address is tried.
        if (measured && *measured > 0) co_return *measured;
    }
    co_return fail("all test URLs failed");
}

Task<Result<std::int64_t>> pingThroughProxy(InterfaceDetails details, std::string testUrl) {
    const std::string ip = detail(details, "ip");
    if (ip.empty()) co_return fail("IP address not provided");
    auto device = co_await getSystemInterfaceByIP(ip);
    if (!device) co_return wrap("failed to find system interface: ", device.error());
    // The output format must stay in step with parseCurlTiming, which expects the status, then the
    // seconds. Sending the page to /dev/null keeps its text out of that output.
    std::vector<std::string> args{"-s", "-o", "/dev/null", "-w", "%{http_code} %{time_starttransfer}",
                                  "--interface", *device, "--connect-timeout", "3", "--max-time", "5",
                                  std::move(testUrl)};
    const auto result = co_await executeCommand("curl", std::move(args), kCurlLimit);
    if (result.error) co_return std::unexpected(*result.error);
    co_return parseCurlTiming(result.output);
}

Task<Result<std::string>> getSystemInterfaceByIP(std::string address) {
    if (address.empty()) co_return fail("IP address is empty");
    std::vector<std::string> args{"addr", "show"};
    const auto result = co_await executeCommand("ip", std::move(args), kIpCommandLimit);
    if (result.error) co_return wrap("failed to get interfaces: ", *result.error);
    auto name = interfaceCarryingAddress(result.output, address);
    if (!name) co_return fail("no interface found with IP " + address);
    co_return std::move(*name);
}

Task<Result<std::int64_t>> measureServerPing(std::string name) {
    // The name enters the path unchecked, so callers must have ruled out "/" beforehand, as
    // pingName does. "abc" gives "abc_config.json".
    const std::string path = std::string(kXrayConfigDirectory) + "/" + name + "_config.json";
    const auto text = readFileContent(path, kConfigReadLimit);
    if (!text) co_return wrap("failed to read config: ", text.error());
    const auto parsed = parseJson(*text);
    if (!parsed) co_return fail("failed to parse config: not valid JSON");
    const auto& document = *parsed;
    // Valid JSON can still be a list or a number; "[]" ends in "array is no object".
    if (!document.is_object()) co_return fail(std::string("failed to parse config: ") + document.type_name() + " is no object");
    auto server = firstServerAddress(document);
    if (!server) co_return std::unexpected(server.error());

    // The ping does not use the interface; it only has to exist with an address.
    auto details = co_await getProxyInterfaceDetails(name);
    if (!details) co_return wrap("failed to get proxy details: ", details.error());
    if (detail(*details, "ip").empty()) co_return fail("IP address not found");

    // The server address is the last argument. firstServerAddress has already refused one starting
    // with "-", which ping would read as an option.
    std::vector<std::string> args{"-c", "3", "-W", "5", std::move(*server)};
    const auto result = co_await executeCommand("ping", std::move(args), kPingLimit);
    if (result.error) co_return wrap("ping failed: ", *result.error);
    co_return averagePingTime(result.output);
}

}  // namespace zv::proxy
