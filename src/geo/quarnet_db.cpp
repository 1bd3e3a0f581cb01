#include "geo/quarnet_db.h"

#include "common/json.h"

#include <zlib.h>

#include <array>

namespace zv::geo {

namespace {

constexpr std::size_t kGzipHeaderSize = 10;

}  // namespace

Result<std::string> gunzip(std::string_view compressed, std::size_t limit) {
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return fail("gzip: cannot start the decompressor");
    struct End {
        z_stream* stream;
        ~End() { inflateEnd(stream); }
    } end{&stream};

    std::string out;
    std::array<unsigned char, 65536> chunk;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    for (;;) {
        stream.next_out = chunk.data();
        stream.avail_out = static_cast<uInt>(chunk.size());
        const int rc = inflate(&stream, Z_NO_FLUSH);
        const std::size_t produced = chunk.size() - stream.avail_out;
        if (produced > limit - out.size()) return fail("decompressed data exceeds " + std::to_string(limit) + " bytes");
        out.append(reinterpret_cast<const char*>(chunk.data()), produced);
        if (rc == Z_STREAM_END) {
            if (stream.avail_in == 0) return out;
            inflateReset(&stream);  // another member follows
            continue;
        }
        if (rc == Z_BUF_ERROR || (rc == Z_OK && stream.avail_in == 0 && produced == 0)) return fail("unexpected EOF");
        if (rc != Z_OK) return fail(std::string("gzip: ") + (stream.msg ? stream.msg : "corrupt data"));
    }
}

Result<nlohmann::json> decodeQuarnetDB(std::string_view compressed, const std::optional<Error>& bodyError,
                                      std::size_t limit) {
    if (compressed.size() < kGzipHeaderSize) {
        const std::string why = bodyError ? bodyError->message : compressed.empty() ? "EOF" : "unexpected EOF";
        return fail("Ошибка распаковки: " + why);
    }
    if (static_cast<unsigned char>(compressed[0]) != 0x1f || static_cast<unsigned char>(compressed[1]) != 0x8b ||
        compressed[2] != 8) {
        return fail("Ошибка распаковки: gzip: invalid header");
    }
    if (bodyError) return wrap("Ошибка чтения: ", *bodyError);
    auto text = gunzip(compressed, limit);
    if (!text) return wrap("Ошибка чтения: ", text.error());

    auto parsed = parseJson(*text);
    if (!parsed) return wrap("Ошибка разбора JSON: ", parsed.error());
    nlohmann::json json = std::move(*parsed);
    if (!json.is_object()) {
        return fail(std::string("Ошибка разбора JSON: json: cannot unmarshal ") + json.type_name() +
                    " into an object of strings");
    }
    for (const auto& [key, value] : json.items()) {
        if (!value.is_string()) {
            return fail(std::string("Ошибка разбора JSON: json: cannot unmarshal ") + value.type_name() +
                        " into the string of \"" + key + "\"");
        }
    }
    return json;
}

}  // namespace zv::geo
