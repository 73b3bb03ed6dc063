// Appending to a file: every piece lands whole at the end, after what the file held and after
// what another writer appended meanwhile.

#include "file_replace_folder.h"

#include "emulator/outputs/append_file.h"

#include <gtest/gtest.h>

#include <fstream>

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

}  // namespace
