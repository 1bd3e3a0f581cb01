#pragma once
// One recorded change: what it touched, why, and how the restart after it went.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zv::history {

enum class Outcome { none, worked, failed };

std::string_view outcomeName(Outcome outcome);  // "", "worked", "failed"
Outcome outcomeFromName(std::string_view name);

// A stored text of a revision: a list file, a settings file, an Xray document.
struct StoredFile {
    std::string name;    // role within the area ("domains", "cidr", "document", ...)
    std::string hash;    // contentHash of the text, also the blob's file name
    std::uint64_t size = 0;    // bytes of the text
    std::uint64_t stored = 0;  // bytes of its blob on disk
};

struct Revision {
    std::uint64_t id = 0;
    std::int64_t time = 0;  // seconds since the epoch
    std::string area;       // "lists", "daemon", "xray:<name>", "routing", "panel"
    std::string cause;      // the route, "restore of #N", "scheduled"
    std::string summary;
    Outcome outcome = Outcome::none;
    std::string outcomeText;
    bool deleted = false;   // the change removed the file; the texts are what it was
    bool usable = true;     // false once a stored text failed its check
    std::vector<StoredFile> files;
};

// What a caller hands in: texts by role.
struct NewRevision {
    std::string area;
    std::string cause;
    std::string summary;
    bool deleted = false;
    std::map<std::string, std::string> files;
};

struct Budget {
    std::uint64_t maxBytes = 8u << 20;
    std::size_t maxPerArea = 30;
};

// Ids to drop so that `revisions` (ascending by id) fit the budget: per area, the oldest
// beyond maxPerArea; then, across areas, the oldest until the distinct blobs fit
// maxBytes. The newest revision of each area, and its newest one that worked, are never
// dropped, so a store can stay above maxBytes with those alone.
std::vector<std::uint64_t> revisionsOverBudget(const std::vector<Revision>& revisions, const Budget& budget);

}  // namespace zv::history
