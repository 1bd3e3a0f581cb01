/*
 * Implements the header lookups and edits of requests and replies on a plain list of fields,
 * scanned in order and matched without regard to case.
 */
#include "server/http.h"

#include <algorithm>

namespace zv {

std::string_view findHeader(const std::vector<HeaderField>& fields, std::string_view name) {
    for (const auto& field : fields)
        if (equalsIgnoreCase(field.name, name)) return field.value;
    // An absent field looks the same as an empty one; hasHeader tells them apart for a reply.
    return {};
}

std::vector<std::string_view> Request::headerValues(std::string_view name) const {
    std::vector<std::string_view> values;
    for (const auto& field : headers)
        if (equalsIgnoreCase(field.name, name)) values.push_back(field.value);
    return values;
}

Task<void> alreadyAnswered() { co_return; }

bool Response::hasHeader(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const HeaderField& field) { return equalsIgnoreCase(field.name, name); });
}

void Response::setHeader(std::string_view name, std::string value) {
    std::erase_if(headers, [&](const HeaderField& field) { return equalsIgnoreCase(field.name, name); });
    // The replaced field moves to the end of the list.
    headers.push_back({std::string(name), std::move(value)});
}

void Response::addHeader(std::string_view name, std::string value) {
    headers.push_back({std::string(name), std::move(value)});
}

}  // namespace zv
