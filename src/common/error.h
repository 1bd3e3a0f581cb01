#pragma once
// Error values for operations that can fail; nothing is thrown across operations.
#include <expected>
#include <string>
#include <utility>

namespace zv {

struct Error {
    std::string message;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error{std::move(message)});
}

// "outer: inner" wrapping, as the internal texts are built.
inline std::unexpected<Error> wrap(std::string_view prefix, const Error& inner) {
    std::string text(prefix);
    text += inner.message;
    return fail(std::move(text));
}

}  // namespace zv
