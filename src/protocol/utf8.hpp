#pragma once
// UTF-8 helpers: strict validation, lenient decoding and code point stepping.

#include <cstddef>
#include <string>
#include <string_view>

namespace plovik {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

// Strict: no overlongs, no surrogates, nothing above U+10FFFF, nothing truncated.
bool is_valid_utf8(std::string_view bytes);
// Whether no byte is past ASCII: then every byte is a whole character.
bool is_ascii(std::string_view bytes);
// Where the first LF of `bytes` is (npos for none) and whether every byte
// before it is ASCII, which spares a line its UTF-8 check: one pass where a
// search and a check would be two.
struct LineEnd {
  std::size_t lf;
  bool ascii;
};
LineEnd find_line_end(std::string_view bytes);
// Every maximal ill-formed subpart becomes one U+FFFD (what Python's
// bytes.decode('utf-8', 'replace') gives). Valid input comes back unchanged.
std::string decode_utf8_lenient(std::string_view bytes);

// One step of decoding at `pos` (< text.size()): the code point and the bytes it
// spans. An ill-formed subpart decodes as U+FFFD with `valid` false and spans
// exactly that subpart (at least one byte), as lenient decoding does.
struct CodePointStep {
  char32_t code_point;
  std::size_t length;
  bool valid;
};
CodePointStep decode_code_point(std::string_view text, std::size_t pos);

// The position after the code point at `pos` (text.size() stays there).
std::size_t next_code_point(std::string_view text, std::size_t pos);
// The start of the code point ending at `pos` (0 stays there): the same
// boundaries forward stepping gives; where no sequence ends at `pos`, one byte back.
std::size_t prev_code_point(std::string_view text, std::size_t pos);

// Appends the UTF-8 form of `cp` (U+FFFD for surrogates and values past U+10FFFF).
void append_utf8(std::string& out, char32_t cp);
std::string utf8_from_code_point(char32_t cp);
// Code points in `text`, counting each ill-formed subpart as one.
std::size_t count_code_points(std::string_view text);
// True when `cp` is one of the code points of `text`.
bool contains_code_point(std::string_view text, char32_t cp);

}  // namespace plovik
