/*
 * Checks a received gzip body in stages, from header and completeness through decompression to
 * JSON and value types, and names the first stage that fails in the error text.
 */
#include "geo/quarnet_db.h"

#include "common/gzip.h"
#include "common/json.h"

namespace zv::geo {

namespace {

constexpr std::size_t kGzipHeaderSize = 10;

}  // namespace

Result<nlohmann::json> decodeQuarnetDb(std::string_view compressed, const std::optional<Error>& bodyError,
                                      std::size_t limit) {
    if (compressed.size() < kGzipHeaderSize) {
        const std::string why = bodyError ? bodyError->message : compressed.empty() ? "EOF" : "unexpected EOF";
        return fail("Ошибка распаковки: " + why);
    }
    // The casts matter where char is signed: 0x8b would read as -117 and never equal 139. The size
    // check above makes the three indexes valid.
    if (static_cast<unsigned char>(compressed[0]) != 0x1f || static_cast<unsigned char>(compressed[1]) != 0x8b ||
        compressed[2] != 8) {
        return fail("Ошибка распаковки: gzip: invalid header");
    }
    // Tested after the header, so a cut body with a good header counts as a read error and is not
    // decompressed.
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
    // {"ads": 5} is refused as a number in place of the string of "ads"; an empty object passes.
    for (const auto& [key, value] : json.items()) {
        if (!value.is_string()) {
            return fail(std::string("Ошибка разбора JSON: json: cannot unmarshal ") + value.type_name() +
                        " into the string of \"" + key + "\"");
        }
    }
    return json;
}

}  // namespace zv::geo
