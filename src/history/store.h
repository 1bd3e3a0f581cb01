#pragma once
// The change history on disk: an index of revisions (the only part kept in memory) and
// one zlib blob per distinct text, named by its SHA-256. Blobs are written before the
// index that names them and both are replaced atomically, so a kill at any moment leaves
// the old or the new index, each naming only blobs that exist. A store that cannot be
// read is moved aside with one log line and a new one begun.
//
// Loop-thread only: no locks.
#include "common/error.h"
#include "history/revision.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::history {

inline constexpr const char* kHistoryDirectory = "/opt/var/lib/zvweb/history";

struct StoreOptions {
    std::string directory = kHistoryDirectory;
    Budget budget{};
    // Given: new texts are written as they are, which is quick, and this is called to have
    // compressPending run later (once the reply is sent); empty: compressed when recorded.
    std::function<void()> scheduleCompression{};
};

// A revision's texts hashed and written as blobs, not yet in the index.
struct PreparedRevision {
    std::string area;
    std::string cause;
    std::string summary;
    bool deleted = false;
    std::vector<StoredFile> files;
    std::vector<std::string> writtenAsTheyAre;  // hashes of blobs left for compressPending
};

struct RevisionPage {
    std::size_t total = 0;  // matching revisions in all
    std::vector<Revision> items;
};

class Store {
public:
    explicit Store(StoreOptions options);

    // Records a revision and prunes to the budget; the new id. Ids only grow, also
    // across set-aside stores within one run.
    Result<std::uint64_t> record(const NewRevision& change);

    // record() in two steps, for texts too big to hash and write on the loop: prepare()
    // only writes blobs and may run on another thread while a BlobPin is held (no blob is
    // removed meanwhile); commit() writes the index, on the loop.
    class BlobPin {
    public:
        explicit BlobPin(Store* store) : store_(store) { ++store_->pins_; }
        BlobPin(BlobPin&& other) noexcept : store_(std::exchange(other.store_, nullptr)) {}
        BlobPin& operator=(BlobPin&&) = delete;
        ~BlobPin();

    private:
        Store* store_;
    };
    BlobPin pinBlobs();
    Result<PreparedRevision> prepare(const NewRevision& change) const;
    Result<std::uint64_t> commit(PreparedRevision prepared);
    Result<void> setOutcome(std::uint64_t id, Outcome outcome, std::string text);
    // Compresses the texts written as they are. Each blob is replaced atomically and the
    // index follows, so a kill at any point leaves every blob readable in one form or the
    // other; the budget is applied again with the sizes on disk.
    void compressPending();

    // Newest first. `area` empty: all; "xray": every "xray:<name>"; otherwise exact.
    RevisionPage list(std::string_view area, std::size_t offset, std::size_t limit);
    std::optional<Revision> find(std::uint64_t id);
    std::optional<Revision> newest(std::string_view area);
    std::optional<Revision> newestWorked(std::string_view area);
    // The revision of the same area just before `id`.
    std::optional<Revision> previous(std::uint64_t id);

    // The texts of a revision by role. A blob that is missing, damaged or whose hash does
    // not match marks the revision unusable (kept in the index) and is an error.
    Result<std::map<std::string, std::string>> contents(std::uint64_t id);

    const std::string& directory() const { return options_.directory; }

    // The panel's choice, kept here for the workflows that write: after a failed restart,
    // put the last working revision back by itself instead of offering it.
    bool restoreLastWorking() const { return restoreLastWorking_; }
    void setRestoreLastWorking(bool on) { restoreLastWorking_ = on; }

private:
    Result<void> open();
    void startOver(const std::string& reason);
    Result<void> writeIndex(const std::vector<Revision>& revisions, std::uint64_t nextId);
    void removeUnusedBlobs();
    std::string blobPath(const std::string& hash) const;

    StoreOptions options_;
    bool opened_ = false;
    std::vector<Revision> revisions_;  // ascending by id
    std::uint64_t nextId_ = 1;
    bool restoreLastWorking_ = false;
    std::vector<std::string> uncompressed_;  // hashes of blobs written as they are
    bool compressionScheduled_ = false;
    int pins_ = 0;
    bool removalDeferred_ = false;
};

}  // namespace zv::history
