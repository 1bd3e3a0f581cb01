/*
 * Downloads geo data files, adds their paths to the daemon settings and gets the daemon to load
 * them. updateGeoFiles drives the chain: make the directory, fetch the files one after another,
 * merge the paths that came into the settings, schedule the index rebuild, restart. Failures land
 * in separate fields of the report, from which the callers word their reply or log lines. The
 * listing functions stand apart from that chain and look at the disk anew on each call.
 */
#include "geo/geo_files.h"

#include "build_settings.h"
#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "daemon/service.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>

namespace zv::geo {

namespace {

using nlohmann::ordered_json;

AsyncMutex& geoDownloadMutex() {
    static AsyncMutex mutex;
    return mutex;
}

// Inserts no separator, so the directory must end in a slash: "/a" and "x.dat" would give
// "/ax.dat".
std::string joinDirectory(const std::string& directory, const std::string& name) { return directory + name; }

}  // namespace

Task<GeoUpdateReport> updateGeoFiles(std::vector<GeoFileSpec> files, GeoUpdateRun run) {
    GeoUpdateReport report;
    if (auto made = makeDirectories(kGeoDirectory); !made) {
        report.directoryError = made.error();
        co_return report;
    }
    std::vector<std::string> geoipPaths, geositePaths;
    bool allDownloaded = true;
    for (auto& offer : files) {
        auto downloaded = co_await downloadGeoFile(offer.url, offer.filename);
        std::optional<Error> error;
        if (downloaded) {
            const std::string path = joinDirectory(kGeoDirectory, offer.filename);
            (offer.geoType == "geoip" ? geoipPaths : geositePaths).push_back(path);
        } else {
            error = downloaded.error();
            allDownloaded = false;
        }
        report.downloads.emplace_back(std::move(offer), std::move(error));
    }
    // With no successful download the settings file stays untouched; otherwise only the paths that
    // were downloaded are merged in.
    if (!geoipPaths.empty() || !geositePaths.empty()) {
        auto added = co_await addGeoPathsToConfig(geoipPaths, geositePaths);
        if (!added) {
            report.settingsError = added.error();
            if (run == GeoUpdateRun::fromPage) co_return report;
        }
    }
    scheduleGeoIndexRebuild();
    // A daily run with one file of two failed ends here, with the index rebuild already scheduled
    // and report.restart empty.
    if (run == GeoUpdateRun::daily && !allDownloaded) co_return report;
    report.restart = co_await daemon::restartServiceProperly();
    co_return report;
}

const std::vector<GeoFileSpec>& offeredGeoFiles() {
    static const std::vector<GeoFileSpec> files = {
        {std::string(settings::kGeoIpUrl), "geoip_QN.dat", "geoip"},
        {std::string(settings::kGeoSiteUrl), "geosite_QN.dat", "geosite"},
    };
    return files;
}

std::vector<GeoFileSpec> selectGeoFiles(const std::vector<std::string>& names) {
    const auto& offered = offeredGeoFiles();
    // "all" counts only as the sole name: for {"all", "geoip_QN.dat"} the search below matches
    // just the geoip file. Names that match nothing give an empty list, which is not the same as
    // asking for everything.
    if (names.empty() || (names.size() == 1 && names.front() == "all")) return offered;
    std::vector<GeoFileSpec> selected;
    for (const auto& offer : offered) {
        if (std::find(names.begin(), names.end(), offer.filename) != names.end()) selected.push_back(offer);
    }
    return selected;
}

GeoFileInfo geoFileInfo(const GeoFileSpec& offer, const std::string& directory) {
    GeoFileInfo info;
    info.filename = offer.filename;
    info.path = joinDirectory(directory, offer.filename);
    info.geoType = offer.geoType;
    info.url = offer.url;
    struct stat st {};
    // A failing stat, whatever its reason, leaves exists false, size 0 and modTime empty.
    if (::stat(info.path.c_str(), &st) == 0) {
        info.exists = true;
        info.size = static_cast<std::int64_t>(st.st_size);
        info.modTime = formatLocalTime(st.st_mtime, "%Y-%m-%d %H:%M");
    }
    return info;
}

ordered_json geoFileInfoJson(const GeoFileInfo& info) {
    ordered_json json;
    json["filename"] = info.filename;
    json["path"] = info.path;
    json["exists"] = info.exists;
    if (info.size != 0) json["size"] = info.size;
    if (info.exists) json["modTime"] = info.modTime;
    json["geoType"] = info.geoType;
    json["url"] = info.url;
    return json;
}

HttpClientOptions geoDownloadClientOptions() { return outsideClientOptions(std::numeric_limits<std::size_t>::max()); }

Task<Result<void>> downloadGeoFile(std::string url, std::string filename) {
    GeoDownloadTarget target;
    co_return co_await downloadGeoFileTo(std::move(url), std::move(filename), std::move(target));
}

Task<Result<void>> downloadGeoFileTo(std::string url, std::string filename, GeoDownloadTarget target) {
    const std::string finalPath = joinDirectory(target.directory, filename);
    // The guard lives until the coroutine ends, so the lock covers the transfer as well as the
    // final rename; a second download waits here.
    auto guard = co_await geoDownloadMutex().lock();

    if (auto parsed = parseHttpUrl(url); !parsed) co_return wrap("ошибка создания запроса: ", parsed.error());
    HttpRequest request{.url = url};
    // A fixed temporary name: a crash leaves one file behind, which the next download reuses.
    auto temporary = std::make_shared<AtomicFileWriter>(finalPath, finalPath + ".tmp");
    // Set by the sink, whose failures are told apart from transport ones.
    auto sinkError = std::make_shared<std::optional<std::string>>();
    // The sink is moved into the client, while this function still has to ask the writer and the
    // error text afterwards, hence the shared ownership.
    HttpBodySink sink{
        .onHeader = [temporary, sinkError](const HttpResponse& head) -> Result<bool> {
            // Nothing is opened for another status, so an error page never reaches the temporary
            // file; the status itself is reported after the call.
            if (head.status != 200) return false;
            if (auto created = temporary->open(); !created) {
                *sinkError = "ошибка создания временного файла: " + created.error().message;
                return std::unexpected(created.error());
            }
            return true;
        },
        .onData = [temporary, sinkError](std::string_view chunk) -> Result<void> {
            auto written = temporary->write(chunk);
            if (!written) *sinkError = "ошибка записи: " + written.error().message;
            return written;
        },
    };
    auto options = target.client;
    auto response = co_await httpDownload(std::move(request), std::move(options), std::move(sink));
    if (!response) {
        // The order picks the message: a sink failure has its own text, an opened temporary means
        // the transfer broke after the 200 header, and otherwise it failed before a file was
        // created.
        if (*sinkError) co_return fail(**sinkError);
        if (temporary->opened()) co_return wrap("ошибка записи: ", response.error());
        co_return wrap("ошибка загрузки: ", response.error());
    }
    if (response->status != 200) co_return fail("HTTP " + std::to_string(response->status));
    // The old file is replaced only after finish has succeeded, so a write that fails at the end
    // cannot put a partial file in its place.
    if (auto finished = temporary->finish(); !finished) co_return wrap("ошибка записи: ", finished.error());
    if (auto renamed = temporary->replaceTarget(); !renamed) {
        co_return wrap("ошибка переноса файла: ", renamed.error());
    }
    co_return Result<void>{};
}

daemon::ZvCoreConfig withGeoPaths(daemon::ZvCoreConfig config, const std::vector<std::string>& geoipPaths,
                                  const std::vector<std::string>& geositePaths) {
    const auto add = [](std::vector<std::string>& list, const std::vector<std::string>& paths) {
        for (const auto& path : paths) {
            // The list grows during the loop, so repeats within paths are dropped too: {a} plus
            // {a, b, b} becomes {a, b}.
            if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(path);
        }
    };
    add(config.geoIPFiles, geoipPaths);
    add(config.geoSiteFiles, geositePaths);
    return config;
}

Task<Result<void>> addGeoPathsToConfig(std::vector<std::string> geoipPaths, std::vector<std::string> geositePaths) {
    std::string settingsPath = daemon::kZvCoreConfigPath;
    co_return co_await addGeoPathsToConfigFile(std::move(geoipPaths), std::move(geositePaths), std::move(settingsPath));
}

Task<Result<void>> addGeoPathsToConfigFile(std::vector<std::string> geoipPaths, std::vector<std::string> geositePaths,
                                           std::string settingsPath) {
    auto guard = co_await daemon::zvCoreConfigMutex().lock();
    auto load = daemon::loadZvCoreConfig(settingsPath);
    // After a read error config holds only the lines read so far, and saving it would lose the
    // rest of the file. A missing file is no error, so the paths are then saved together with the
    // defaults.
    if (load.error) co_return std::unexpected(*load.error);
    co_return daemon::saveZvCoreConfig(withGeoPaths(std::move(load.config), geoipPaths, geositePaths), settingsPath);
}

}  // namespace zv::geo
