// Tag reader speed and memory against `cat FILE > /dev/null` in the same run.
//
//   g++ -std=c++23 -O2 -Isrc bench/tag_reader_bench.cpp src/geo/tag_reader.cpp src/common/text.cpp -o build/tag_reader_bench
//   build/tag_reader_bench [FILE...]     # default: the largest .dat of the shared geo test data
//
// Prints, per file, the median wall time of reading its tags and of cat over the same
// file (page cache warm for both), their ratio (target at most 3), and the growth of
// peak resident memory while the tags are read (target under 1 MiB).
#include "geo/tag_reader.h"

#include "measure.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kRuns = 31;

using bench::resetPeak;
using bench::statusKiB;

template <class F>
double medianMs(F run) {
    return bench::medianMs(run, kRuns);
}

void catToDevNull(const std::string& path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"cat", path.c_str(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "cat", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
        std::perror("spawn cat");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    int status;
    waitpid(pid, &status, 0);
}

// The same bytes read in 64 KiB pieces in this process: the floor for any reader.
void readOnly(const std::string& path) {
    static char buffer[65536];
    int fd = ::open(path.c_str(), O_RDONLY);
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
    ::close(fd);
}

std::string largestSharedGeoFile() {
    auto dir = std::filesystem::path(__FILE__).parent_path() / "../../shared/testdata/geo";
    std::string best;
    std::uintmax_t size = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.path().extension() == ".dat" && entry.file_size() > size) size = entry.file_size(), best = entry.path();
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files(argv + 1, argv + argc);
    if (files.empty()) files.push_back(largestSharedGeoFile());
    if (files.front().empty()) {
        std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 2;
    }

    // Touch the reader's code once on a tiny input, so the peak below is data, not code.
    const std::string tiny = "\x0a\x05\x0a\x03"
                             "abc";
    zv::geo::ByteReader warm(tiny);
    (void)zv::geo::parseGeoTags(warm);

    bool allMet = true;
    for (const auto& path : files) {
        std::error_code ec;
        auto bytes = std::filesystem::file_size(path, ec);
        if (ec) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), ec.message().c_str());
            return 1;
        }
        readOnly(path);  // page cache warm

        long before = statusKiB("VmRSS:");
        bool peakReset = resetPeak();
        auto first = zv::geo::parseGeoTags(path);
        long peak = statusKiB("VmHWM:");
        long growth = peakReset ? peak - before : -1;
        if (first.openError) {
            std::fprintf(stderr, "%s\n", first.openError->c_str());
            return 1;
        }

        double reader = medianMs([&] { (void)zv::geo::parseGeoTags(path); });
        double cat = medianMs([&] { catToDevNull(path); });
        double plain = medianMs([&] { readOnly(path); });
        double ratio = reader / cat;
        bool met = ratio <= 3.0 && growth >= 0 && growth < 1024;
        allMet = allMet && met;

        std::printf("file: %s (%.2f MiB, %zu tags)\n", path.c_str(), bytes / 1048576.0, first.names.size());
        std::printf("  tag reader           %8.3f ms  (%.0f MiB/s)\n", reader, bytes / 1048576.0 / (reader / 1000));
        std::printf("  cat FILE >/dev/null  %8.3f ms  (process start included)\n", cat);
        std::printf("  plain 64 KiB reads   %8.3f ms  (same process, no parsing)\n", plain);
        std::printf("  ratio reader / cat   %8.2f     (target <= 3)\n", ratio);
        std::printf("  ratio reader / reads %8.2f\n", reader / plain);
        if (growth >= 0)
            std::printf("  peak RSS growth      %8ld KiB  (target < 1024)\n", growth);
        else
            std::printf("  peak RSS growth      unknown (clear_refs not writable)\n");
        std::printf("  targets: %s\n", met ? "met" : "MISSED");
    }
    return allMet ? 0 : 1;
}
