// libFuzzer target for the share-link parsers (`make fuzz`; `make fuzz-check` runs it over its seeds).
//
//   clang++ -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -Isrc tests/fuzz/share_links_fuzz.cpp
//         src/proxy/share_links.cpp src/common/json.cpp src/common/text.cpp -o build-fuzz/share_links_fuzz
//   build-fuzz/share_links_fuzz -max_len=4096 -rss_limit_mb=256 CORPUS_DIR
//
// Besides crashes and sanitizer reports it checks the shape every outbound must have and
// that both JSON forms of it read back as the same value.
#include "common/json.h"
#include "proxy/share_links.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view link(reinterpret_cast<const char*>(data), size);
    (void)zv::proxy::base64Decode(link);
    (void)zv::proxy::parseURL(link);

    const auto outbound = zv::proxy::parseShareURL(link, "tag");
    if (!outbound) {
        check(!outbound.error().message.empty());
        return 0;
    }
    check(outbound->is_object());
    check(outbound->at("tag") == "tag");
    check(outbound->at("protocol").is_string());
    check(outbound->at("settings").is_object());
    if (outbound->contains("streamSettings")) check(outbound->at("streamSettings").at("network").is_string());

    // Texts from the link may hold any bytes; both forms must stay valid JSON.
    const auto compact = nlohmann::json::parse(zv::compactJson(*outbound), nullptr, false);
    const auto indented = nlohmann::json::parse(zv::indentedJson(*outbound), nullptr, false);
    check(!compact.is_discarded());
    check(compact == indented);
    return 0;
}
