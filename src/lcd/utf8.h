#pragma once
// Reading UTF-8 text character by character. A byte that does not start a well-formed sequence is
// one character of its own, U+FFFD, so malformed input never loses or merges the text around it.

#include <string>
#include <string_view>

namespace lcd {

// Reads the character that starts at byte `at` into `character`; returns its length in bytes.
size_t ReadCharacter(std::string_view text, size_t at, char32_t& character);

std::u32string DecodeUtf8(std::string_view text);

// The first `count` characters of a text (all of it when shorter), as bytes of the text.
std::string_view FirstCharacters(std::string_view text, size_t count);

}  // namespace lcd
