/*
 * Keeps the directory of Xray JSON documents and the routing file they share. A save writes a copy
 * without its "routing" member, lets the Xray binary test it, renames it over the target and then
 * brings the shared routing file in line. The routing document itself skips the test and is
 * written directly. Changes to the routing file read it whole, edit it in memory and write it
 * back. afterChange_ runs at the end of a successful save.
 */
#include "proxy/config_directory.h"

#include "common/commands.h"
#include "common/files.h"
#include "common/json.h"
#include "proxy/config_document.h"
#include "proxy/routing_document.h"
#include "proxy/xray_outputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <utility>

namespace zv::proxy {

namespace {

using nlohmann::json;

// Far above any document the panel makes (a balancer of 200 servers is some hundred KiB).
constexpr std::size_t kMaxDocumentBytes = 4u << 20;
// A test run that never ends would hold its request for good.
constexpr std::chrono::milliseconds kTestTimeLimit{60'000};

// Texts for the outcome's message; the technical reason travels beside them in its Error.
constexpr const char* kDirectoryFailed = "Ошибка создания директории";
constexpr const char* kParseFailed = "Ошибка парсинга JSON";
constexpr const char* kWriteFailed = "Ошибка записи файла";
constexpr const char* kTestFailed = "Проверка Json завершилась ошибкой:\n";
constexpr const char* kRenameFailed = "Ошибка переименования файла";
constexpr const char* kBalancerRoutingFailed = "Ошибка сохранения маршрутизации балансера";
constexpr const char* kRoutingFailed = "Ошибка обновления маршрутизации";
constexpr const char* kRoutingSaved = "Конфигурация routing сохранена";
constexpr const char* kSaved = "Конфигурация Json сохранена";

// nullopt when nothing is at the path.
Result<std::optional<std::string>> readIfPresent(const std::string& path) {
    // A missing file is a success with an empty optional, distinct from a failed read. The callers
    // depend on this: a read error stops them before they would write a fresh document over an
    // existing one.
    auto text = readFileIfPresent(path, kMaxDocumentBytes);
    if (!text) return wrap("failed to read routing file: ", text.error());
    return text;
}

Result<void> writeDocument(const std::string& path, const json& document) {
    return writeFileContent(path, indentedJson(document));
}

// The first inbound's tag, empty when there is none.
std::string firstInboundTag(const json& document) {
    // Each level's type is checked before it is used, so a document of another shape counts as
    // having no tag.
    auto inbounds = document.find("inbounds");
    if (inbounds == document.end() || !inbounds->is_array() || inbounds->empty()) return {};
    const json& first = inbounds->front();
    if (!first.is_object()) return {};
    auto tag = first.find("tag");
    if (tag == first.end() || !tag->is_string()) return {};
    return tag->get<std::string>();
}

bool isBalancerRouting(const json& routing) {
    if (!routing.is_object()) return false;
    // A null member counts as absent, but an empty array counts as present.
    auto balancers = routing.find("balancers");
    return balancers != routing.end() && !balancers->is_null();
}

// The replaced document's mode carries over to the new one, as with every file we rewrite.
void keepMode(const std::string& from, const std::string& to) {
    struct stat info {};
    // lstat does not follow a symbolic link, so just a regular file passes on its mode. If there
    // is no old document, the new file keeps the mode it was created with. The mask drops the file
    // type bits and keeps the permission and special bits.
    if (::lstat(from.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ::chmod(to.c_str(), info.st_mode & 07777);
}

OperationOutcome failure(const char* message, Error error) { return OperationOutcome{message, std::move(error)}; }

bool hasSuffix(const std::string& text, std::string_view suffix) { return text.ends_with(suffix); }

}  // namespace

// afterChange must hold a callable: it is invoked without a test, and an empty std::function
// throws.
ConfigDirectory::ConfigDirectory(std::string path, std::string xrayBinary, std::function<void()> afterChange)
    : path_(std::move(path)), xrayBinary_(std::move(xrayBinary)), afterChange_(std::move(afterChange)) {}

Task<OperationOutcome> ConfigDirectory::saveAndTestJSON(std::string name, std::string text) const {
    if (auto made = makeDirectories(path_); !made) co_return failure(kDirectoryFailed, made.error());

    // An existing "a.json" is a foreign file and is replaced under that name. Otherwise the name
    // "a" goes to "a_config.json", with "test_a_config.json" as its test copy.
    const std::string foreignFile = path_ + "/" + name + ".json";
    const bool foreign = pathExists(foreignFile);
    const std::string target = foreign ? foreignFile : path_ + "/" + name + "_config.json";
    // The copy lies in the same directory, so the rename stays within one file system, and
    // listConfigs skips its "test_" prefix.
    const std::string temporary = path_ + "/test_" + name + (foreign ? ".json" : "_config.json");

    auto parsed = parseObject(text);
    if (!parsed) co_return failure(kParseFailed, parsed.error());
    json document = std::move(*parsed);
    // Gives the text's memory back before the test run; clear() could keep the buffer.
    std::string().swap(text);

    // The routing document itself is stored as given: it holds no inbound to test, and
    // a test copy without its "routing" member would lose every rule. The name
    // "routing_config" reaches the same file as a foreign file.
    if (name == "routing" || target == routingFile()) {
        {
            if (auto written = writeDocument(target, document); !written) {
                co_return failure(kWriteFailed, written.error());
            }
        }
        afterChange_();
        co_return OperationOutcome{kRoutingSaved, std::nullopt};
    }

    // Stays null when the document has no "routing" member, which isBalancerRouting takes as no
    // balancer. The member is cut out before the copy is written, so neither the tested file nor
    // the final one contains it.
    json routing;
    if (auto member = document.find("routing"); member != document.end()) {
        routing = std::move(*member);
        document.erase(member);
    }

    if (auto written = writeDocument(temporary, document); !written) co_return failure(kWriteFailed, written.error());

    std::string program = xrayBinary_;
    std::vector<std::string> args{"run", "-test", "-c", temporary};
    const CommandResult test = co_await executeCommand(std::move(program), std::move(args), kTestTimeLimit);
    // Both signs are needed: the run must end without an error and its output must contain the
    // success line.
    if (test.error || test.output.find("Configuration OK.") == std::string::npos) {
        ::unlink(temporary.c_str());
        // What a run killed at its limit printed last is no reason; the limit is.
        const std::string reason = test.timedOut ? test.error->message : lastOutputLine(test.output);
        co_return OperationOutcome{kTestFailed + reason, Error{"test failed"}};
    }

    // Renaming the tested file over the target replaces it in one step: a failure leaves
    // the old document in place.
    keepMode(target, temporary);
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        // Saved at once, because the unlink below may change errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        co_return failure(kRenameFailed, Error{systemErrorText("rename", temporary, error)});
    }

    // The shared routing file is adjusted just for the panel's own "_config.json" documents. The
    // new document is already in place by now, so an error from here on concerns the routing file.
    if (!foreign) {
        const std::string tag = firstInboundTag(document);
        if (!tag.empty()) {
            if (isBalancerRouting(routing)) {
                if (auto saved = saveBalancerRoutingConfig(tag, routing); !saved) {
                    co_return failure(kBalancerRoutingFailed, saved.error());
                }
            } else if (auto updated = updateRoutingConfig(tag, tag); !updated) {
                co_return failure(kRoutingFailed, updated.error());
            }
        }
    }
    afterChange_();
    co_return OperationOutcome{kSaved, std::nullopt};
}

// Without extended, only "_config.json" files are listed; with it, foreign ".json" files as well.
// The result is sorted by file name because a directory has no order to rely on.
Result<std::vector<ProxyConfigInfo>> ConfigDirectory::listConfigs(bool extended) const {
    const std::string_view suffix = extended ? ".json" : "_config.json";
    auto entries = directoryEntries(path_);
    // A directory that does not exist yet is an empty list; other errors are reported.
    if (!entries && entries.error() == std::errc::no_such_file_or_directory) return std::vector<ProxyConfigInfo>{};
    if (!entries) return fail("failed to list " + path_ + ": " + entries.error().message());
    std::vector<std::string> files;
    for (auto& file : *entries) {
        if (hasSuffix(file, suffix) && !file.starts_with("test_")) files.push_back(std::move(file));
    }
    std::sort(files.begin(), files.end());

    std::vector<ProxyConfigInfo> configs;
    for (const auto& file : files) {
        auto content = readFileContent(path_ + "/" + file, kMaxDocumentBytes);
        // A file that cannot be read, perhaps because it was removed since the listing, is left
        // out and the others are still returned.
        if (!content) continue;
        std::string name = file.substr(0, file.size() - suffix.size());
        // With extended, "a_config.json" first becomes "a_config" and then "a", while "b.json"
        // becomes "b". Otherwise the longer suffix is already gone after the line above.
        if (extended && hasSuffix(name, "_config")) name.resize(name.size() - std::string_view("_config").size());
        configs.push_back(ProxyConfigInfo{std::move(name), std::move(*content)});
    }
    return configs;
}

Result<void> ConfigDirectory::updateRoutingConfig(const std::string& inboundTag, const std::string& outboundTag) const {
    auto text = readIfPresent(routingFile());
    if (!text) return std::unexpected(text.error());
    // A missing file is passed on as empty text, so the update has a document to start from.
    json document = routingDocumentForUpdate(text->value_or(""));
    addSingleServerRule(document, inboundTag, outboundTag);
    return writeDocument(routingFile(), document);
}

Result<void> ConfigDirectory::saveBalancerRoutingConfig(const std::string& inboundTag, const json& routing) const {
    auto text = readIfPresent(routingFile());
    if (!text) return std::unexpected(text.error());
    json document = routingDocumentForUpdate(text->value_or(""));
    // The merge works on the copy in memory; if it fails, the file on disk is unchanged.
    if (auto merged = mergeBalancerRouting(document, inboundTag, routing); !merged) return merged;
    return writeDocument(routingFile(), document);
}

Result<void> ConfigDirectory::removeFromRoutingConfig(const std::string& name) const {
    auto text = readIfPresent(routingFile());
    if (!text) return std::unexpected(text.error());
    // With no routing file there is nothing to remove, which counts as success. Text that does not
    // parse is an error and is left as it is.
    if (!*text) return {};
    auto document = parseJson(**text);
    if (!document) return wrap("failed to parse routing file: ", document.error());
    // False means that nothing referred to the name, so the file is not rewritten.
    if (!removeConfigurationRouting(*document, name)) return {};
    return writeDocument(routingFile(), *document);
}

}  // namespace zv::proxy
