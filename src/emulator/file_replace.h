#pragma once
// Replacing a file's contents so that a reader sees the old contents or the new, never a part.

#include <filesystem>
#include <string>
#include <string_view>

namespace emulator {

// Writes contents to a temporary file beside path and renames it over path. Returns an empty
// text on success, otherwise the reason it failed; the temporary file is never left behind.
std::string ReplaceFileContents(const std::filesystem::path& path, std::string_view contents);

}  // namespace emulator
