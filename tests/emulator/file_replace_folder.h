#pragma once
// A folder of its own for each test of replacing a file, with the file to replace in it.

#include "folder_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace testing_support {

class ReplaceFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("file-replace-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(folder_);
    }

    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    const std::filesystem::path& Folder() const { return folder_; }
    std::filesystem::path File() const { return folder_ / "screen.txt"; }

    static std::string Contents(const std::filesystem::path& path) { return FileContents(path); }

    // The names in the folder, sorted.
    std::vector<std::string> Names() const { return SortedNames(folder_); }

  private:
    std::filesystem::path folder_;
};

}  // namespace testing_support
