#include "geo/geo_files.h"

#include "build_settings.h"
#include "common/json.h"
#include "common/text.h"
#include "daemon/service.h"
#include "common/files.h"
#include "server/reply.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>

namespace zv::geo {

namespace {

using ordered = nlohmann::ordered_json;

AsyncMutex& geoDownloadMutex() {
    static AsyncMutex mutex;
    return mutex;
}

// The temporary file of one download: removed unless it was renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (created_ && !kept_) ::unlink(path_.c_str());
    }

    // Truncates a temporary an earlier crash left behind.
    Result<void> create() {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd_ < 0) return fail(systemErrorText("open", path_, errno));
        created_ = true;
        if (::fchmod(fd_, 0644) != 0) return fail(systemErrorText("chmod", path_, errno));
        return {};
    }

    Result<void> write(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(systemErrorText("write", path_, errno));
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    // Flushed to disk first, so a power cut after the rename cannot leave an empty file;
    // a replaced file keeps its mode.
    Result<void> finish() {
        if (::fsync(fd_) != 0) return fail(systemErrorText("sync", path_, errno));
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) return fail(systemErrorText("close", path_, errno));
        return {};
    }

    Result<void> renameTo(const std::string& target) {
        struct stat old {};
        if (::stat(target.c_str(), &old) == 0) ::chmod(path_.c_str(), old.st_mode & 07777);
        if (::rename(path_.c_str(), target.c_str()) != 0) {
            return fail(systemErrorText("rename " + path_ + " to", target, errno));
        }
        kept_ = true;
        return {};
    }

    bool opened() const { return created_; }

private:
    std::string path_;
    int fd_ = -1;
    bool created_ = false;
    bool kept_ = false;
};

std::string joinDirectory(const std::string& directory, const std::string& name) { return directory + name; }

ordered updateReply(bool success, const std::string& message, const nlohmann::json& results,
                    const std::string& details = {}) {
    ordered reply;
    reply["success"] = success;
    reply["message"] = message;
    if (!results.empty()) reply["results"] = results;
    if (!details.empty()) reply["details"] = details;
    return reply;
}

void listGeoFiles(Response& response) {
    auto files = ordered::array();
    for (const auto& offer : offeredGeoFiles()) files.push_back(geoFileInfoJson(geoFileInfo(offer, kGeoDirectory)));
    ordered reply;
    reply["success"] = true;
    reply["dir"] = kGeoDirectory;
    reply["files"] = std::move(files);
    respondJSON(response, reply);
}

Task<void> downloadGeoFiles(Request& request, Response& response) {
    auto names = decodeGeoFileNames(request.body);
    if (!names || request.bodyTooLarge) {
        respondJSON(response, updateReply(false, "Неверный формат данных", nlohmann::json::object()));
        co_return;
    }
    const auto selected = selectGeoFiles(*names);
    if (!makeDirectories(kGeoDirectory)) {
        respondJSON(response, updateReply(false, "Не удалось создать директорию", nlohmann::json::object()));
        co_return;
    }
    nlohmann::json results = nlohmann::json::object();
    std::vector<std::string> geoipPaths, geositePaths;
    for (const auto& offer : selected) {
        auto downloaded = co_await downloadGeoFile(offer.url, offer.filename);
        if (!downloaded) {
            results[offer.filename] = "ошибка: " + downloaded.error().message;
            continue;
        }
        results[offer.filename] = "успешно";
        (offer.geoType == "geoip" ? geoipPaths : geositePaths).push_back(joinDirectory(kGeoDirectory, offer.filename));
    }
    if (!geoipPaths.empty() || !geositePaths.empty()) {
        auto added = co_await addGeoPathsToConfig(geoipPaths, geositePaths);
        if (!added) {
            respondJSON(response, updateReply(false, "Файлы загружены, но ошибка обновления конфигурации: " +
                                                         added.error().message,
                                              results));
            co_return;
        }
    }
    scheduleGeoIndexRebuild();
    const auto outcome = co_await daemon::restartServiceProperly();
    respondJSON(response, updateReply(outcome.success, outcome.message, results, outcome.details));
}

}  // namespace

const std::vector<GeoFileSpec>& offeredGeoFiles() {
    static const std::vector<GeoFileSpec> files = {
        {std::string(settings::kGeoIPURL), "geoip_QN.dat", "geoip"},
        {std::string(settings::kGeoSiteURL), "geosite_QN.dat", "geosite"},
    };
    return files;
}

std::vector<GeoFileSpec> selectGeoFiles(const std::vector<std::string>& names) {
    const auto& offered = offeredGeoFiles();
    if (names.empty() || (names.size() == 1 && names.front() == "all")) return offered;
    std::vector<GeoFileSpec> selected;
    for (const auto& offer : offered) {
        if (std::find(names.begin(), names.end(), offer.filename) != names.end()) selected.push_back(offer);
    }
    return selected;
}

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
        if (!name.is_string()) return fail("files holds a non-string");
        names.push_back(name.get<std::string>());
    }
    return names;
}

GeoFileInfo geoFileInfo(const GeoFileSpec& offer, const std::string& directory) {
    GeoFileInfo info;
    info.filename = offer.filename;
    info.path = joinDirectory(directory, offer.filename);
    info.geoType = offer.geoType;
    info.url = offer.url;
    struct stat st {};
    if (::stat(info.path.c_str(), &st) == 0) {
        info.exists = true;
        info.size = static_cast<std::int64_t>(st.st_size);
        info.modTime = formatLocalTime(st.st_mtime, "%Y-%m-%d %H:%M");
    }
    return info;
}

ordered geoFileInfoJson(const GeoFileInfo& info) {
    ordered json;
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
    auto guard = co_await geoDownloadMutex().lock();

    if (auto parsed = parseHttpUrl(url); !parsed) co_return wrap("ошибка создания запроса: ", parsed.error());
    HttpRequest request{.url = url};
    auto temporary = std::make_shared<TemporaryFile>(finalPath + ".tmp");
    // Set by the sink, whose failures are told apart from transport ones.
    auto sinkError = std::make_shared<std::optional<std::string>>();
    HttpBodySink sink{
        .onHeader = [temporary, sinkError](const HttpResponse& head) -> Result<bool> {
            if (head.status != 200) return false;
            if (auto created = temporary->create(); !created) {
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
        if (*sinkError) co_return fail(**sinkError);
        if (temporary->opened()) co_return wrap("ошибка записи: ", response.error());
        co_return wrap("ошибка загрузки: ", response.error());
    }
    if (response->status != 200) co_return fail("HTTP " + std::to_string(response->status));
    if (auto finished = temporary->finish(); !finished) co_return wrap("ошибка записи: ", finished.error());
    if (auto renamed = temporary->renameTo(finalPath); !renamed) {
        co_return wrap("ошибка переноса файла: ", renamed.error());
    }
    co_return Result<void>{};
}

daemon::ZvCoreConfig withGeoPaths(daemon::ZvCoreConfig config, const std::vector<std::string>& geoipPaths,
                                  const std::vector<std::string>& geositePaths) {
    const auto add = [](std::vector<std::string>& list, const std::vector<std::string>& paths) {
        for (const auto& path : paths) {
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
    if (load.error) co_return std::unexpected(*load.error);
    co_return daemon::saveZvCoreConfig(withGeoPaths(std::move(load.config), geoipPaths, geositePaths), settingsPath);
}

Task<void> geoFilesHandler(Request& request, Response& response) {
    if (request.method == "GET") {
        listGeoFiles(response);
    } else if (request.method == "POST") {
        co_await downloadGeoFiles(request, response);
    } else {
        respondError(response, "Method not allowed", 405);
    }
}

}  // namespace zv::geo
