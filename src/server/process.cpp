/*
 * Holds process-wide settings in globals. The bridge address and router URL are handed out by
 * reference without a lock, so they must be set before other threads read them; the domain list
 * path is copied under its mutex.
 */
#include "server/process.h"

#include <mutex>

namespace zv {

namespace {
std::string gBridgeAddress;
std::string gRouterBaseURL;
std::mutex gDomainListMutex;
std::string gDomainListPath = kDefaultDomainListPath;
}  // namespace

const std::string& bridgeAddress() { return gBridgeAddress; }
void setBridgeAddress(std::string address) { gBridgeAddress = std::move(address); }

const std::string& routerBaseURL() { return gRouterBaseURL; }
void setRouterBaseURL(std::string url) { gRouterBaseURL = std::move(url); }

std::string domainListPath() {
    std::lock_guard lock(gDomainListMutex);
    return gDomainListPath;
}

void setDomainListPath(std::string path) {
    std::lock_guard lock(gDomainListMutex);
    gDomainListPath = std::move(path);
}

const std::regex& ipv4Pattern() {
    // Compiled once, on the first call. Group 1 holds the address; "inet6" does not match, as
    // blanks must follow "inet".
    static const std::regex pattern(R"(inet\s+(\d+\.\d+\.\d+\.\d+))");
    return pattern;
}

}  // namespace zv
