#pragma once

// What a text must be to stand in a line we write. A parameter before the last
// is one word: not empty, no space, no leading ":". Any parameter, and every
// other part of a line, holds no CR, LF or NUL (tag values aside: the writer
// escapes CR and LF there, but IRC has no escape for NUL).

#include <string_view>

#include "protocol/message.hpp"

namespace plovik {

// One pass the compiler can vectorise.
inline bool has_line_break_or_nul(std::string_view text) {
  bool found = false;
  for (const char c : text) found |= (c == '\0') | (c == '\n') | (c == '\r');
  return found;
}

inline bool fits_last_parameter(std::string_view text) { return !has_line_break_or_nul(text); }

inline bool fits_middle_parameter(std::string_view text) {
  return !text.empty() && text[0] != ':' && text.find(' ') == std::string_view::npos && fits_last_parameter(text);
}

// A name inside a comma-separated list (JOIN, MONITOR, WHO): one word that
// cannot split the list, and not "0", which in a JOIN list leaves every
// channel.
inline bool fits_list_item(std::string_view text) {
  return fits_middle_parameter(text) && text.find(',') == std::string_view::npos && text != "0";
}

// True when the message written out is exactly one line with the parameters
// it holds: the last guard before a line is queued.
bool is_well_formed_line(const IrcMessage& message);

}  // namespace plovik
