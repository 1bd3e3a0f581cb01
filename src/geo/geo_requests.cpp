/*
 * Turns request bodies into a list of file names or a URL string: a null or absent value gives an
 * empty result, a well-formed one its contents, and another shape an error.
 */
#include "geo/geo_requests.h"

#include "common/json.h"

namespace zv::geo {

Result<std::vector<std::string>> decodeGeoFileNames(std::string_view body) {
    auto value = decodeJsonValue(body);
    if (!value) return std::unexpected(value.error());
    std::vector<std::string> names;
    if (value->is_null()) return names;
    if (!value->is_object()) return fail("the request is not a JSON object");
    const auto files = value->find("files");
    if (files == value->end() || files->is_null()) return names;
    if (!files->is_array()) return fail("files is not an array");
    for (const auto& name : *files) {
        // One bad entry refuses the whole request: {"files": ["geoip_QN.dat", 5]} yields an error,
        // not the one valid name.
        if (!name.is_string()) return fail("files holds a non-string");
        names.push_back(name.get<std::string>());
    }
    return names;
}

Result<std::string> decodeFetchUrl(const Request& request) {
    // decodeGeoFileNames sees only the body text, so its handler has to make this check itself.
    if (request.bodyTooLarge) return fail("request body too large");
    auto value = decodeJsonValue(request.body);
    if (!value) return std::unexpected(value.error());
    if (value->is_null()) return std::string();
    if (!value->is_object()) return fail("the request is not a JSON object");
    const auto url = value->find("url");
    if (url == value->end() || url->is_null()) return std::string();
    if (!url->is_string()) return fail("url is not a string");
    return url->get<std::string>();
}

}  // namespace zv::geo
