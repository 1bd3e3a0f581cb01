/*
 * Hashes byte strings with OpenSSL, and compresses and restores them with zlib. The caller must
 * keep the original length beside the compressed bytes, because decompressBlob sizes its output by
 * it and accepts only an exact match.
 */
#include "history/blobs.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <climits>

namespace zv::history {

std::string contentHash(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // A digest failure yields an empty string, which a caller must not take for a hash.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
        // High four bits first, so the byte 0xAF becomes "af".
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

Result<std::string> compressBlob(std::string_view bytes) {
    if (bytes.size() > UINT_MAX / 2) return fail("content too large to compress");
    // compressBound gives the worst-case size, so the output always fits. compress2 then sets room
    // to the length actually used, and the resize cuts off the rest.
    uLongf room = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(room, '\0');
    // Level 6: lists shrink about sixfold; the faster levels cost a third more room.
    const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &room,
                             reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()), 6);
    if (rc != Z_OK) return fail("compress: zlib error " + std::to_string(rc));
    out.resize(room);
    return out;
}

Result<std::string> decompressBlob(std::string_view stored, std::size_t size) {
    if (size > UINT_MAX / 2 || stored.size() > UINT_MAX / 2) return fail("stored content too large");
    std::string out(size, '\0');
    uLongf produced = static_cast<uLongf>(size);
    uLong consumed = static_cast<uLong>(stored.size());
    // uncompress2 reports how much input it used, so trailing bytes show.
    const int rc = uncompress2(reinterpret_cast<Bytef*>(out.data()), &produced,
                               reinterpret_cast<const Bytef*>(stored.data()), &consumed);
    // A full output together with Z_BUF_ERROR means the stream had not ended after `size` bytes.
    if (rc == Z_BUF_ERROR && produced == size) return fail("stored content is longer than recorded");
    if (rc != Z_OK) return fail("damaged stored content (zlib error " + std::to_string(rc) + ")");
    if (produced != size) return fail("stored content is shorter than recorded");
    if (consumed != stored.size()) return fail("trailing bytes after stored content");
    return out;
}

}  // namespace zv::history
