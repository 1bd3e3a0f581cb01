#include "common/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace zv {

Result<std::string> gunzip(std::string_view compressed, std::size_t limit) {
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return fail("gzip: cannot start the decompressor");
    struct End {
        z_stream* stream;
        ~End() { inflateEnd(stream); }
    } end{&stream};

    // Inflates straight into the result, which holds one byte past the bound so that output
    // beyond it shows. Text shrinks about fourfold: the first guess, capped by the bound, is
    // one exact allocation when the caller knows the size.
    const std::size_t cap = limit == SIZE_MAX ? limit : limit + 1;
    std::string out(std::min(cap, std::max<std::size_t>(compressed.size() * 4, 4096)), '\0');
    std::size_t used = 0;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    for (;;) {
        if (used == out.size()) out.resize(std::min(cap, out.size() * 2));
        const std::size_t room = std::min<std::size_t>(out.size() - used, UINT_MAX);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        stream.avail_out = static_cast<uInt>(room);
        const int rc = inflate(&stream, Z_NO_FLUSH);
        const std::size_t produced = room - stream.avail_out;
        used += produced;
        if (used > limit) return fail("decompressed data exceeds " + std::to_string(limit) + " bytes");
        if (rc == Z_STREAM_END) {
            if (stream.avail_in == 0) {
                out.resize(used);
                return out;
            }
            inflateReset(&stream);  // another member follows
            continue;
        }
        // There is always room for output here, so a stall means the input ran out.
        if (rc == Z_BUF_ERROR || (rc == Z_OK && stream.avail_in == 0 && produced == 0)) return fail("unexpected EOF");
        if (rc != Z_OK) return fail(std::string("gzip: ") + (stream.msg ? stream.msg : "corrupt data"));
    }
}

}  // namespace zv
