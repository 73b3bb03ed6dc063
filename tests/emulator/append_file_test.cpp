// Appending to a file: every piece lands whole at the end, after what the file held and after
// what another writer appended meanwhile.

#include "file_replace_folder.h"

#include "emulator/outputs/append_file.h"
#include "emulator/outputs/report_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using emulator::AppendFile;

class AppendFileTest : public testing_support::ReplaceFolder {};

TEST_F(AppendFileTest, EachPieceLandsWholeAtTheEndAfterWhatTheFileHeldAndWhatOthersAppended) {
    std::ofstream(File(), std::ios::binary) << "held\n";
    AppendFile first;
    AppendFile second;
    ASSERT_TRUE(first.Open(File()));
    ASSERT_TRUE(second.Open(File()));
    EXPECT_TRUE(first.Append("one\n"));
    EXPECT_TRUE(second.Append("two\n"));
    EXPECT_TRUE(first.Append("three\n"));
    first.Close();
    EXPECT_FALSE(first.IsOpen());
    EXPECT_FALSE(first.Append("lost\n"));
    EXPECT_TRUE(second.Append("four\n"));
    EXPECT_EQ(Contents(File()), "held\none\ntwo\nthree\nfour\n");

    const auto created = Folder() / "new.log";
    ASSERT_TRUE(first.Open(created));
    EXPECT_TRUE(first.Append("first line\n"));
    EXPECT_EQ(Contents(created), "first line\n");
}

TEST_F(AppendFileTest, AFileThatCannotBeOpenedTakesNothing) {
    AppendFile file;
    EXPECT_FALSE(file.Open(Folder() / "no such folder" / "reports.log"));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.Append("lost\n"));
    EXPECT_EQ(Names(), std::vector<std::string>{});
}

// The log says why it cannot be opened, and why it cannot be written, once.
TEST_F(AppendFileTest, TheLogSaysWhyItCannotBeOpened) {
    std::vector<std::string> said;
    emulator::ReportLog log([&](const std::string& text) { said.push_back(text); });
    const auto path = Folder() / "no such folder" / "reports.log";
    EXPECT_FALSE(log.Open(path));
    log.Line("lost");
    ASSERT_EQ(said.size(), 1u);
    const std::string opening = "cannot open the log " + path.string() + ": ";
    EXPECT_EQ(said[0].rfind(opening, 0), 0u) << said[0];
    EXPECT_GT(said[0].size(), opening.size()) << "a reason";
}

}  // namespace
