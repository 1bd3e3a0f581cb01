#pragma once
// Where the shared real data files are: beside the checkout, or named by ZV_TESTDATA
// (a clean clone elsewhere still finds the team's copy).
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace zv::testing {

inline std::string testDataDir(const std::string& sub) {
    std::vector<std::filesystem::path> candidates;
    if (const char* env = std::getenv("ZV_TESTDATA")) candidates.emplace_back(env);
    candidates.push_back(std::filesystem::path(ZV_SOURCE_DIR) / "../shared/testdata");
    candidates.emplace_back("/work/shared/testdata");
    for (const auto& dir : candidates)
        if (std::filesystem::exists(dir / sub)) return (dir / sub).string();
    return (candidates.back() / sub).string();
}

}  // namespace zv::testing
