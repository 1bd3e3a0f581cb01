/*
 * Builds the JSON index of geo tag names and serves merged tag lists from it. A rebuild reads the
 * settings, gathers names from each configured file through parseGeoTags and writes the result to
 * disk, on a one-thread pool and under one mutex. The request side loads that file and merges its
 * two lists by name; it awaits a rebuild only when the file is absent. The two sides share no
 * index in memory: the file is what passes between them.
 */
#include "geo/tag_index.h"

#include "common/asio.h"
#include "common/files.h"
#include "common/json.h"
#include "common/log.h"
#include "common/text.h"
#include "common/worker.h"
#include "geo/tag_reader.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace zv::geo {

namespace {

// Held for the whole of each rebuild, so rebuilds never overlap or write the file at
// the same time. Loads do not take it: the file is replaced atomically.
std::mutex& indexMutex() {
    static std::mutex mutex;
    return mutex;
}

// One thread for geo file work, so reading the files never stalls the loop.
boost::asio::thread_pool& geoWorker() {
    ioContext();  // constructed first, so it outlives the worker at exit
    static boost::asio::thread_pool pool(1);
    return pool;
}

// Blank entries are dropped, while the others are returned exactly as written, so the trimming
// decides only whether an entry counts.
std::vector<std::string> configuredPaths(const std::vector<std::string>& entries) {
    std::vector<std::string> paths;
    for (const auto& entry : entries)
        if (!trimSpace(entry).empty()) paths.push_back(entry);
    return paths;
}

// The union of the files' names, sorted by byte value. A file that cannot be opened is
// logged and left out. The union is capped like a single file's names.
std::vector<std::string> collectTags(const std::vector<std::string>& paths) {
    std::set<std::string> names;
    for (const auto& path : paths) {
        GeoTagFile file = parseGeoTags(path);
        if (file.openError) {
            logLine("geo-index: ошибка парсинга " + path + ": " + *file.openError);
            continue;
        }
        // Names read before a failure in mid-file arrive here like any others, since openError
        // covers the opening only.
        for (auto& name : file.names) {
            // At the cap, a name already in the set is passed over, while the first new one ends
            // this file. The outer loop goes on, but later files can then add nothing new.
            if (names.size() >= kMaxTagNames && !names.contains(name)) break;
            names.insert(std::move(name));
        }
    }
    std::vector<std::string> list;
    // Set elements are const, so each node is extracted to let its string be moved instead of
    // copied. Taking begin() each time keeps the byte order.
    list.reserve(names.size());
    while (!names.empty()) list.push_back(std::move(names.extract(names.begin()).value()));
    return list;
}

// With a C library other than glibc this does nothing.
void returnFreedMemory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

// The caller must hold the index lock. Failures while loading the settings come before the first
// write, so they leave an existing index file as it was.
Result<void> rebuild(const GeoIndexPaths& paths) {
    auto load = daemon::loadZvCoreConfig(paths.settings);
    if (load.error) return wrap("не удалось загрузить конфигурацию: ", *load.error);
    auto ipPaths = configuredPaths(load.config.geoIPFiles);
    auto sitePaths = configuredPaths(load.config.geoSiteFiles);
    // One kind is enough: with geoip files alone the index is written with an empty site_tags
    // list.
    if (ipPaths.empty() && sitePaths.empty()) return fail("geo файлы не настроены");

    GeoIndex index;
    index.ipTags = collectTags(ipPaths);
    index.siteTags = collectTags(sitePaths);
    index.indexedAt = formatIndexTime(std::time(nullptr));
    std::string text = geoIndexJson(index);

    // The directory has to exist before the index can be written into it, as on a first run.
    if (auto made = makeDirectories(parentDirectory(paths.index)); !made)
        return wrap("не удалось создать директорию: ", made.error());
    if (auto written = writeFileContent(paths.index, text); !written)
        return wrap("не удалось сохранить индекс: ", written.error());
    logLine("geo-index: индексировано IP тегов: " + std::to_string(index.ipTags.size()) +
            ", SITE тегов: " + std::to_string(index.siteTags.size()));
    return {};
}

// A missing key and a null both give an empty list. One non-string element fails the whole list,
// so a caller never gets part of it.
Result<std::vector<std::string>> stringList(const nlohmann::json& object, const char* key) {
    std::vector<std::string> list;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return list;
    if (!it->is_array()) return fail(std::string(key) + " is not an array");
    list.reserve(it->size());
    for (const auto& item : *it) {
        if (!item.is_string()) return fail(std::string(key) + " holds a non-string");
        list.push_back(item.get<std::string>());
    }
    return list;
}

}  // namespace

Result<void> indexAllGeoFiles(const GeoIndexPaths& paths) {
    std::lock_guard lock(indexMutex());
    auto result = rebuild(paths);
    // The working sets are gone by now; hand their pages back to the system.
    returnFreedMemory();
    return result;
}

// ordered_json keeps insertion order, so the order of these assignments is the key order in the
// file.
std::string geoIndexJson(const GeoIndex& index) {
    nlohmann::ordered_json json;
    json["ip_tags"] = index.ipTags;
    json["site_tags"] = index.siteTags;
    json["indexed_at"] = index.indexedAt;
    return compactJson(json);
}

Result<GeoIndex> geoIndexFromJson(std::string_view text) {
    auto parsed = parseJson(text);
    if (!parsed) return fail("invalid JSON");
    const nlohmann::json json = std::move(*parsed);
    GeoIndex index;
    // A bare null counts as an empty index and not as damage; other non-object values are errors.
    if (json.is_null()) return index;
    if (!json.is_object()) return fail("the index is not an object");
    auto ip = stringList(json, "ip_tags");
    if (!ip) return std::unexpected(ip.error());
    auto site = stringList(json, "site_tags");
    if (!site) return std::unexpected(site.error());
    index.ipTags = std::move(*ip);
    index.siteTags = std::move(*site);
    if (auto it = json.find("indexed_at"); it != json.end() && !it->is_null()) {
        if (!it->is_string()) return fail("indexed_at is not a string");
        index.indexedAt = it->get<std::string>();
    }
    return index;
}

Result<std::optional<GeoIndex>> loadGeoIndex(const std::string& path) {
    auto content = readFileContent(path, kMaxGeoIndexSize);
    if (!content) {
        // Existence is checked only after the read has failed, to tell an absent file (nullopt,
        // which makes getAllGeoTags rebuild) from one that is there but cannot be read (an error).
        if (!pathExists(path)) return std::optional<GeoIndex>();
        return std::unexpected(content.error());
    }
    auto index = geoIndexFromJson(*content);
    if (!index) return wrap("decode " + path + ": ", index.error());
    return std::optional<GeoIndex>(std::move(*index));
}

std::string formatIndexTime(std::time_t time) {
    std::tm local{};
    if (localtime_r(&time, &local) == nullptr) return {};
    char text[64];
    std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    std::string out(text, n);
    // An offset of 12600 seconds gives 210 minutes and is written "+03:30"; -12600 gives "-03:30".
    // The sign is written before labs, so twoDigits only sees non-negative values.
    long offset = local.tm_gmtoff / 60;  // whole minutes, as the offset is written
    if (offset == 0) return out + "Z";
    out += offset < 0 ? '-' : '+';
    offset = std::labs(offset);
    auto twoDigits = [&](long value) {
        if (value < 10) out += '0';
        out += std::to_string(value);
    };
    twoDigits(offset / 60);
    out += ':';
    twoDigits(offset % 60);
    return out;
}

std::vector<GeoTagResult> mergeGeoTags(const GeoIndex& index) {
    std::map<std::string, GeoTagResult> byName;
    for (const auto& name : index.ipTags) byName[name] = GeoTagResult{name, true, false};
    for (const auto& name : index.siteTags) {
        // try_emplace leaves an existing entry alone, so a name already added from ipTags only
        // gains inSite. With ip CN, RU and site CN, GOOGLE the result is CN (both), GOOGLE (site),
        // RU (ip).
        auto [it, added] = byName.try_emplace(name, GeoTagResult{name, false, true});
        if (!added) it->second.inSite = true;
    }
    std::vector<GeoTagResult> list;
    list.reserve(byName.size());
    for (auto& [name, result] : byName) list.push_back(std::move(result));
    return list;
}

Task<Result<void>> rebuildGeoIndex(GeoIndexPaths paths) {
    // The job carries its own copy of the paths, so nothing on the worker thread refers to the
    // caller's data.
    auto work = [paths] { return indexAllGeoFiles(paths); };
    co_return co_await onWorker<Result<void>>(geoWorker(), std::move(work));
}

Task<Result<std::vector<GeoTagResult>>> getAllGeoTags(GeoIndexPaths paths) {
    auto loaded = loadGeoIndex(paths.index);
    // An index that exists but cannot be read or decoded is reported as an error; it does not
    // trigger a rebuild.
    if (!loaded) co_return std::unexpected(loaded.error());
    if (!*loaded) {
        auto rebuilt = co_await rebuildGeoIndex(paths);
        if (!rebuilt) co_return std::unexpected(rebuilt.error());
        // rebuildGeoIndex returns only success or failure, so the new index is read back from
        // disk. The file could be gone again by then, hence the second check for nullopt.
        loaded = loadGeoIndex(paths.index);
        if (!loaded) co_return std::unexpected(loaded.error());
        if (!*loaded) co_return fail("индекс недоступен");
    }
    co_return mergeGeoTags(**loaded);
}

void scheduleGeoIndexRebuild() { scheduleGeoIndexRebuild(GeoIndexPaths{}); }

void scheduleGeoIndexRebuild(GeoIndexPaths paths) {
    // Each call queues a full rebuild of its own, and the single worker thread runs them one after
    // another. No caller waits for the result, so the log is the only place for an error.
    boost::asio::post(geoWorker(), [paths = std::move(paths)] {
        if (auto rebuilt = indexAllGeoFiles(paths); !rebuilt) logLine("geo-index: " + rebuilt.error().message);
    });
}

}  // namespace zv::geo
