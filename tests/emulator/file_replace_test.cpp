// Replacing a file whole, again and again: the contents are always the latest, and nothing is
// left beside the file once the replacer lets go.

#include "file_replace_folder.h"

#include "emulator/outputs/file_replace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace {

using emulator::FileReplacer;
using emulator::FileReplacerOptions;
using testing_support::ReplaceFolder;

struct Way {
    const char* name;
    FileReplacerOptions options;
};

// Every way a replacement can go: the shadow reused every time, the shadow too recent to be
// reused (a new file renamed over the old), and no shadow at all, as where files cannot be
// swapped.
const Way kWays[] = {
    {"ShadowReused", {true, std::chrono::seconds(0)}},
    {"ShadowTooRecent", {true, std::chrono::hours(1)}},
    {"NoShadow", {false, std::chrono::seconds(0)}},
};

class FileReplacerWays : public ReplaceFolder, public ::testing::WithParamInterface<Way> {};

TEST_P(FileReplacerWays, EachReplacementLeavesExactlyTheNewContentsAndReleaseOnlyTheFile) {
    FileReplacer replacer(File(), GetParam().options);
    // Longer, shorter, as long, empty, longer again: nothing of an earlier one may stay.
    const std::vector<std::string> contents = {
        "LCD off\n", std::string(84, 'x'),  "short\n",  std::string(84, 'y'), std::string(84, 'z'),
        "",          std::string(200, 'w'), "LCD off\n"};
    for (size_t n = 0; n < contents.size(); ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(replacer.Replace(contents[n]), "");
        EXPECT_EQ(Contents(File()), contents[n]);
        // Only the file and, while it is used, its shadow: no temporary file stays.
        for (const std::string& name : Names()) {
            EXPECT_TRUE(name == "screen.txt" ||
                        name == FileReplacer::ShadowPath(File()).filename().string())
                << name;
        }
    }
    replacer.Release();
    EXPECT_EQ(Names(), std::vector<std::string>{"screen.txt"});
    EXPECT_EQ(Contents(File()), "LCD off\n");
    // Released, it starts afresh.
    ASSERT_EQ(replacer.Replace("again\n"), "");
    EXPECT_EQ(Contents(File()), "again\n");
}

TEST_P(FileReplacerWays, DestroyedItLeavesOnlyTheFile) {
    {
        FileReplacer replacer(File(), GetParam().options);
        for (const char* text : {"one\n", "two\n", "three\n"})
            ASSERT_EQ(replacer.Replace(text), "");
    }
    EXPECT_EQ(Names(), std::vector<std::string>{"screen.txt"});
    EXPECT_EQ(Contents(File()), "three\n");
}

INSTANTIATE_TEST_SUITE_P(Ways, FileReplacerWays, ::testing::ValuesIn(kWays),
                         [](const auto& info) { return std::string(info.param.name); });

// What a writer killed in the middle of a replacement leaves: its temporary file, named by this
// process. Files of other processes and other files stay.
TEST_F(ReplaceFolder, TheTemporaryFilesLeftByThisProcessAreRemoved) {
    // "screen.txt.PID.shadow" holds this process's ID, which the temporary files' names hold too.
    const std::string shadow = FileReplacer::ShadowPath(File()).filename().string();
    const std::string own = shadow.substr(0, shadow.size() - std::string("shadow").size());
    const std::vector<std::string> kept = {"other.txt", "screen.txt", "screen.txt.1.2.tmp", shadow};
    for (const std::string& name : kept) std::ofstream(Folder() / name) << "x";
    for (const std::string& name : {own + "1.tmp", own + "27.tmp"})
        std::ofstream(Folder() / name) << "x";
    emulator::RemoveTemporaryFiles(File());
    std::vector<std::string> sorted = kept;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(Names(), sorted);
}

TEST_F(ReplaceFolder, AFileThatCannotBeWrittenIsSaidAndLeavesNothing) {
    FileReplacer replacer(Folder() / "missing" / "screen.txt");
    EXPECT_NE(replacer.Replace("text\n"), "");
    EXPECT_NE(replacer.Replace("text\n"), "");
    EXPECT_TRUE(Names().empty());
}

}  // namespace
