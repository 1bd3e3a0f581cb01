#pragma once
// Tag names of geoip/geosite data files, read straight off the Protocol Buffers wire
// format in one streaming pass: the top-level list holds one length-delimited entry
// (field 1) per tag, and each entry carries its name in its own field 1. Payloads are
// skipped by count through a fixed buffer and never held.
//
// Standard library and common/text only, so the reader also builds from a few files
// with the fuzzing toolchain.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::geo {

inline constexpr std::size_t kTagReadBufferSize = 65536;
// Real tag names are a few dozen bytes; a longer name is corrupt data and is left out,
// so a broken length cannot ask for a large allocation.
inline constexpr std::size_t kMaxTagNameLength = 128;
// Real files hold a few thousand tags at most; reaching this many distinct names ends
// the walk, which keeps memory bounded on a corrupt or hostile file.
inline constexpr std::size_t kMaxTagNames = 16384;

// Byte source over a file descriptor (read through one buffer of `bufferSize` bytes)
// or over bytes in memory. Reads fail at the end of the input and at the limit; after
// a failure error() tells why.
class ByteReader {
public:
    explicit ByteReader(int fd, std::size_t bufferSize = kTagReadBufferSize);
    // The bytes must outlive the reader.
    explicit ByteReader(std::string_view bytes);
    explicit ByteReader(std::string&&) = delete;
    ByteReader(const ByteReader&) = delete;
    ByteReader& operator=(const ByteReader&) = delete;

    // Bytes consumed so far.
    std::uint64_t position() const { return base_ + static_cast<std::uint64_t>(cur_ - begin_); }
    // An absolute position that reads may not pass (an entry's end); no limit by default.
    std::uint64_t limit() const { return limit_; }
    void setLimit(std::uint64_t limit) { limit_ = limit; }

    bool readByte(std::uint8_t& out) {
        if (position() >= limit_) return fail("read past the end of the entry");
        if (cur_ == end_ && !refill()) return false;
        out = *cur_++;
        return true;
    }
    // Exactly `count` bytes, or failure.
    bool read(char* out, std::size_t count);
    // Reads and drops `count` bytes. Past the limit it fails without consuming anything;
    // at the end of the input it fails after consuming what was there.
    bool discard(std::uint64_t count);

    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }
    const std::string& error() const { return error_; }

private:
    bool refill();

    int fd_ = -1;
    std::size_t bufferSize_ = 0;
    std::unique_ptr<std::uint8_t[]> buffer_;
    const std::uint8_t* begin_ = nullptr;
    const std::uint8_t* cur_ = nullptr;
    const std::uint8_t* end_ = nullptr;
    std::uint64_t base_ = 0;  // position of begin_
    std::uint64_t limit_ = UINT64_MAX;
    std::string error_;
};

// One little-endian base-128 varint of at most ten bytes. Bits past the 64th are
// dropped; a tenth byte that still has its top bit set is "varint overflow".
std::optional<std::uint64_t> readVarintReader(ByteReader& reader);

// Consumes one value of the wire type: 0 varint, 1 eight bytes, 2 length-delimited,
// 5 four bytes. Groups (3, 4) and 6, 7 fail with "unknown wire type: N".
bool skipWireTypeReader(ByteReader& reader, std::uint64_t wireType);

struct TagName {
    std::string name;           // raw bytes; empty when the entry has no usable name
    std::uint64_t consumed = 0; // bytes of the entry consumed, never more than its length
};

// With the reader at the first byte of an entry's body of `entryLength` bytes, scans the
// entry's fields up to its first field 1 (wire type 2) and returns its bytes. A field
// that would reach past the entry's end, a name longer than kMaxTagNameLength and any
// read failure give an empty name. Never reads past the entry.
TagName extractTagName(ByteReader& reader, std::uint64_t entryLength);

// Walks the whole input once; upper-cased, non-empty, distinct names, sorted by byte
// value. Corrupt or truncated input ends the walk quietly with the names found so far.
std::vector<std::string> parseGeoTags(ByteReader& reader);

struct GeoTagFile {
    std::vector<std::string> names;
    // Set only when the file could not be opened ("open PATH: reason").
    std::optional<std::string> openError;
};

// The same over a file, read through a 64 KiB buffer.
GeoTagFile parseGeoTags(const std::string& path);

// Simple upper-case mapping per character (Latin, Greek, Cyrillic, Armenian and
// full-width Latin letters; other characters unchanged). Invalid UTF-8 bytes become
// U+FFFD, as they would when the name is written as JSON text.
std::string upperTagName(std::string_view name);

}  // namespace zv::geo
