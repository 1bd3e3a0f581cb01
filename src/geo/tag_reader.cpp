/*
 * Streams a geo data file and collects its distinct tag names in upper case. ByteReader supplies
 * bytes from a descriptor or from memory and enforces a movable limit; the varint and skip
 * functions decode the wire format on top of it. parseGeoTags goes from entry to entry, lets
 * extractTagName look for the name inside each, then discards what is left of the entry. A failure
 * during the walk ends it without an error result, and the names found so far are returned.
 */
#include "geo/tag_reader.h"

#include "common/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>

namespace zv::geo {

namespace {

// Entry key: field 1, wire type 2.
constexpr std::uint64_t kEntryKey = (1 << 3) | 2;

std::string systemError(const std::string& path, int error) {
    std::string text = std::strerror(error);
    // Gives "open PATH: no such file or directory". The cast matters because tolower is undefined
    // for negative char values.
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return "open " + path + ": " + text;
}

// Bytes left before the limit; zero when the position already stands at it.
std::uint64_t room(const ByteReader& reader) {
    return reader.position() >= reader.limit() ? 0 : reader.limit() - reader.position();
}

char32_t upperRune(char32_t c) {
    // For blocks where upper and lower case alternate; upperIsEven says which parity is the
    // capital. With true, 0x101 becomes 0x100 and 0x100 stays; with false, 0x13A becomes 0x139.
    auto pairUpper = [](char32_t rune, bool upperIsEven) {
        return (rune % 2 == 0) == upperIsEven ? rune : rune - 1;
    };
    if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
    if (c == 0xB5) return 0x39C;
    // 0xF7 is the division sign, which sits among the letters but has no case.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
    if (c == 0xFF) return 0x178;
    if (c >= 0x100 && c <= 0x12F) return pairUpper(c, true);
    if (c == 0x131) return 'I';
    if (c >= 0x132 && c <= 0x137) return pairUpper(c, true);
    if (c >= 0x139 && c <= 0x148) return pairUpper(c, false);
    if (c >= 0x14A && c <= 0x177) return pairUpper(c, true);
    if (c >= 0x179 && c <= 0x17E) return pairUpper(c, false);
    if (c == 0x17F) return 'S';
    if (c == 0x3AC) return 0x386;
    if (c >= 0x3AD && c <= 0x3AF) return c - 37;
    // Final sigma needs its own line: subtracting 32 as in the range below would give 0x3A2, which
    // is not a letter, instead of capital sigma.
    if (c == 0x3C2) return 0x3A3;
    if (c >= 0x3B1 && c <= 0x3CB) return c - 32;
    if (c == 0x3CC) return 0x38C;
    if (c == 0x3CD || c == 0x3CE) return c - 63;
    if (c >= 0x430 && c <= 0x44F) return c - 32;
    if (c >= 0x450 && c <= 0x45F) return c - 80;
    if (c >= 0x460 && c <= 0x481) return pairUpper(c, true);
    if (c >= 0x48A && c <= 0x4BF) return pairUpper(c, true);
    if (c >= 0x4C1 && c <= 0x4CE) return pairUpper(c, false);
    if (c == 0x4CF) return 0x4C0;
    if (c >= 0x4D0 && c <= 0x52F) return pairUpper(c, true);
    if (c >= 0x561 && c <= 0x586) return c - 48;
    if (c >= 0x1E00 && c <= 0x1E95) return pairUpper(c, true);
    if (c >= 0x1EA0 && c <= 0x1EFF) return pairUpper(c, true);
    if (c >= 0xFF41 && c <= 0xFF5A) return c - 32;
    return c;
}

}  // namespace

// bufferSize_ is declared before buffer_, so the array gets the clamped size. A size of zero would
// make read() return 0, which refill takes for the end of the file. The reader does not close fd.
ByteReader::ByteReader(int fd, std::size_t bufferSize)
    : fd_(fd), bufferSize_(std::max<std::size_t>(bufferSize, 1)), buffer_(new std::uint8_t[bufferSize_]) {
    // Equal pointers mean an empty buffer, so the first read goes to refill.
    begin_ = cur_ = end_ = buffer_.get();
}

// fd_ stays -1 here, which is how refill knows that nothing follows these bytes.
ByteReader::ByteReader(std::string_view bytes) {
    begin_ = cur_ = reinterpret_cast<const std::uint8_t*>(bytes.data());
    end_ = begin_ + bytes.size();
}

// Call only when cur_ has reached end_: unread bytes in the buffer would be overwritten.
bool ByteReader::refill() {
    if (fd_ < 0) return fail("unexpected end of file");
    for (;;) {
        ssize_t n = ::read(fd_, buffer_.get(), bufferSize_);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(std::string("read: ") + std::strerror(errno));
        }
        if (n == 0) return fail("unexpected end of file");
        // The used-up buffer's size moves into base_ before the pointers are reset, so position()
        // does not jump. After a first full 65536-byte buffer, base_ is 65536 and cur_ - begin_ is
        // 0.
        base_ += static_cast<std::uint64_t>(end_ - begin_);
        begin_ = cur_ = buffer_.get();
        end_ = begin_ + n;
        return true;
    }
}

bool ByteReader::read(char* out, std::size_t count) {
    // Checked before copying, so a request past the limit consumes nothing. If the input itself
    // ends early, `out` may be partly filled.
    if (count > room(*this)) return fail("read past the end of the entry");
    while (count > 0) {
        if (cur_ == end_ && !refill()) return false;
        std::size_t n = std::min(count, static_cast<std::size_t>(end_ - cur_));
        std::memcpy(out, cur_, n);
        cur_ += n;
        out += n;
        count -= n;
    }
    return true;
}

bool ByteReader::discard(std::uint64_t count) {
    if (count > room(*this)) return fail("read past the end of the entry");
    while (count > 0) {
        if (cur_ == end_ && !refill()) return false;
        std::uint64_t n = std::min<std::uint64_t>(count, static_cast<std::uint64_t>(end_ - cur_));
        cur_ += n;
        count -= n;
    }
    return true;
}

std::optional<std::uint64_t> readVarintReader(ByteReader& reader) {
    std::uint64_t value = 0;
    // Shifts run 0, 7, ... 63, which makes ten bytes at most. Low groups come first: AC 02 gives
    // 0x2C + (2 << 7) = 300.
    for (unsigned shift = 0; shift < 64; shift += 7) {
        std::uint8_t byte;
        if (!reader.readByte(byte)) return std::nullopt;
        value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return value;
    }
    reader.fail("varint overflow");
    return std::nullopt;
}

bool skipWireTypeReader(ByteReader& reader, std::uint64_t wireType) {
    switch (wireType) {
        case 0: return readVarintReader(reader).has_value();
        case 1: return reader.discard(8);
        case 2: {
            auto length = readVarintReader(reader);
            return length && reader.discard(*length);
        }
        case 5: return reader.discard(4);
        default: return reader.fail("unknown wire type: " + std::to_string(wireType));
    }
}

TagName extractTagName(ByteReader& reader, std::uint64_t entryLength) {
    const std::uint64_t start = reader.position();
    const std::uint64_t outer = reader.limit();
    // The entry's end bounds every read inside it, so a broken inner length can
    // neither swallow the following entries nor leave the walk misaligned.
    const std::uint64_t end = entryLength > UINT64_MAX - start ? UINT64_MAX : start + entryLength;
    // The smaller of the two limits applies, so an entry length larger than the enclosing one
    // cannot widen it.
    reader.setLimit(std::min(outer, end));
    auto consumed = [&] { return reader.position() - start; };

    TagName result;
    while (consumed() < entryLength) {
        auto key = readVarintReader(reader);
        if (!key) break;
        if (*key == kEntryKey) {
            auto length = readVarintReader(reader);
            // Comparing with the bytes left avoids a sum that a huge length could overflow. In a
            // 10-byte entry whose key and length took 2 bytes, a name of up to 8 bytes passes. The
            // size check comes before the string is allocated.
            if (!length || *length > entryLength - consumed() || *length > kMaxTagNameLength) break;
            std::string name(static_cast<std::size_t>(*length), '\0');
            // On a failed read result.name stays empty, so a partial name is never returned.
            if (reader.read(name.data(), name.size())) result.name = std::move(name);
            break;
        }
        if (!skipWireTypeReader(reader, *key & 7)) break;
    }
    result.consumed = consumed();
    // The caller's limit must be back before return, because parseGeoTags goes on to read beyond
    // this entry.
    reader.setLimit(outer);
    return result;
}

std::vector<std::string> parseGeoTags(ByteReader& reader) {
    std::set<std::string> names;
    for (;;) {
        auto key = readVarintReader(reader);
        if (!key) break;
        if (*key != kEntryKey) {
            if (!skipWireTypeReader(reader, *key & 7)) break;
            continue;
        }
        auto length = readVarintReader(reader);
        if (!length) break;
        TagName tag = extractTagName(reader, *length);
        if (!tag.name.empty()) {
            // Upper-casing comes before the set lookup, so "cn" and "CN" count as one name.
            std::string upper = upperTagName(tag.name);
            if (names.size() >= kMaxTagNames && !names.contains(upper)) break;
            names.insert(std::move(upper));
        }
        // Moves to the next entry wherever extractTagName stopped: with a length of 5000 and 4
        // bytes consumed, 4996 are dropped. This keeps the walk aligned even after a broken field
        // inside the entry.
        if (*length > tag.consumed && !reader.discard(*length - tag.consumed)) break;
    }
    std::vector<std::string> list;
    list.reserve(names.size());
    while (!names.empty()) list.push_back(std::move(names.extract(names.begin()).value()));
    return list;
}

GeoTagFile parseGeoTags(const std::string& path) {
    // Non-blocking, so that a FIFO without a writer cannot hang the walk.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {{}, systemError(path, errno)};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        // A device such as /dev/zero would never end the walk.
        ::close(fd);
        return {{}, "open " + path + ": not a regular file"};
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    GeoTagFile result;
    {
        ByteReader reader(fd);
        result.names = parseGeoTags(reader);
    }
    ::close(fd);
    return result;
}

// The length in bytes can change, so the result is built apart from the input. kMaxTagNameLength
// bounds the raw name only: 128 invalid bytes become 384, three for each U+FFFD.
std::string upperTagName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    char bytes[4];
    while (!name.empty()) {
        auto rune = takeCodePoint(name);
        if (!rune) {
            rune = 0xFFFD;  // for the one bad byte
            // Dropping one byte guarantees progress, and decoding starts afresh at the byte after
            // it.
            name.remove_prefix(1);
        }
        out.append(bytes, encodeCodePoint(upperRune(*rune), bytes));
    }
    return out;
}

}  // namespace zv::geo
