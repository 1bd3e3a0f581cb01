/*
 * Keeps revisions as an index in memory and on disk, with their texts in blob files named by
 * content hash, so equal texts share one blob. Recording hashes and writes the blobs, then
 * commits: a copy of the revision list is extended, pruned to the budget and written, and replaces
 * the one in memory once the write has worked. Blobs no longer named are removed after that,
 * unless a pin defers it. Texts may be stored raw first and compressed later; reading accepts both
 * forms by checking the hash. The public operations open the store on first use.
 */
#include "history/store.h"

#include "common/files.h"
#include "common/json.h"
#include "common/log.h"
#include "history/blobs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <set>

#include <nlohmann/json.hpp>

namespace zv::history {

namespace {

// 4 * 1,048,576 = 4,194,304 bytes, the limit open() passes when it reads the index.
constexpr std::size_t kMaxIndexBytes = 4u << 20;
constexpr std::size_t kMaxTextBytes = 64u << 20;

// The hash becomes a file name in blobPath(), so a value from the index may hold just 64
// lower-case hex digits. A slash or a dot cannot get into the path this way.
bool isHash(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Keys and value kinds have to match what revisionFromJson() demands. It requires every member, so
// a key changed on one side makes open() set the whole store aside.
nlohmann::json revisionToJson(const Revision& r) {
    nlohmann::json files = nlohmann::json::array();
    for (const StoredFile& f : r.files)
        files.push_back({{"name", f.name}, {"hash", f.hash}, {"size", f.size}, {"stored", f.stored}});
    return {{"id", r.id},           {"time", r.time},
            {"area", r.area},       {"cause", r.cause},
            {"summary", r.summary}, {"outcome", outcomeName(r.outcome)},
            {"outcomeText", r.outcomeText}, {"deleted", r.deleted},
            {"usable", r.usable},   {"files", std::move(files)}};
}

// Index members are checked by kind before use: a hand-edited or damaged index is a
// reason to start over, never a throw.
bool readText(const nlohmann::json& o, const char* key, std::string& out) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}
// The parser gives a whole number without a minus sign the unsigned kind, so 7 passes while -7,
// 7.5 and "7" are refused.
bool readCount(const nlohmann::json& o, const char* key, std::uint64_t& out) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_number_unsigned()) return false;
    out = it->get<std::uint64_t>();
    return true;
}
bool readFlag(const nlohmann::json& o, const char* key, bool& out) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

// One missing or mistyped member rejects the revision, and open() then rejects the whole index
// instead of loading part of it.
Result<Revision> revisionFromJson(const nlohmann::json& o) {
    Revision r;
    std::uint64_t time = 0;
    std::string outcome;
    if (!o.is_object() || !readCount(o, "id", r.id) || !readCount(o, "time", time) || !readText(o, "area", r.area) ||
        !readText(o, "cause", r.cause) || !readText(o, "summary", r.summary) || !readText(o, "outcome", outcome) ||
        !readText(o, "outcomeText", r.outcomeText) || !readFlag(o, "deleted", r.deleted) ||
        !readFlag(o, "usable", r.usable) || !o.contains("files") || !o["files"].is_array() || r.area.empty())
        return fail("malformed revision");
    r.time = static_cast<std::int64_t>(time);
    r.outcome = outcomeFromName(outcome);
    for (const auto& f : o["files"]) {
        StoredFile file;
        if (!f.is_object() || !readText(f, "name", file.name) || !readText(f, "hash", file.hash) ||
            !readCount(f, "size", file.size) || !readCount(f, "stored", file.stored) || !isHash(file.hash))
            return fail("malformed revision file");
        r.files.push_back(std::move(file));
    }
    return r;
}

// "xray" matches "xray:a" but not an area called plain "xray". An empty area matches all.
bool inArea(const Revision& r, std::string_view area) {
    if (area.empty()) return true;
    if (area == "xray") return r.area.starts_with("xray:");
    return r.area == area;
}

}  // namespace

Store::Store(StoreOptions options) : options_(std::move(options)) {}

std::string Store::blobPath(const std::string& hash) const { return options_.directory + "/blobs/" + hash; }

// Memory is cleared even when the rename fails, so the store goes on empty either way. nextId_ is
// left alone, so ids handed out earlier in this run are not used again.
void Store::startOver(const std::string& reason) {
    const std::string aside = options_.directory + ".broken-" + std::to_string(std::time(nullptr));
    if (std::rename(options_.directory.c_str(), aside.c_str()) == 0) {
        logLine("history: " + reason + "; set aside as " + aside + ", starting a new store");
    } else {
        logLine("history: " + reason + "; could not set it aside (" +
                systemErrorText("rename", options_.directory, errno) + "), starting a new store");
    }
    revisions_.clear();
}

// Runs its body until it succeeds once. opened_ is set at the very end, so if the blob directory
// cannot be made, the next operation tries again.
Result<void> Store::open() {
    if (opened_) return {};
    struct stat info {};
    if (::stat(options_.directory.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
        startOver(options_.directory + " is not a directory");
    } else if (auto text = readFileIfPresent(options_.directory + "/index.json", kMaxIndexBytes); !text) {
        startOver("unreadable index: " + text.error().message);
    } else if (*text) {
        // Reached when the index exists. An absent one is no error: the store then starts empty
        // and nothing is set aside.
        auto parsed = parseJson(**text);
        std::vector<Revision> loaded;
        std::uint64_t next = 0;
        std::string problem;
        if (!parsed || !parsed->is_object() || !readCount(*parsed, "next", next) || !parsed->contains("revisions") ||
            !(*parsed)["revisions"].is_array()) {
            problem = parsed ? "malformed index" : "unreadable index: " + parsed.error().message;
        } else {
            for (const auto& item : (*parsed)["revisions"]) {
                auto revision = revisionFromJson(item);
                // Ids must rise strictly and stay below `next`. With next = 5, ids 2, 4 load; 4, 2
                // or 2, 5 do not. find() searches by halves and needs the order, and commit()
                // would hand out an id twice if one reached `next`.
                if (!revision || revision->id >= next || (!loaded.empty() && loaded.back().id >= revision->id)) {
                    problem = "malformed index";
                    break;
                }
                loaded.push_back(std::move(*revision));
            }
        }
        if (problem.empty()) {
            revisions_ = std::move(loaded);
            // The larger value wins so that the counter never steps back: a file with next = 0
            // still leaves it at 1.
            nextId_ = std::max(nextId_, next);
        } else {
            startOver(problem);
        }
    }
    if (auto made = makeDirectories(options_.directory + "/blobs"); !made) return made;
    opened_ = true;
    return {};
}

// Takes the list as an argument instead of reading revisions_, so a caller can write a changed
// copy and adopt it after success. On failure, memory still agrees with the old index on disk.
Result<void> Store::writeIndex(const std::vector<Revision>& revisions, std::uint64_t nextId) {
    nlohmann::json list = nlohmann::json::array();
    for (const Revision& r : revisions) list.push_back(revisionToJson(r));
    nlohmann::json index{{"version", 1}, {"next", nextId}, {"revisions", std::move(list)}};
    return writeFileContent(options_.directory + "/index.json", compactJson(index));
}

// Works from revisions_, so it has to run after the new list has been written and adopted. Run
// earlier, it would delete blobs that the index on disk may still name after a kill.
void Store::removeUnusedBlobs() {
    // A blob being written for a revision not yet indexed looks unused.
    if (pins_ > 0) {
        removalDeferred_ = true;
        return;
    }
    std::set<std::string, std::less<>> used;
    for (const Revision& r : revisions_)
        for (const StoredFile& f : r.files) used.insert(f.hash);
    auto names = directoryEntries(options_.directory + "/blobs");
    // If the directory cannot be listed, nothing is removed. The leftovers wait for a later call.
    if (!names) return;
    for (const std::string& name : *names) {
        // Leftover temporaries of an interrupted write go too.
        if (!used.contains(name)) {
            [[maybe_unused]] auto removed = removePath(options_.directory + "/blobs/" + name);
        }
    }
}

Store::BlobPin Store::pinBlobs() {
    // The blob directory is made here, on the loop: prepare() only writes into it.
    [[maybe_unused]] auto opened = open();
    return BlobPin(this);
}

// A moved-from pin has a null store_ and does not count down. With two pins held and a removal
// deferred, the first to go leaves pins_ at 1, and the second brings it to 0 and runs the removal.
Store::BlobPin::~BlobPin() {
    if (store_ && --store_->pins_ == 0 && store_->removalDeferred_) {
        store_->removalDeferred_ = false;
        store_->removeUnusedBlobs();
    }
}

// May run off the loop thread, so it touches options_ and the blob directory but not revisions_ or
// uncompressed_. Hashes that need compressing later travel back in the result, and commit() merges
// them on the loop.
Result<PreparedRevision> Store::prepare(const NewRevision& change) const {
    PreparedRevision prepared{change.area, change.cause, change.summary, change.deleted, {}, {}};
    for (const auto& [name, text] : change.files) {
        StoredFile file{name, contentHash(text), text.size(), 0};
        const std::string path = blobPath(file.hash);
        struct stat info {};
        // The name is the hash of the text, so an existing file already holds this text, raw or
        // compressed. A file that did not change between revisions costs no second write.
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            file.stored = static_cast<std::uint64_t>(info.st_size);
        } else if (options_.scheduleCompression) {
            if (auto written = writeFileContent(path, text); !written) return std::unexpected(written.error());
            file.stored = text.size();
            prepared.writtenAsTheyAre.push_back(file.hash);
        } else {
            auto packed = compressBlob(text);
            // Blobs written before a failure stay behind without an index entry; the next removal
            // of unused blobs clears them.
            if (!packed) return std::unexpected(packed.error());
            if (auto written = writeFileContent(path, *packed); !written) return std::unexpected(written.error());
            file.stored = packed->size();
        }
        prepared.files.push_back(std::move(file));
    }
    return prepared;
}

Result<std::uint64_t> Store::record(const NewRevision& change) {
    if (auto opened = open(); !opened) return std::unexpected(opened.error());
    auto prepared = prepare(change);
    if (!prepared) return std::unexpected(prepared.error());
    return commit(std::move(*prepared));
}

Result<std::uint64_t> Store::commit(PreparedRevision prepared) {
    if (auto opened = open(); !opened) return std::unexpected(opened.error());
    Revision revision;
    revision.id = nextId_;
    revision.time = std::time(nullptr);
    revision.area = std::move(prepared.area);
    revision.cause = std::move(prepared.cause);
    revision.summary = std::move(prepared.summary);
    revision.deleted = prepared.deleted;
    revision.files = std::move(prepared.files);
    // Prepared beside the loop: compressPending may have replaced a blob since.
    for (StoredFile& file : revision.files) {
        struct stat info {};
        // A blob that has gone missing stops the commit here, before the index could name it.
        if (::stat(blobPath(file.hash).c_str(), &info) != 0) return fail(systemErrorText("stat", blobPath(file.hash), errno));
        file.stored = static_cast<std::uint64_t>(info.st_size);
    }
    // Each hash is kept once, so a text prepared twice before compression runs is not compressed
    // twice.
    for (std::string& hash : prepared.writtenAsTheyAre)
        if (std::find(uncompressed_.begin(), uncompressed_.end(), hash) == uncompressed_.end())
            uncompressed_.push_back(std::move(hash));

    // All changes are made on a copy, so the early return on a failed write leaves revisions_ and
    // nextId_ as they were.
    std::vector<Revision> next = revisions_;
    next.push_back(std::move(revision));
    // Texts not yet compressed count once they are: their size now would drop older
    // revisions that fit.
    std::vector<Revision> sized = next;
    for (Revision& r : sized)
        for (StoredFile& f : r.files)
            if (std::find(uncompressed_.begin(), uncompressed_.end(), f.hash) != uncompressed_.end()) f.stored = 0;
    // Sizes come from `sized`, but the ids are dropped from `next`, which keeps the true ones.
    // binary_search needs `drop` in ascending order. The new revision is the newest of its area
    // and so is not dropped.
    const auto drop = revisionsOverBudget(sized, options_.budget);
    std::erase_if(next, [&](const Revision& r) { return std::binary_search(drop.begin(), drop.end(), r.id); });
    // The index stores the counter already advanced: when revision 7 is written, `next` is 8, so a
    // restart cannot give out 7 again.
    if (auto written = writeIndex(next, nextId_ + 1); !written) return std::unexpected(written.error());
    revisions_ = std::move(next);
    const std::uint64_t id = nextId_++;
    removeUnusedBlobs();
    // One request covers all texts that gather until compressPending() clears the flag. The flag
    // is set before the call so that a callback which compresses at once leaves it cleared.
    if (!uncompressed_.empty() && !compressionScheduled_ && options_.scheduleCompression) {
        compressionScheduled_ = true;
        options_.scheduleCompression();
    }
    return id;
}

void Store::compressPending() {
    compressionScheduled_ = false;
    // The list is taken over whole. A text skipped below is not queued again; it stays raw, and
    // contents() can still read it.
    std::vector<std::string> hashes = std::move(uncompressed_);
    uncompressed_.clear();
    std::vector<Revision> next = revisions_;
    bool changed = false;
    for (const std::string& hash : hashes) {
        const std::string path = blobPath(hash);
        auto text = readFileContent(path, kMaxTextBytes);
        if (!text || contentHash(*text) != hash) continue;  // dropped since, or already compressed
        auto packed = compressBlob(*text);
        if (!packed || packed->size() >= text->size()) continue;  // kept as it is, still readable
        if (auto written = writeFileContent(path, *packed); !written) {
            logLine("history: " + hash + " left uncompressed: " + written.error().message);
            continue;
        }
        // Several revisions may share this blob, so the new size goes into each of them.
        for (Revision& r : next)
            for (StoredFile& f : r.files)
                if (f.hash == hash) f.stored = packed->size();
        changed = true;
    }
    if (!changed) return;
    // commit() counted these texts as 0 bytes; now their real size counts. With the default 8 MiB
    // budget, 7 MiB of older blobs and a new one packed to 2 MiB pass at commit but make 9 MiB
    // here, so old revisions may go.
    const auto drop = revisionsOverBudget(next, options_.budget);
    std::erase_if(next, [&](const Revision& r) { return std::binary_search(drop.begin(), drop.end(), r.id); });
    // The blobs are already replaced at this point. A failed write leaves old sizes in the index,
    // while the texts stay readable.
    if (auto written = writeIndex(next, nextId_); !written) {
        logLine("history: index not updated after compression: " + written.error().message);
        return;
    }
    revisions_ = std::move(next);
    // Compression replaces blobs under the same names, so new unused ones arise just from dropped
    // revisions.
    if (!drop.empty()) removeUnusedBlobs();
}

Result<void> Store::setOutcome(std::uint64_t id, Outcome outcome, std::string text) {
    if (auto opened = open(); !opened) return std::unexpected(opened.error());
    std::vector<Revision> next = revisions_;
    auto it = std::find_if(next.begin(), next.end(), [&](const Revision& r) { return r.id == id; });
    // Also the result when the revision was pruned after it was recorded.
    if (it == next.end()) return fail("history: no revision " + std::to_string(id));
    it->outcome = outcome;
    it->outcomeText = std::move(text);
    // A newer revision that worked may let an older one go.
    const auto drop = revisionsOverBudget(next, options_.budget);
    std::erase_if(next, [&](const Revision& r) { return std::binary_search(drop.begin(), drop.end(), r.id); });
    if (auto written = writeIndex(next, nextId_); !written) return std::unexpected(written.error());
    revisions_ = std::move(next);
    if (!drop.empty()) removeUnusedBlobs();
    return {};
}

RevisionPage Store::list(std::string_view area, std::size_t offset, std::size_t limit) {
    RevisionPage page;
    if (!open()) return page;
    for (auto it = revisions_.rbegin(); it != revisions_.rend(); ++it) {
        if (!inArea(*it, area)) continue;
        // total goes on counting after the page is full. With matching ids 1 to 5, offset 1 and
        // limit 2, the page holds 4 and 3, and total is 5.
        if (page.total++ >= offset && page.items.size() < limit) page.items.push_back(*it);
    }
    return page;
}

std::optional<Revision> Store::find(std::uint64_t id) {
    if (!open()) return std::nullopt;
    // Relies on revisions_ being ascending by id. Pruning leaves gaps, so the entry found may have
    // a higher id and is compared again.
    auto it = std::lower_bound(revisions_.begin(), revisions_.end(), id,
                               [](const Revision& r, std::uint64_t wanted) { return r.id < wanted; });
    if (it == revisions_.end() || it->id != id) return std::nullopt;
    return *it;
}

// Compares the area exactly, unlike list(): "xray" does not find "xray:a" here.
std::optional<Revision> Store::newest(std::string_view area) {
    if (!open()) return std::nullopt;
    for (auto it = revisions_.rbegin(); it != revisions_.rend(); ++it)
        if (it->area == area) return *it;
    return std::nullopt;
}

std::optional<Revision> Store::newestWorked(std::string_view area) {
    if (!open()) return std::nullopt;
    // Unusable revisions are passed over because contents() refuses them, and deletions because
    // their texts are those of a file the change removed.
    for (auto it = revisions_.rbegin(); it != revisions_.rend(); ++it)
        if (it->area == area && it->outcome == Outcome::worked && it->usable && !it->deleted) return *it;
    return std::nullopt;
}

std::optional<Revision> Store::previous(std::uint64_t id) {
    auto current = find(id);
    if (!current) return std::nullopt;
    std::optional<Revision> before;
    // Goes upward and keeps the last match. With 3 "lists", 4 "daemon" and 6 "lists", previous(6)
    // gives 3.
    for (const Revision& r : revisions_) {
        if (r.id >= id) break;
        if (r.area == current->area) before = r;
    }
    return before;
}

// All or nothing: one bad text fails the whole call, so a caller never gets part of a revision.
Result<std::map<std::string, std::string>> Store::contents(std::uint64_t id) {
    auto revision = find(id);
    if (!revision) return fail("no revision " + std::to_string(id));
    if (!revision->usable) return fail("revision " + std::to_string(id) + " is unusable");
    std::map<std::string, std::string> texts;
    for (const StoredFile& f : revision->files) {
        Result<std::string> text = readFileContent(blobPath(f.hash), kMaxTextBytes);
        // A text not yet compressed is stored as it is, and its own hash shows it.
        if (text && contentHash(*text) != f.hash) text = decompressBlob(*text, f.size);
        // Checks the unpacked text. A raw text that matched above passes again, and an earlier
        // read or unpack error is kept as it is.
        if (text && contentHash(*text) != f.hash) text = fail("content does not match its hash");
        if (!text) {
            logLine("history: revision " + std::to_string(id) + " unusable: " + f.name + ": " + text.error().message);
            std::vector<Revision> next = revisions_;
            for (Revision& r : next)
                if (r.id == id) r.usable = false;
            // If the index cannot be written, the mark is set in memory alone: later calls in this
            // run still refuse the revision, but a restart may read it as usable again.
            if (writeIndex(next, nextId_)) revisions_ = std::move(next);
            else
                for (Revision& r : revisions_)
                    if (r.id == id) r.usable = false;
            return fail("revision " + std::to_string(id) + " is unusable: " + text.error().message);
        }
        texts.emplace(f.name, std::move(*text));
    }
    return texts;
}

}  // namespace zv::history
