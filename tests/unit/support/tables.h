#pragma once
// Tables of cases kept in tests/tables/ and read by the page's node tests as well, so the
// server and the page check one set of cases.
#include "common/json.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace zv::testing {

inline nlohmann::json readTable(const std::string& name) {
    const auto path = std::filesystem::path(ZV_SOURCE_DIR) / "tests/tables" / name;
    auto table = zv::parseJson(slurp(path.string()));
    if (!table) {
        ADD_FAILURE() << path << ": " << table.error().message;
        return nlohmann::json::object();
    }
    return *table;
}

}  // namespace zv::testing
