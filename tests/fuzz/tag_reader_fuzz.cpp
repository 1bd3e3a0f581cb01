// libFuzzer target for the geo tag reader (`make fuzz`; `make fuzz-check` runs it over its seeds).
//
//   clang++ -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -Isrc \
//       tests/fuzz/tag_reader_fuzz.cpp src/geo/tag_reader.cpp src/common/text.cpp -o build-fuzz/tag_reader_fuzz
//   build-fuzz/tag_reader_fuzz -max_len=4096 -rss_limit_mb=256 CORPUS_DIR
//
// Besides crashes and sanitizer reports it checks what every result must satisfy, and
// that reading the same bytes through a file with a tiny buffer gives the same names.
#include "geo/tag_reader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    zv::geo::ByteReader memory(bytes);
    auto names = zv::geo::parseGeoTags(memory);

    check(names.size() <= zv::geo::kMaxTagNames);
    check(std::ranges::is_sorted(names));
    check(std::ranges::adjacent_find(names) == names.end());
    for (const auto& name : names) {
        check(!name.empty());
        // Invalid bytes turn into three-byte replacement characters at most.
        check(name.size() <= 3 * zv::geo::kMaxTagNameLength);
        check(zv::geo::upperTagName(name) == name);
        for (char c : name) check(c < 'a' || c > 'z');
    }

    static int fd = memfd_create("tag_reader_fuzz", 0);
    if (fd >= 0 && ftruncate(fd, 0) == 0 && pwrite(fd, data, size, 0) == static_cast<ssize_t>(size) &&
        lseek(fd, 0, SEEK_SET) == 0) {
        zv::geo::ByteReader file(fd, 1 + size % 7);
        check(zv::geo::parseGeoTags(file) == names);
    }
    return 0;
}
