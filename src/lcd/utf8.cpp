/*
 * Decodes UTF-8 through one validating step, ReadCharacter, whose returned length moves both loops
 * forward. That length is at least 1, even for malformed input, so the loops end. The caller must
 * pass an offset below the text's size, as both loop conditions ensure.
 */
#include "lcd/utf8.h"

namespace lcd {

size_t ReadCharacter(std::string_view text, size_t at, char32_t& character) {
    constexpr char32_t kReplacement = 0xFFFD;
    const auto lead = static_cast<unsigned char>(text[at]);
    size_t length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        character = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    }
    // A lead byte no branch accepts, such as 0x80 or 0xC0, leaves length 0 and fails here; so does
    // a sequence cut off by the text's end.
    bool wellFormed = length != 0 && at + length <= text.size();
    for (size_t k = 1; wellFormed && k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        wellFormed = (next & 0xC0) == 0x80;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        code = (code << 6) | (next & 0x3F);
    }
    // The minimum rejects overlong forms: E0 80 80 decodes to 0, below 0x800.
    wellFormed = wellFormed && code >= minimum && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    if (!wellFormed) {
        character = kReplacement;
        return 1;
    }
    character = code;
    return length;
}

std::u32string DecodeUtf8(std::string_view text) {
    std::u32string characters;
    characters.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        char32_t character;
        at += ReadCharacter(text, at, character);
        characters.push_back(character);
    }
    return characters;
}

std::string_view FirstCharacters(std::string_view text, size_t count) {
    size_t at = 0;
    char32_t character;
    for (size_t n = 0; n < count && at < text.size(); ++n) at += ReadCharacter(text, at, character);
    return text.substr(0, at);
}

}  // namespace lcd
