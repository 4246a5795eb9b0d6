#pragma once
// Splitting text at Unicode White_Space.

#include <string_view>
#include <vector>

namespace plovik {

// U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000 (not U+200B, U+180E, U+FEFF).
bool is_unicode_white_space(char32_t cp);
// The pieces between runs of white space, empty pieces dropped; the views point
// into `text`. Ill-formed bytes count as ordinary characters.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

}  // namespace plovik
