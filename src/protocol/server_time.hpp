#pragma once
// IRCv3 server time (YYYY-MM-DDTHH:MM:SS.sssZ, UTC) to and from Unix milliseconds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plovik {

// None for malformed text and for any time before 1970-01-01T00:00:00Z.
std::optional<std::uint64_t> parse_server_time(std::string_view text);
// The same reader without the shortcut for the usual 24-character form;
// parse_server_time gives exactly what this gives.
std::optional<std::uint64_t> parse_server_time_general(std::string_view text);
// The digits after "."; the first three count, truncated.
std::optional<std::uint32_t> parse_fraction_ms(std::string_view digits);
// Signed days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
// Always three fraction digits and a final "Z"; the year has at least four digits.
std::string format_server_time(std::uint64_t unix_ms);

}  // namespace plovik
