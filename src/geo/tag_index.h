#pragma once
// The geo tag index: the sorted tag names of every configured geoip and geosite file,
// kept in a small JSON file so requests never read the geo files themselves.
//
// Rebuilds read multi-MiB files, so they run on a worker thread of their own, one at a
// time under the index lock; the loop thread only loads the small index file.
#include "common/async.h"
#include "common/error.h"
#include "daemon/zvcore_config.h"

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace zv::geo {

inline constexpr const char* kGeoDirectory = "/opt/etc/Zelvora/geofile/";
inline constexpr const char* kGeoIndexPath = "/opt/etc/Zelvora/geofile/geo-index.json";
// An index we write stays far below this; a larger file is refused rather than loaded.
inline constexpr std::size_t kMaxGeoIndexSize = 16 << 20;

struct GeoIndex {
    std::vector<std::string> ipTags;
    std::vector<std::string> siteTags;
    std::string indexedAt;

    bool operator==(const GeoIndex&) const = default;
};

struct GeoTagResult {
    std::string name;
    bool inIp = false;
    bool inSite = false;

    bool operator==(const GeoTagResult&) const = default;
};

// Where the daemon settings are read from and the index is written to.
struct GeoIndexPaths {
    std::string settings = daemon::kZvCoreConfigPath;
    std::string index = kGeoIndexPath;
};

// Rebuilds and writes the index under the index lock. Blocks while it reads the geo
// files: call it off the loop thread (rebuildGeoIndex, scheduleGeoIndexRebuild).
Result<void> indexAllGeoFiles(const GeoIndexPaths& paths);

// The stored index; nullopt (no error) when the file does not exist.
Result<std::optional<GeoIndex>> loadGeoIndex(const std::string& path);

// The file form: compact, keys "ip_tags", "site_tags", "indexed_at", no line feed.
std::string geoIndexJson(const GeoIndex& index);
Result<GeoIndex> geoIndexFromJson(std::string_view text);

// Local time as 2025-06-01T04:00:07+03:00, with "Z" for a zero offset.
std::string formatIndexTime(std::time_t time);

// Every name of the index once, with the kinds of file it is in, by byte order.
std::vector<GeoTagResult> mergeGeoTags(const GeoIndex& index);

// indexAllGeoFiles on the geo worker thread; resumes on the caller's executor.
Task<Result<void>> rebuildGeoIndex(GeoIndexPaths paths);

// The merged list; rebuilds first (inside the call) when there is no index file.
Task<Result<std::vector<GeoTagResult>>> getAllGeoTags(GeoIndexPaths paths);

// Starts a rebuild in the background and returns at once: after geo downloads and
// after the scheduled geo update. Errors end up in the log only.
void scheduleGeoIndexRebuild();
void scheduleGeoIndexRebuild(GeoIndexPaths paths);

}  // namespace zv::geo
