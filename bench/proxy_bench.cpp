// Share links, Xray documents and subscription bodies: speed and memory.
//
//   g++ -std=c++23 -O2 -Isrc -IBUILD/generated bench/proxy_bench.cpp src/proxy/share_links.cpp
//         src/proxy/xray_documents.cpp src/proxy/subscriptions.cpp src/common/json.cpp src/common/text.cpp
//         src/common/random.cpp src/server/files.cpp -o BUILD/proxy_bench
//   BUILD/proxy_bench [DIRECTORY]      # the balancer document is written there (default /tmp)
//
// Prints the parsing rate of a mixed list of 10,000 links (target at least 100,000
// links/s), the time to generate and write a 200-link balancer document, and for 10 MiB
// subscription bodies (base64 list, plain list, web page) the time to normalise and
// extract them with the growth of peak resident memory (target at most 3x the body).
#include "common/json.h"
#include "proxy/share_links.h"
#include "proxy/subscriptions.h"
#include "proxy/xray_documents.h"
#include "common/files.h"

#include "../tests/unit/support/base64.h"
#include "measure.h"

#include <sys/wait.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The run count is odd, so the sorted times have a true middle: with 11 runs the median is element
// 5.
constexpr int kRuns = 11;
constexpr std::size_t kLinks = 10000;
// 10 MiB. It divides by 4, so the base64 body below starts from 10485760 / 4 * 3 = 7864320 plain
// bytes. These form whole groups of three, which encode to 10485760 characters without padding.
constexpr std::size_t kBodySize = 10485760;

using bench::resetPeak;
using bench::statusKiB;

template <class F>
double medianMs(F run, int runs = kRuns) {
    return bench::medianMs(run, runs);
}

using zv::testing::base64;

// Links as providers hand them out: mostly VLESS (tls, reality, ws, grpc), then VMess,
// Trojan, Shadowsocks and a few SOCKS and HTTP proxies.
std::string sampleLink(std::size_t i) {
    const std::string n = std::to_string(i);
    // The last UUID group must have 12 characters, so the index is padded with zeros: 42 gives ten
    // zeros and "42". The min keeps the unsigned subtraction from wrapping if the index ever has
    // more than 12 digits.
    const std::string uuid = "b831381d-6324-4d53-ad4f-" + std::string(12 - std::min<std::size_t>(12, n.size()), '0') + n;
    const std::string host = "node" + n + ".example.net";
    // Of every ten consecutive indexes five give VLESS, two VMess, and one each Trojan and
    // Shadowsocks. The tenth alternates: 9 gives SOCKS5, 19 an HTTPS proxy, 29 SOCKS5 again. The
    // result depends on the index alone, so every run parses the same input.
    switch (i % 10) {
    case 0:
    case 1:
        return "vless://" + uuid + "@" + host + ":443?encryption=none&flow=xtls-rprx-vision&security=reality&sni=www.microsoft.com"
               "&fp=chrome&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&sid=6ba85179e30d4fc2&type=tcp&headerType=none#%F0%9F%87%A9%F0%9F%87%AA%20DE-" + n;
    case 2:
        return "vless://" + uuid + "@" + host + ":443?security=tls&sni=" + host + "&alpn=h2%2Chttp%2F1.1&fp=firefox&type=ws&path=%2Fws%3Fed%3D2048&host=" + host + "#NL-" + n;
    case 3:
        return "vless://" + uuid + "@" + host + ":8443?security=tls&sni=" + host + "&type=grpc&serviceName=grpc-" + n + "&mode=gun#FI-" + n;
    case 4:
        return "vless://" + uuid + "@" + host + ":443?security=reality&sni=" + host + "&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&type=xhttp&path=%2Fx&mode=auto#US-" + n;
    case 5:
    case 6:
        // For VMess the whole JSON object is encoded, so host and port cannot be read without
        // decoding it.
        return "vmess://" + base64(R"({"v":"2","ps":"VM-)" + n + R"(","add":")" + host + R"(","port":"443","id":")" + uuid +
                                   R"(","aid":"0","scy":"auto","net":"ws","type":"none","host":")" + host +
                                   R"(","path":"/vm","tls":"tls","sni":")" + host + R"(","alpn":"","fp":"chrome"})");
    case 7:
        return "trojan://password-" + n + "@" + host + ":443?security=tls&sni=" + host + "&type=tcp&headerType=none#TR-" + n;
    case 8:
        // Only method and password are encoded here; host, port and name stay readable.
        return "ss://" + base64("chacha20-ietf-poly1305:secret-password-" + n) + "@" + host + ":8388#SS-" + n;
    default:
        return i % 20 == 9 ? "socks5://user" + n + ":pass@" + host + ":1080#S5-" + n
                           : "https://user" + n + ":pass@" + host + ":8443?sni=" + host + "#H-" + n;
    }
}

// Mixed links, one per line, up to exactly `size` bytes.
std::string plainList(std::size_t size) {
    std::string body;
    body.reserve(size);
    for (std::size_t i = 0;; ++i) {
        const std::string link = sampleLink(i) + "\n";
        // Stops at the first link that does not fit, so the body never exceeds `size` and the
        // subtraction below cannot wrap. The rest becomes empty lines, which makes the body's
        // length exact.
        if (body.size() + link.size() > size) break;
        body += link;
    }
    body.append(size - body.size(), '\n');
    return body;
}

// A page of anchors, none of which is a share link, so the scan of the text runs too.
std::string page(std::size_t size) {
    std::string body = "<!DOCTYPE html><html><body>\n";
    body.reserve(size);
    for (std::size_t i = 0;; ++i) {
        const std::string row = "<p><a href=\"/node/" + std::to_string(i) + "\">copy</a> <code>" + sampleLink(i) + "</code></p>\n";
        // The closing tags take 14 characters; reserving 15 leaves room for them and at least one
        // space of padding. `size` must at least hold the opening line and the closing tags, 42
        // characters, as neither is checked on its own.
        if (body.size() + row.size() + 15 > size) break;
        body += row;
    }
    body += "</body></html>";
    body.append(size - body.size(), ' ');
    return body;
}

// Crosses the pipe from child to parent as raw bytes, so it must stay trivially copyable: no
// strings, vectors or pointers. A growthKiB of -1 means the peak could not be reset and the growth
// is unknown.
struct BodyFigures {
    double ms;
    std::size_t size;
    std::size_t links;
    long growthKiB;
};

// In a child process of its own, so that memory freed by earlier work (and kept by the
// allocator) cannot hide the growth.
BodyFigures measureBody(std::string (*makeBody)()) {
    int fds[2];
    if (::pipe(fds) != 0) std::exit(1);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // The body is built in the child and freed heap memory is then handed back where glibc
        // allows it. Otherwise the extraction could reuse pages left over from building, and its
        // growth would look too small.
        const std::string body = makeBody();
#if defined(__GLIBC__)
        ::malloc_trim(0);
#endif
        BodyFigures figures{0, body.size(), 0, -1};
        // Taken with the body already resident, so the growth counts only what the extraction
        // needs on top of it. The order matters: current size, peak reset, one extraction, then
        // the peak.
        const long before = statusKiB("VmRSS:");
        const bool reset = resetPeak();
        figures.links = zv::proxy::extractLinks(zv::proxy::normalizeSubscriptionBody(body)).size();
        if (reset) figures.growthKiB = statusKiB("VmHWM:") - before;
        // Timed only after the peak has been read, so the five repeats cannot raise the memory
        // figure.
        figures.ms = medianMs([&] { (void)zv::proxy::extractLinks(zv::proxy::normalizeSubscriptionBody(body)); }, 5);
        // The child leaves through _exit, which does not flush stdio. Report lines still buffered
        // at the fork would otherwise be printed by both processes.
        const bool sent = ::write(fds[1], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
        ::_exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    BodyFigures figures{};
    // The parent has closed its own write end, so a child that dies early gives end of file here
    // instead of a wait without end. A failed fork ends the same way. The struct is far smaller
    // than PIPE_BUF, so it arrives in one piece.
    const bool received = ::read(fds[0], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!received) {
        std::fprintf(stderr, "body measurement failed\n");
        std::exit(1);
    }
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string directory = argc > 1 ? argv[1] : "/tmp";
    bool allMet = true;

    std::vector<std::string> links;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < kLinks; ++i) {
        links.push_back(sampleLink(i));
        bytes += links.back().size();
    }
    std::size_t failed = 0;
    // The links are built beforehand, so only parsing is timed. The failure count restarts in each
    // run and ends up as that of the last run, not the sum of all.
    const double parseMs = medianMs([&] {
        failed = 0;
        for (std::size_t i = 0; i < links.size(); ++i) failed += !zv::proxy::parseShareURL(links[i], "Proxy0").has_value();
    });
    // With 10,000 links the target allows 100 ms: a median of 50 ms gives 200,000 links/s. A
    // single failed link misses the target whatever the speed.
    const double rate = kLinks / (parseMs / 1000);
    const bool parseMet = rate >= 100000 && failed == 0;
    allMet = allMet && parseMet;
    std::printf("share links: %zu mixed links (%.0f bytes on average), %zu failed\n", kLinks,
                static_cast<double>(bytes) / kLinks, failed);
    std::printf("  parse all            %8.3f ms  (%.0f links/s, target >= 100000: %s)\n", parseMs, rate,
                parseMet ? "met" : "MISSED");

    // Needs kLinks to be at least this limit. The "200 links" printed below is fixed text and does
    // not follow the constant.
    const std::vector<std::string> balancerLinks(links.begin(), links.begin() + zv::proxy::kMaxBalancerOutbounds);
    const std::string path = directory + "/proxy_bench_balancer.json";
    std::size_t documentSize = 0;
    const double generateMs = medianMs([&] {
        auto document = zv::proxy::generateBalancedConfig(balancerLinks, "Proxy1", 1301, "Proxy1", "secret", "leastPing");
        if (!document) {
            std::fprintf(stderr, "balancer: %s\n", document.error().message.c_str());
            std::exit(1);
        }
        documentSize = document->size();
    });
    // Generates the document again before each write, so the cost of writing alone is roughly this
    // median less the previous one. Neither figure has a target.
    const double writeMs = medianMs([&] {
        auto document = zv::proxy::generateBalancedConfig(balancerLinks, "Proxy1", 1301, "Proxy1", "secret", "leastPing");
        if (auto written = zv::writeFileContent(path, *document); !written) {
            std::fprintf(stderr, "%s\n", written.error().message.c_str());
            std::exit(1);
        }
    });
    ::unlink(path.c_str());
    std::printf("balancer document: 200 links, %zu bytes\n", documentSize);
    std::printf("  generate             %8.3f ms\n", generateMs);
    std::printf("  generate and write   %8.3f ms  (atomic replace, flushed to disk)\n", writeMs);

    const struct {
        const char* name;
        std::string (*make)();
    } bodies[] = {
        {"base64 list", [] { return base64(plainList(kBodySize / 4 * 3)); }},
        {"plain list", [] { return plainList(kBodySize); }},
        {"web page", [] { return page(kBodySize); }},
    };
    for (const auto& b : bodies) {
        const auto figures = measureBody(b.make);
        // Example: a growth of 16000 KiB over a 10 MiB body is 16000 * 1024 / 10485760 = 1.56. An
        // unknown growth gives -1, which would pass the ratio test, so `met` checks the growth as
        // well.
        const double ratio = figures.growthKiB >= 0 ? figures.growthKiB * 1024.0 / figures.size : -1;
        const bool met = figures.growthKiB >= 0 && ratio <= 3.0;
        allMet = allMet && met;
        std::printf("subscription body: %s, %.2f MiB, %zu links\n", b.name, figures.size / 1048576.0, figures.links);
        std::printf("  normalise + extract  %8.3f ms  (%.0f MiB/s)\n", figures.ms, figures.size / 1048576.0 / (figures.ms / 1000));
        if (figures.growthKiB >= 0)
            std::printf("  peak RSS growth      %8.2f MiB = %.2fx the body (target <= 3x: %s)\n", figures.growthKiB / 1024.0,
                        ratio, met ? "met" : "MISSED");
        else
            std::printf("  peak RSS growth      unknown (clear_refs not writable)\n");
    }
    std::printf("targets: %s\n", allMet ? "all met" : "MISSED (see above)");
    // A missed target, including a memory growth that could not be measured, makes the exit status
    // 1, so scripts can test for it.
    return allMet ? 0 : 1;
}
