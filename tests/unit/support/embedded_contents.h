#pragma once
// The bytes of an embedded file as served without compression.
#include "server/embedded.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zv::testing {

inline std::string embeddedContents(const EmbeddedFile& file) {
    if (!file.gzipped) return std::string(file.data);
    auto inflated = inflateEmbeddedFile(file);
    EXPECT_TRUE(inflated) << file.path << ": " << inflated.error().message;
    return inflated.value_or("");
}

// By path; empty when there is no such file.
inline std::string embeddedContents(std::string_view path) {
    const auto* file = findEmbeddedFile(path);
    return file ? embeddedContents(*file) : std::string();
}

}  // namespace zv::testing
