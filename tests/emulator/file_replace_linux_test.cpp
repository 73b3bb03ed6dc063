// The Linux replacer's shadow file: the two files are swapped and reused, but a file a reader may
// still be reading is never written again, and what others do to the files never ends up in them.
// And the log on a full disk.

#include "file_replace_folder.h"

#include "emulator/outputs/file_replace.h"
#include "emulator/outputs/report_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using emulator::FileReplacer;
using emulator::FileReplacerOptions;
using testing_support::ReplaceFolder;

constexpr FileReplacerOptions kReuseAtOnce{true, std::chrono::seconds(0)};

ino_t Inode(const std::filesystem::path& path) {
    struct stat info{};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

// What a descriptor opened earlier reads now, from the start.
std::string ReadFrom(int descriptor) {
    std::string contents(4096, '\0');
    const ssize_t n = pread(descriptor, contents.data(), contents.size(), 0);
    contents.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return contents;
}

TEST_F(ReplaceFolder, TheScreenAndItsShadowAreSwappedAndReused) {
    FileReplacer replacer(File(), kReuseAtOnce);
    std::set<ino_t> inodes;
    for (int n = 0; n < 8; ++n) {
        ASSERT_EQ(replacer.Replace("screen " + std::to_string(n) + "\n"), "");
        EXPECT_EQ(Contents(File()), "screen " + std::to_string(n) + "\n");
        if (n >= 1) inodes.insert(Inode(File()));
    }
    // From the second replacement on, the same two files take turns.
    EXPECT_EQ(inodes.size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(replacer.ShadowPath()));
}

TEST_F(ReplaceFolder, AFileReplacedTooRecentlyIsNeverWrittenAgain) {
    FileReplacer replacer(File(), {true, std::chrono::hours(1)});
    ASSERT_EQ(replacer.Replace("first\n"), "");
    ASSERT_EQ(replacer.Replace("second\n"), "");
    // A reader opens the file, and is slow to read it.
    const int reader = open(File().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    for (const char* text : {"third\n", "fourth, longer\n", "5\n", "sixth\n"}) {
        ASSERT_EQ(replacer.Replace(text), "");
        EXPECT_EQ(Contents(File()), text);
    }
    EXPECT_EQ(ReadFrom(reader), "second\n");
    close(reader);
}

// Others may remove or replace the file or the shadow between two replacements: the next ones
// still give exactly the new contents, and the replacer still leaves nothing behind.
TEST_F(ReplaceFolder, WhatOthersDoToTheFilesNeverShowsInLaterReplacements) {
    std::filesystem::path shadow;
    const auto putOther = [](const std::filesystem::path& path) {
        const std::filesystem::path other = path.string() + ".other";
        std::ofstream(other) << "someone else's\n";
        std::filesystem::rename(other, path);
    };
    struct Case {
        const char* name;
        std::function<void()> interfere;
    };
    const Case cases[] = {
        {"file removed", [&] { std::filesystem::remove(File()); }},
        {"file replaced", [&] { putOther(File()); }},
        {"shadow removed", [&] { std::filesystem::remove(shadow); }},
        {"shadow replaced", [&] { putOther(shadow); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            FileReplacer replacer(File(), kReuseAtOnce);
            ASSERT_EQ(replacer.Replace("before 1\n"), "");
            ASSERT_EQ(replacer.Replace("before 2\n"), "");
            shadow = replacer.ShadowPath();
            ASSERT_TRUE(std::filesystem::exists(shadow));
            c.interfere();
            for (const char* text : {"after 1\n", "after 2\n", "after 3\n"}) {
                ASSERT_EQ(replacer.Replace(text), "");
                EXPECT_EQ(Contents(File()), text);
            }
        }
        EXPECT_EQ(Names(), std::vector<std::string>{"screen.txt"});
    }
}

// A reader that opens the file and reads it within reuseAfter sees one whole version, however
// the replacements go (the shadow reused, or a new file while the shadow is too recent). Reads
// that took longer are outside that promise and are not judged.
TEST_F(ReplaceFolder, AReaderNeverSeesAReplacementHalfDone) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kReuseAfter = std::chrono::milliseconds(50);
    // Version n names itself on its first line; the lengths differ, so that a file written again
    // in place would show a mix.
    const auto version = [](unsigned n) {
        return std::to_string(n) + "\n" + std::string(40 + (n * 37) % 80, 'a' + n % 26) + "\n";
    };
    FileReplacer replacer(File(), {true, kReuseAfter});
    ASSERT_EQ(replacer.Replace(version(0)), "");
    std::atomic<bool> done{false};
    std::vector<std::string> torn;
    int judged = 0;
    std::thread reader([&] {
        while (!done) {
            const Clock::time_point start = Clock::now();
            const std::string contents = Contents(File());
            if (Clock::now() - start >= kReuseAfter) continue;
            ++judged;
            const size_t end = contents.find('\n');
            unsigned n = 0;
            const bool whole = end != std::string::npos && end > 0 &&
                               contents.find_first_not_of("0123456789") == end &&
                               (n = static_cast<unsigned>(std::stoul(contents.substr(0, end))),
                                contents == version(n));
            if (!whole && torn.size() < 10) torn.push_back(contents);
        }
    });
    const Clock::time_point start = Clock::now();
    unsigned n = 1;
    // Long enough for the shadow to be reused several times, new files in between.
    while (Clock::now() - start < 6 * kReuseAfter || n < 2000) {
        ASSERT_EQ(replacer.Replace(version(n++)), "");
    }
    done = true;
    reader.join();
    EXPECT_EQ(Contents(File()), version(n - 1));
    EXPECT_GT(judged, 0);
    EXPECT_TRUE(torn.empty()) << torn.size() << " torn reads, the first: " << torn.front();
}

// A full disk, as /dev/full is: every line is lost, and that is said once, with the reason.
TEST(ReportLogOnAFullDisk, SaysOnceWhyLinesAreLost) {
    std::vector<std::string> said;
    emulator::ReportLog log([&](const std::string& text) { said.push_back(text); });
    ASSERT_TRUE(log.Open(std::filesystem::path("/dev/full")));
    for (int n = 0; n < 3; ++n) log.Line("line " + std::to_string(n));
    EXPECT_EQ(said, (std::vector<std::string>{"cannot write the log /dev/full: No space left on "
                                              "device; lines may be missing from here on"}));
}

}  // namespace
