// The change history's part of a /save of big lists, and what the revisions take on disk.
//
//   g++ -std=c++23 -O2 -Isrc bench/history_bench.cpp src/history/*.cpp src/daemon/list_history.cpp
//         src/common/files.cpp src/common/json.cpp src/common/log.cpp src/common/text.cpp src/common/async.cpp
//         -lz -lcrypto -o BUILD/history_bench
//   BUILD/history_bench OLD_DOMAINS OLD_CIDR NEW_DOMAINS NEW_CIDR DIRECTORY
//
// bench/save.py writes the four list files (the lists of its "one removal" case) and runs
// it in the router box. The save workflow does this for the history and nothing else: on
// the loop, read the old texts; on the history's worker, beside the daemon's restart,
// summarise the change and write the new texts as they are; on the loop again, index the
// revision and look up the one before it. Both parts are timed here, median of 5 runs,
// each into a store holding the old lists as its newest revision. The compression that
// follows the reply is timed apart. Then on disk: one revision of the new lists, and 30
// revisions that each change one domain, each compressed as the panel does after its
// reply. One line per figure, "name value", for save.py to read.
#include "common/files.h"
#include "daemon/list_history.h"
#include "history/store.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zv::history::NewRevision;
using zv::history::Store;
using zv::history::StoreOptions;

constexpr int kRuns = 5;
constexpr int kOneDomainSaves = 30;

std::string readAll(const char* path) {
    auto text = zv::readFileIfPresent(path, 64u << 20);
    if (!text || !*text) {
        std::fprintf(stderr, "history_bench: cannot read %s\n", path);
        std::exit(2);
    }
    return std::move(**text);
}

std::uintmax_t bytesOnDisk(const fs::path& directory) {
    std::uintmax_t total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        struct stat info {};
        if (::stat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) total += static_cast<std::uintmax_t>(info.st_blocks) * 512;
    }
    return total;
}

NewRevision lists(std::string domains, std::string cidr, std::string summary = {}) {
    return NewRevision{"lists", "/save", std::move(summary), false, {{"domains", std::move(domains)}, {"cidr", std::move(cidr)}}};
}

// Texts written as they are and compressed when asked, as in the panel.
StoreOptions later(const fs::path& directory) { return StoreOptions{directory.string(), {}, [] {}}; }

double millisecondsSince(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: history_bench OLD_DOMAINS OLD_CIDR NEW_DOMAINS NEW_CIDR DIRECTORY\n");
        return 2;
    }
    const std::string newDomains = readAll(argv[3]), newCidr = readAll(argv[4]);
    const fs::path root = argv[5];
    fs::remove_all(root);

    std::vector<double> loop, beside, compress;
    for (int run = 0; run < kRuns; ++run) {
        const fs::path directory = root / ("run" + std::to_string(run));
        Store store(later(directory));
        (void)store.record(lists(readAll(argv[1]), readAll(argv[2])));
        store.compressPending();
        // What the save workflow adds for the history on the loop before its reply: the old
        // texts read (the new ones move to the worker), and the revision indexed once it is
        // prepared.
        NewRevision change = lists(newDomains, newCidr);
        auto started = std::chrono::steady_clock::now();
        const std::string oldDomains = readAll(argv[1]), oldCidr = readAll(argv[2]);
        double onLoop = millisecondsSince(started);
        // What runs on the history's worker beside the daemon's restart.
        started = std::chrono::steady_clock::now();
        auto pin = store.pinBlobs();
        change.summary = zv::daemon::listsSummary(oldDomains, newDomains, oldCidr, newCidr);
        auto prepared = store.prepare(change);
        if (!prepared) return 3;
        beside.push_back(millisecondsSince(started));
        started = std::chrono::steady_clock::now();
        auto id = store.commit(std::move(*prepared));
        if (!id || !store.previous(*id)) return 3;
        loop.push_back(onLoop + millisecondsSince(started));
        // And what follows the reply.
        started = std::chrono::steady_clock::now();
        store.compressPending();
        compress.push_back(millisecondsSince(started));
    }
    std::printf("loop_ms %.1f\n", median(loop));
    std::printf("beside_ms %.1f\n", median(beside));
    std::printf("compress_ms %.1f\n", median(compress));

    const fs::path one = root / "one";
    {
        Store store(later(one));
        (void)store.record(lists(newDomains, newCidr));
        store.compressPending();
    }
    std::printf("one_revision_bytes %ju\n", bytesOnDisk(one));

    const fs::path thirty = root / "thirty";
    {
        Store store(later(thirty));
        for (int i = 0; i < kOneDomainSaves; ++i) {
            const std::string domains = "changed" + std::to_string(i) + ".example.net/Target00\n" + newDomains;
            (void)store.record(lists(domains, newCidr));
            store.compressPending();
        }
        std::printf("thirty_revisions %zu\n", store.list("lists", 0, 100).total);
    }
    std::printf("thirty_bytes %ju\n", bytesOnDisk(thirty));
    fs::remove_all(root);
    return 0;
}
