#pragma once
// The offered geo data files: their listing, their download into the geo directory and
// the daemon settings that make the daemon load them.
#include "common/async.h"
#include "common/error.h"
#include "common/http_client.h"
#include "daemon/service.h"
#include "daemon/zvcore_config.h"
#include "geo/tag_index.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zv::geo {

struct GeoFileSpec {
    std::string url;
    std::string filename;
    std::string geoType;  // "geoip" or "geosite"
};

// In the order of listing, downloading and logging.
const std::vector<GeoFileSpec>& offeredGeoFiles();

// The files a download request names: all of them for no names or just "all", otherwise
// those named (exactly), in offered order; unknown names are ignored.
std::vector<GeoFileSpec> selectGeoFiles(const std::vector<std::string>& names);

// One entry of the listing; size 0 and an empty time are left out of the JSON.
struct GeoFileInfo {
    std::string filename;
    std::string path;
    bool exists = false;
    std::int64_t size = 0;
    std::string modTime;  // local "YYYY-MM-DD HH:MM"
    std::string geoType;
    std::string url;
};
GeoFileInfo geoFileInfo(const GeoFileSpec& offer, const std::string& directory);
nlohmann::ordered_json geoFileInfoJson(const GeoFileInfo& info);

// The outside client with no size limit: only the 300-second deadline bounds a download,
// and a browser that goes away does not cancel it.
HttpClientOptions geoDownloadClientOptions();

struct GeoDownloadTarget {
    std::string directory = kGeoDirectory;  // with the trailing slash
    HttpClientOptions client = geoDownloadClientOptions();
};

// Fetches one file into directory + filename through directory + filename + ".tmp", so a
// failed or interrupted download leaves the old file as it was and no temporary behind.
// Downloads are serialised process-wide: a manual one and a scheduled one never write
// the same temporary file at once. The error texts are the user-facing ones.
Task<Result<void>> downloadGeoFile(std::string url, std::string filename);
Task<Result<void>> downloadGeoFileTo(std::string url, std::string filename, GeoDownloadTarget target);

// Appends the paths not listed yet to GeoIPFiles and GeoSiteFiles and saves the settings,
// holding the settings lock from load to save.
Task<Result<void>> addGeoPathsToConfig(std::vector<std::string> geoipPaths, std::vector<std::string> geositePaths);
Task<Result<void>> addGeoPathsToConfigFile(std::vector<std::string> geoipPaths, std::vector<std::string> geositePaths,
                                           std::string settingsPath);

// The settings change itself, without the lock.
daemon::ZvCoreConfig withGeoPaths(daemon::ZvCoreConfig config, const std::vector<std::string>& geoipPaths,
                                  const std::vector<std::string>& geositePaths);

// What one run of the update workflow did.
struct GeoUpdateReport {
    std::optional<Error> directoryError;  // the geo directory could not be made; nothing else was done
    std::vector<std::pair<GeoFileSpec, std::optional<Error>>> downloads;  // in order; no error: downloaded
    std::optional<Error> settingsError;   // downloaded, but not recorded in the daemon settings
    std::optional<daemon::RestartOutcome> restart;  // set when the daemon was restarted
};

// Who runs the update: a download from the page stops at a settings failure and restarts
// the daemon whatever came; the daily update re-indexes after a settings failure too,
// and restarts the daemon only when every file came.
enum class GeoUpdateRun { fromPage, daily };

// The workflow both share: downloads `files` into the geo directory, records them in the
// daemon settings, starts a rebuild of the tag index and restarts the daemon.
Task<GeoUpdateReport> updateGeoFiles(std::vector<GeoFileSpec> files, GeoUpdateRun run);

}  // namespace zv::geo
