// libFuzzer target for subscription bodies (`make fuzz`; `make fuzz-check` runs it over its seeds).
//
//   clang++ -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -Isrc tests/fuzz/subscriptions_fuzz.cpp
//         src/proxy/subscriptions.cpp src/proxy/share_links.cpp src/common/json.cpp src/common/text.cpp
//         -o build-fuzz/subscriptions_fuzz
//   build-fuzz/subscriptions_fuzz -max_len=65536 -rss_limit_mb=512 CORPUS_DIR
//
// Besides crashes and sanitizer reports it checks that every link found is a piece of the
// normalised body and, for plain lists, a whole trimmed line with a known scheme.
#include "common/text.h"
#include "proxy/subscriptions.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const std::string text = zv::proxy::normalizeSubscriptionBody(body);
    check(text.size() <= body.size());
    check(zv::trimSpace(text).size() == text.size() || zv::proxy::looksLikeLinks(text));

    const bool html = zv::proxy::isHTML(text);
    for (const auto& link : zv::proxy::extractLinks(text)) {
        check(!link.empty());
        check(text.find(link) != std::string::npos);
        if (!html) {
            check(zv::proxy::hasValidScheme(link));
            check(zv::trimSpace(link).size() == link.size());
            check(link.find('\n') == std::string::npos);
        }
    }
    return 0;
}
