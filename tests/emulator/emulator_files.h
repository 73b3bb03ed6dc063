#pragma once
// A fixture for tests of the emulated device library: a folder of its own for the screen file
// and the log, the emulator's environment set to use them, and a fresh device for every test.

#include "folder_files.h"
#include "support/emulated_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class EmulatorFiles : public ::testing::Test {
  public:
    static std::string Utf8(const std::filesystem::path& path) {
        const std::u8string text = path.u8string();
        return std::string(text.begin(), text.end());
    }

    static std::string Contents(const std::filesystem::path& path) { return FileContents(path); }

  protected:
    static constexpr const char* kVariables[] = {"IOWEMU_SCREEN", "IOWEMU_LOG", "IOWEMU_DEVICE",
                                                 "IOWEMU_UNPLUG_AFTER"};

    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        folder_ =
            std::filesystem::temp_directory_path() /
            ("iowemu-" + std::string(test->name()) + "-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(folder_);
        for (const char* name : kVariables) SetEmulatorVariable(name, std::nullopt);
        SetEmulatorVariable("IOWEMU_SCREEN", Utf8(ScreenPath()));
        SetEmulatorVariable("IOWEMU_LOG", Utf8(LogPath()));
        ResetEmulator();
    }

    void TearDown() override {
        for (const char* name : kVariables) SetEmulatorVariable(name, std::nullopt);
        ResetEmulator();  // closes the log, so the folder can go
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Sets one variable and starts a fresh device that reads it.
    void Configure(const char* name, const std::string& value) {
        SetEmulatorVariable(name, value);
        ResetEmulator();
    }

    std::filesystem::path ScreenPath() const { return folder_ / "screen.txt"; }
    std::filesystem::path LogPath() const { return folder_ / "calls.log"; }

    // The contents of path once they are expected, or what they were when the wait ran out. The
    // screen file follows a burst of reports within milliseconds; the bound is only there so
    // that a fault fails the test instead of hanging it.
    static std::string ContentsOnceThey(const std::filesystem::path& path,
                                        const std::string& expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::string contents = Contents(path);
        while (contents != expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            contents = Contents(path);
        }
        return contents;
    }

    // The names in the test's folder, sorted.
    std::vector<std::string> FilesInFolder() const { return SortedNames(folder_); }

    std::vector<std::string> Log() const {
        std::vector<std::string> lines;
        std::istringstream text(Contents(LogPath()));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    }

    std::filesystem::path folder_;
};

}  // namespace testing_support
