// libFuzzer target for the readers of the two settings files: the routing daemon's
// (first byte even) and the panel's own (odd); the rest is the file.
//
// Besides crashes and sanitizer reports it checks that what was read survives the
// writer and the reader again, and for the daemon's settings the JSON form the page
// gets and sends back.
#include "common/json.h"
#include "daemon/zvcore_config.h"
#include "panel/zvweb_config.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// The file the readers are given; the writers need a real directory (tmpfs: no disk flushes).
const std::string& inputPath(const std::uint8_t* data, std::size_t size) {
    static const int fd = memfd_create("settings_fuzz", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    check(fd >= 0 && ftruncate(fd, 0) == 0 && pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
    return path;
}

const std::string& outputPath() {
    static const std::string path = [] {
        std::string directory = "/dev/shm/zvweb-settings-fuzz-" + std::to_string(getpid());
        mkdir(directory.c_str(), 0700);
        return directory + "/settings.conf";
    }();
    return path;
}

// A port of 0 or less is "not set" and is not written.
template <typename Config>
Config asWritten(Config config) {
    if (config.keeneticWebPort < 0) config.keeneticWebPort = 0;
    return config;
}

void daemonSettings(const std::string& path) {
    const auto load = zv::daemon::loadZvCoreConfig(path);
    const auto& config = load.config;
    for (const auto& file : config.geoIPFiles) check(!file.empty());
    for (const auto& file : config.geoSiteFiles) check(!file.empty());
    (void)zv::daemon::validateZvCoreConfig(config);

    check(zv::daemon::saveZvCoreConfig(config, outputPath()).has_value());
    const auto reread = zv::daemon::loadZvCoreConfig(outputPath());
    check(!reread.error);
    check(reread.config == asWritten(config));

    // Texts travel to the page as valid UTF-8.
    auto expected = config;
    for (auto* text : {&expected.watchlistPath, &expected.cidrFile, &expected.log, &expected.logFile,
                       &expected.policyOrder})
        *text = zv::toValidUtf8(*text);
    for (auto* list : {&expected.geoIPFiles, &expected.geoSiteFiles})
        for (auto& text : *list) text = zv::toValidUtf8(text);
    const auto json = nlohmann::json::parse(zv::compactJson(zv::daemon::zvCoreConfigToJson(config)));
    const auto fromJson = zv::daemon::zvCoreConfigFromJson(json);
    check(fromJson && *fromJson == expected);
}

void panelSettings(const std::string& path) {
    const auto config = zv::panel::loadZvWebConfig(path);
    check(config.geoUpdateTime.empty() || zv::panel::isValidTime(config.geoUpdateTime));
    check(config.geoUpdateTimezone >= -12 && config.geoUpdateTimezone <= 14);

    check(zv::panel::saveZvWebConfig(config, outputPath()).has_value());
    check(zv::panel::loadZvWebConfig(outputPath()) == asWritten(config));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string& path = inputPath(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        daemonSettings(path);
    } else {
        panelSettings(path);
    }
    return 0;
}
