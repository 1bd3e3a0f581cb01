/*
 * Binds the geo paths to their handlers behind the session check and turns the results of the geo
 * modules into JSON replies. A download request is decoded, narrowed to offered files, run through
 * updateGeoFiles and answered from its report once the whole run has ended. Failures are told by a
 * false success member and a message in the body.
 */
#include "geo/geo_routes.h"

#include "geo/geo_files.h"
#include "geo/geo_requests.h"
#include "geo/tag_index.h"
#include "server/reply.h"

#include <nlohmann/json.hpp>

namespace zv::geo {

namespace {

using nlohmann::ordered_json;

constexpr const char* kNoGeoFilesMessage = "Geo файлы не найдены. Скачайте их в разделе ZvCore.";

// Empty results and details are left out of the reply rather than sent as empty members.
ordered_json updateReply(bool success, const std::string& message, const nlohmann::json& results,
                    const std::string& details = {}) {
    ordered_json reply;
    reply["success"] = success;
    reply["message"] = message;
    if (!results.empty()) reply["results"] = results;
    if (!details.empty()) reply["details"] = details;
    return reply;
}

ordered_json geoUpdateReply(const GeoUpdateReport& report) {
    if (report.directoryError) return updateReply(false, "Не удалось создать директорию", nlohmann::json::object());
    nlohmann::json results = nlohmann::json::object();
    for (const auto& [offer, error] : report.downloads) {
        results[offer.filename] = error ? "ошибка: " + error->message : std::string("успешно");
    }
    if (report.settingsError) {
        return updateReply(false, "Файлы загружены, но ошибка обновления конфигурации: " + report.settingsError->message,
                           results);
    }
    // A run started with fromPage lacks a restart outcome only after a directory or settings
    // failure, both answered above, so restart is set here. The report of a daily run may lack it
    // without either error and must not be passed in.
    return updateReply(report.restart->success, report.restart->message, results, report.restart->details);
}

}  // namespace

void registerRoutes(RouteTable& routes, PanelContext& context) {
    // Wraps the handler in RequireAuth, so a route added through gated gets the session check;
    // calling routes.handle directly would leave it out.
    auto gated = [&](std::string path, Handler handler, RouteOptions options = {}) {
        routes.handle(std::move(path), context.sessions.RequireAuth(std::move(handler)), options);
    };
    // Oversized bodies get the routes' own JSON refusal.
    gated("/fetch-proxy", onlyMethod("POST", fetchProxyHandler), RouteOptions{.answersOversizeBody = true});
    gated("/quarnet-db", quarnetDBHandler);
    gated("/geo-files", byMethod({{"GET", geoFilesListHandler}, {"POST", geoFilesDownloadHandler}}),
          RouteOptions{.answersOversizeBody = true});
    gated("/geo-tags", geoTagsHandler);
}

Task<void> geoFilesListHandler(Request&, Response& response) {
    auto files = ordered_json::array();
    for (const auto& offer : offeredGeoFiles()) files.push_back(geoFileInfoJson(geoFileInfo(offer, kGeoDirectory)));
    ordered_json reply;
    reply["success"] = true;
    reply["dir"] = kGeoDirectory;
    reply["files"] = std::move(files);
    respondJSON(response, reply);
    co_return;
}

Task<void> geoFilesDownloadHandler(Request& request, Response& response) {
    auto names = decodeGeoFileNames(request.body);
    // The route is registered with answersOversizeBody, so the size flag has to be tested here; an
    // oversized body gets the same refusal as a malformed one.
    if (!names || request.bodyTooLarge) {
        respondJSON(response, updateReply(false, "Неверный формат данных", nlohmann::json::object()));
        co_return;
    }
    const auto report = co_await updateGeoFiles(selectGeoFiles(*names), GeoUpdateRun::fromPage);
    respondJSON(response, geoUpdateReply(report));
}

Task<void> geoTagsHandler(Request&, Response& response) {
    GeoIndexPaths paths;
    auto tags = co_await getAllGeoTags(paths);
    nlohmann::ordered_json reply;
    // Whatever the error was, the page gets the hint to download the files; the error text itself
    // is not passed on.
    if (!tags) {
        reply["success"] = false;
        reply["message"] = kNoGeoFilesMessage;
    } else {
        auto list = nlohmann::ordered_json::array();
        for (const auto& tag : *tags) {
            nlohmann::ordered_json item;
            item["name"] = tag.name;
            item["in_ip"] = tag.inIp;
            item["in_site"] = tag.inSite;
            list.push_back(std::move(item));
        }
        reply["success"] = true;
        reply["tags"] = std::move(list);
    }
    respondJSON(response, reply);
}

}  // namespace zv::geo
