// Replacing a file whole, again and again: the contents are always the latest, and nothing is
// left beside the file once the replacer lets go.

#include "file_replace_folder.h"
#include "own_program.h"

#include "emulator/outputs/file_replace.h"
#include "emulator/outputs/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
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
            EXPECT_TRUE(name == "screen.txt" || name == replacer.ShadowPath().filename().string())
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

// The temporary and shadow files beside screen.txt of a process with this ID.
std::string TemporaryOf(unsigned long id) {
    return "screen.txt." + std::to_string(id) + ".0123456789abcdef.tmp";
}
std::string ShadowOf(unsigned long id) {
    return "screen.txt." + std::to_string(id) + ".0123456789abcdef.shadow";
}

// The last write of a process: made ready beforehand, when its temporary file appears, then
// committed once. One that is never committed leaves nothing, and the file as it was.
TEST_F(ReplaceFolder, APreparedReplacementLeavesOnlyTheFileWhetherCommittedOrNot) {
    std::ofstream(File(), std::ios::binary) << "old\n";
    {
        emulator::PreparedReplacement unused(File());
        EXPECT_EQ(unused.Failure(), "");
        EXPECT_EQ(Names().size(), 2u);
    }
    EXPECT_EQ(Names(), std::vector<std::string>{"screen.txt"});
    EXPECT_EQ(Contents(File()), "old\n");
    emulator::PreparedReplacement last(File());
    ASSERT_EQ(last.Commit(std::string(84, 'x')), "");
    EXPECT_EQ(Contents(File()), std::string(84, 'x'));
    EXPECT_EQ(Names(), std::vector<std::string>{"screen.txt"});
    EXPECT_NE(last.Commit("again\n"), "");
    EXPECT_EQ(Contents(File()), std::string(84, 'x'));
}

// What processes killed while they wrote the file left beside it goes at the next replacement;
// what running processes have there, and every other file, stays.
TEST_F(ReplaceFolder, LeftoversOfEndedProcessesGoWhenTheFileIsNextWritten) {
    const unsigned long ended = testing_support::EndedProcessId();
    ASSERT_NE(ended, 0u);
    const unsigned long self = emulator::CurrentProcessId();
    const std::vector<std::string> kept = {"other.txt",
                                           TemporaryOf(self),
                                           ShadowOf(self),
                                           "screen.txt.x.tmp",
                                           "screen.txt." + std::to_string(ended) + ".tmp.keep",
                                           "other.txt." + std::to_string(ended) + ".1.tmp"};
    const std::vector<std::string> leftovers = {TemporaryOf(ended), ShadowOf(ended),
                                                // As older versions named them.
                                                "screen.txt." + std::to_string(ended) + ".3.tmp",
                                                "screen.txt." + std::to_string(ended) + ".shadow"};
    for (const auto& names : {kept, leftovers}) {
        for (const std::string& name : names) std::ofstream(Folder() / name) << "x";
    }
    FileReplacer replacer(File());
    ASSERT_EQ(replacer.Replace("new\n"), "");
    replacer.Release();
    std::vector<std::string> expected = kept;
    expected.push_back("screen.txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(), expected);
}

// No two replacements use the same temporary name, nor one anyone could tell beforehand.
TEST_F(ReplaceFolder, TemporaryNamesCannotBeGuessed) {
    std::set<std::string> names;
    for (int n = 0; n < 100; ++n) names.insert(emulator::TemporaryPath(File()).filename().string());
    EXPECT_EQ(names.size(), 100u);
    // Someone else creates every name the old scheme would have used next: nothing is in the way.
    const std::string own = "screen.txt." + std::to_string(emulator::CurrentProcessId()) + ".";
    for (int n = 0; n < 1000; ++n)
        std::ofstream(Folder() / (own + std::to_string(n) + ".tmp")) << "x";
    FileReplacer replacer(File(), {false, std::chrono::seconds(0)});
    EXPECT_EQ(replacer.Replace("mine\n"), "");
    EXPECT_EQ(Contents(File()), "mine\n");
}

TEST_F(ReplaceFolder, AFileThatCannotBeWrittenIsSaidAndLeavesNothing) {
    FileReplacer replacer(Folder() / "missing" / "screen.txt");
    EXPECT_NE(replacer.Replace("text\n"), "");
    EXPECT_NE(replacer.Replace("text\n"), "");
    emulator::PreparedReplacement last(Folder() / "missing" / "screen.txt");
    EXPECT_NE(last.Failure(), "");
    EXPECT_EQ(last.Commit("text\n"), last.Failure());
    EXPECT_TRUE(Names().empty());
}

}  // namespace
