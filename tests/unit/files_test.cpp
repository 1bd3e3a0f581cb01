/*
 * Checks the file helpers on real files, each test in a temporary directory of its own. The write
 * tests look at the result and then at the directory, because a failed write must leave the old
 * content in place and no extra file beside it. Two tests change settings of the whole process
 * (the umask, the file size limit and a signal handler) and put them back before their checks, as
 * a failed ASSERT returns at once. Many error texts are compared in full, including the system's
 * own wording.
 */
#include "common/files.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using zv::testing::slurp;
using zv::testing::spit;
using zv::testing::TempDir;

// Keeps the permission, set-id and sticky bits and drops the file type. If stat fails, the check
// is recorded as failed and the result is 0.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Sorted, because the system lists entries in no fixed order. Hidden names are included, so a
// leftover temporary file would show up under any name.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WriteFileContent, CreatesMissingDirectoriesAndFileWithFixedModes) {
    TempDir tmp;
    // Under this mask, modes passed just to open and mkdir would come out as 0600 and 0700 instead
    // of 0644 and 0755.
    mode_t savedUmask = ::umask(077);  // the modes must not depend on the caller's umask
    auto written = zv::writeFileContent(tmp / "Zelvora/etc/zvcore.conf", "autoStart=true");
    ::umask(savedUmask);

    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(slurp(tmp / "Zelvora/etc/zvcore.conf"), "autoStart=true");
    EXPECT_EQ(modeOf(tmp / "Zelvora"), 0755u);
    EXPECT_EQ(modeOf(tmp / "Zelvora/etc"), 0755u);
    EXPECT_EQ(modeOf(tmp / "Zelvora/etc/zvcore.conf"), 0644u);
}

TEST(WriteFileContent, ReplacesWholeFileKeepsModeAndLeavesNoTemporaryFile) {
    TempDir tmp;
    const std::string target = tmp / "ip.list";
    // Longer than the new content, so writing over it without truncating would leave its tail
    // behind.
    spit(target, "a much longer old content that must not survive");
    ::chmod(target.c_str(), 0600);

    ASSERT_TRUE(zv::writeFileContent(target, "new"));
    EXPECT_EQ(slurp(target), "new");
    // An existing file keeps its own mode; 0644 is for new ones.
    EXPECT_EQ(modeOf(target), 0600u);

    // Empty content is a valid write: the file stays, with nothing in it.
    ASSERT_TRUE(zv::writeFileContent(target, ""));
    EXPECT_EQ(slurp(target), "");
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"ip.list"});
}

TEST(WriteFileContent, ParentThatIsAFileFailsBeforeWriting) {
    TempDir tmp;
    spit(tmp / "blocker", "keep");
    auto written = zv::writeFileContent(tmp / "blocker/sub/zvweb.conf", "x");
    ASSERT_FALSE(written);
    // The message names the part of the path that is in the way, not the deeper directory that was
    // asked for.
    EXPECT_EQ(written.error().message, "failed to create directory: mkdir " + (tmp / "blocker") + ": Not a directory");
    EXPECT_EQ(slurp(tmp / "blocker"), "keep");
}

TEST(WriteFileContent, FailedReplacementKeepsOldContentAndRemovesTemporaryFile) {
    TempDir tmp;
    const std::string target = tmp / "domain.conf";
    spit(target, "old");

    // Force the write itself to fail (root ignores permissions, not the file size limit).
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process. Once it is ignored, the write fails with "File too
    // large" instead.
    auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Just the soft limit is lowered; a process without privileges may raise it again up to the
    // hard one.
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto written = zv::writeFileContent(target, "new content longer than the limit");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Put back after the limit, so no write in between can raise the signal while the old handler
    // is active.
    std::signal(SIGXFSZ, savedHandler);

    ASSERT_FALSE(written);
    // The message names the target and not the temporary file, which the caller knows nothing
    // about.
    EXPECT_EQ(written.error().message, "write " + target + ": File too large");
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"domain.conf"});
}

TEST(WriteFileContent, TargetThatIsADirectoryFailsAtRenameAndLeavesNothingBehind) {
    TempDir tmp;
    fs::create_directories(tmp / "geofile/inner");
    auto written = zv::writeFileContent(tmp / "geofile", "x");
    ASSERT_FALSE(written);
    // A file can't be renamed over a directory. Just the start of the message is compared, which
    // leaves the system's reason open.
    EXPECT_EQ(written.error().message.rfind("rename " + (tmp / "geofile") + ": ", 0), 0u) << written.error().message;
    EXPECT_TRUE(fs::is_directory(tmp / "geofile/inner"));
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{"geofile"});
}

TEST(ReadFileContent, EnforcesTheLimitAndReportsOpenErrors) {
    TempDir tmp;
    spit(tmp / "f", std::string(100, 'x'));
    // The limit is inclusive: 100 bytes pass with a limit of 100. With 99 the call fails and
    // doesn't return a shortened text.
    auto exact = zv::readFileContent(tmp / "f", 100);
    ASSERT_TRUE(exact);
    EXPECT_EQ(*exact, std::string(100, 'x'));

    auto over = zv::readFileContent(tmp / "f", 99);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "read " + (tmp / "f") + ": file is larger than 99 bytes");

    auto missing = zv::readFileContent(tmp / "none", 10);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "open " + (tmp / "none") + ": No such file or directory");
}

TEST(DirectoryEntries, NamesWithoutDotsAndTheSystemsErrors) {
    TempDir tmp;
    spit(tmp / "a.json", "{}");
    fs::create_directory(tmp / "sub");
    auto names = zv::directoryEntries(tmp.path());
    ASSERT_TRUE(names);
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"a.json", "sub"}));
    EXPECT_EQ(zv::directoryEntries(tmp / "none").error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(zv::directoryEntries(tmp / "a.json").error(), std::errc::not_a_directory);
}

TEST(RemovePath, FilesAndEmptyDirectoriesGoNothingThereIsNoError) {
    TempDir tmp;
    spit(tmp / "f", "x");
    fs::create_directories(tmp / "empty");
    fs::create_directories(tmp / "full/inner");
    // "none" was never created: the path being absent afterwards is what counts as success.
    for (const std::string name : {"f", "empty", "none"}) {
        EXPECT_TRUE(zv::removePath(tmp / name)) << name;
        EXPECT_FALSE(fs::exists(tmp / name)) << name;
    }
    // Removal doesn't descend, so a directory with content is refused.
    const auto full = zv::removePath(tmp / "full");
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message, "remove " + (tmp / "full") + ": Directory not empty");
}

TEST(ForEachFileLine, SplitsLinesDropsCarriageReturnsAndReportsUnopenableFile) {
    TempDir tmp;
    // One carriage return before the line's end is dropped and others are data, so "b=c\r\r\n"
    // gives "b=c\r". The last line loses its one even without a newline.
    spit(tmp / "f", "a\r\n\nb=c\r\r\nlast\r");
    std::vector<std::string> lines;
    auto read = zv::forEachFileLine(tmp / "f", zv::kMaxSettingsLine, [&](std::string_view l) { lines.emplace_back(l); });
    ASSERT_TRUE(read);
    EXPECT_TRUE(*read);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "", "b=c\r", "last"}));

    // There are three outcomes: true when the file was read, false when it couldn't be opened, and
    // an error when a line is too long. With false the callback must not have run.
    auto missing = zv::forEachFileLine(tmp / "none", zv::kMaxSettingsLine, [](std::string_view) { FAIL(); });
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
}

TEST(ForEachFileLine, LineWithItsEndMustFitInTheLimit) {
    // One less than the limit, since the newline counts as well. With "\r\n" the text may have
    // just limit - 2 bytes, which is why that case uses fits.substr(1).
    const std::string fits(zv::kMaxSettingsLine - 1, 'x');
    const std::string tooLong(zv::kMaxSettingsLine, 'x');
    struct Case {
        const char* name;
        std::string content;
        // The lines delivered before the over-long one, so a caller may already have seen part of
        // a file when the error comes.
        std::vector<std::string> lines;
        bool ok;
    } cases[] = {
        {"largest line", "a\n" + fits + "\nb", {"a", fits, "b"}, true},
        {"one byte over", "a\n" + tooLong + "\nb", {"a"}, false},
        {"largest last line without end", "a\n" + fits, {"a", fits}, true},
        {"over-long last line without end", "a\n" + tooLong, {"a"}, false},
        {"carriage return counts", "a\n" + fits.substr(1) + "\r\nb", {"a", fits.substr(1), "b"}, true},
        {"carriage return pushes over", "a\n" + fits + "\r\nb", {"a"}, false},
    };
    TempDir tmp;
    for (const auto& c : cases) {
        spit(tmp / "f", c.content);
        std::vector<std::string> lines;
        auto read = zv::forEachFileLine(tmp / "f", zv::kMaxSettingsLine, [&](std::string_view l) { lines.emplace_back(l); });
        EXPECT_EQ(read.has_value(), c.ok) << c.name;
        if (!read) {
            EXPECT_EQ(read.error().message, "read " + (tmp / "f") + ": line too long") << c.name;
        }
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}

}  // namespace
