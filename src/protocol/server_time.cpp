#include "protocol/server_time.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <utility>

#include "protocol/decimal.hpp"

namespace plovik {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// Values past `cap` are clamped to it, so any range check that follows still refuses.
std::optional<std::uint64_t> parse_field(std::string_view text, std::uint64_t cap) {
  return read_decimal(text, cap, PastMax::Clamp);
}

// Splits at every `sep` into exactly three pieces, or none.
std::optional<std::array<std::string_view, 3>> split3(std::string_view text, char sep) {
  std::array<std::string_view, 3> pieces;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    const std::size_t at = text.find(sep, pos);
    if (at == npos) return std::nullopt;
    pieces[i] = text.substr(pos, at - pos);
    pos = at + 1;
  }
  pieces[2] = text.substr(pos);
  if (pieces[2].find(sep) != npos) return std::nullopt;
  return pieces;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return Civil{yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

void append_padded(std::string& out, std::uint64_t value, std::size_t width) {
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  const auto len = static_cast<std::size_t>(end - buf);
  if (len < width) out.append(width - len, '0');
  out.append(buf, len);
}

}  // namespace

std::optional<std::uint32_t> parse_fraction_ms(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t ms = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    ms = ms * 10 + (i < digits.size() ? static_cast<std::uint32_t>(digits[i] - '0') : 0);
  }
  return ms;
}

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yoe = year - era * 400;
  const std::int64_t shifted_month = month > 2 ? month - 3 : month + 9;
  const std::int64_t doy = (153 * shifted_month + 2) / 5 + static_cast<std::int64_t>(day) - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

namespace {

// The fields of a server time as read, before any range check.
struct ServerTimeFields {
  std::uint64_t year, month, day, hour, minute, second, ms;
};

// Of each month, its days before it in a year counted from March, as
// days_from_civil counts them: a day past the month's end runs on into the
// next month there too.
constexpr std::array<std::uint32_t, 13> kDaysBeforeMonthFromMarch = [] {
  std::array<std::uint32_t, 13> days{};
  for (std::uint32_t month = 1; month <= 12; ++month) {
    const std::uint32_t shifted = month > 2 ? month - 3 : month + 9;
    days[month] = (153 * shifted + 2) / 5;
  }
  return days;
}();

// The one place where both readers check ranges and convert; none for a
// field out of range or a time before the epoch. Inlined into both, so that
// the usual form's fields stay in registers.
[[gnu::always_inline]] inline std::optional<std::uint64_t> unix_ms_from_fields(const ServerTimeFields& f) {
  if (f.year < 1 || f.year > 9999 || f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31) return std::nullopt;
  if (f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
  // days_from_civil's count for years from 1 on, where no era can be
  // negative: plain unsigned arithmetic from 0000-03-01, which lies 719468
  // days before the epoch. Bounded by the checks above, so nothing overflows.
  const std::uint64_t y = f.year - (f.month <= 2 ? 1 : 0);
  const std::uint64_t from_year_zero =
      y * 365 + y / 4 - y / 100 + y / 400 + kDaysBeforeMonthFromMarch[f.month] + f.day - 1;
  const std::int64_t days = static_cast<std::int64_t>(from_year_zero) - 719468;
  const std::int64_t seconds = days * 86400 + static_cast<std::int64_t>(f.hour * 3600 + f.minute * 60 + f.second);
  const std::int64_t total = seconds * 1000 + static_cast<std::int64_t>(f.ms);
  if (total < 0) return std::nullopt;
  return static_cast<std::uint64_t>(total);
}

}  // namespace

std::optional<std::uint64_t> parse_server_time_general(std::string_view text) {
  const std::size_t t = text.find('T');
  if (t == npos || t + 1 == text.size() || text.back() != 'Z') return std::nullopt;

  const auto date = split3(text.substr(0, t), '-');
  if (!date) return std::nullopt;
  const auto year = parse_field((*date)[0], 100000);
  const auto month = parse_field((*date)[1], 100);
  const auto day = parse_field((*date)[2], 100);
  if (!year || !month || !day) return std::nullopt;
  std::string_view time = text.substr(t + 1, text.size() - t - 2);
  std::string_view fraction = "0";
  if (const std::size_t dot = time.find('.'); dot != npos) {
    fraction = time.substr(dot + 1);
    time = time.substr(0, dot);
  }
  const auto clock = split3(time, ':');
  if (!clock) return std::nullopt;
  const auto hour = parse_field((*clock)[0], 100);
  const auto minute = parse_field((*clock)[1], 100);
  const auto second = parse_field((*clock)[2], 100);
  if (!hour || !minute || !second) return std::nullopt;
  const auto ms = parse_fraction_ms(fraction);
  if (!ms) return std::nullopt;
  return unix_ms_from_fields(ServerTimeFields{*year, *month, *day, *hour, *minute, *second, *ms});
}

namespace {

// The form nearly every server sends, YYYY-MM-DDTHH:MM:SS.sssZ, read as three
// 8-byte words, "YYYY-MM-", "DDTHH:MM" and ":SS.sssZ": the hot path of ingest,
// so it only checks the shape and converts the digits.
constexpr std::string_view kUsualShape = "0000-00-00T00:00:00.000Z";
constexpr std::uint64_t kEveryByte = 0x0101010101010101;

// Byte i of the text is byte i of the word, whatever the machine's order.
std::uint64_t load_word(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

constexpr std::uint64_t shape_word(std::size_t at) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < 8; ++i) word |= std::uint64_t{static_cast<unsigned char>(kUsualShape[at + i])} << (8 * i);
  return word;
}

constexpr std::uint64_t digit_mask(std::size_t at) {
  std::uint64_t mask = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    if (kUsualShape[at + i] == '0') mask |= std::uint64_t{0xff} << (8 * i);
  }
  return mask;
}

// One 8-byte word of the text: its digits as values 0 to 9 in their bytes
// (its separators as 0), and `bad` nonzero when a separator differs from the
// shape or a digit is no digit. The three words are judged with one branch.
struct WordDigits {
  std::uint64_t digits;
  std::uint64_t bad;
};

template <std::size_t At>
WordDigits word_digits(const char* p) {
  constexpr std::uint64_t kShape = shape_word(At);
  constexpr std::uint64_t mask = digit_mask(At);
  const std::uint64_t word = load_word(p + At);
  // Separators become "0", so every byte must be a digit. A byte outside
  // '0'..'9' sets its top bit in one of the two sums; carries and borrows
  // start only at such a byte, so a word of digits sets none.
  const std::uint64_t x = (word & mask) | ('0' * kEveryByte & ~mask);
  const std::uint64_t not_digit = ((x + 0x46 * kEveryByte) | (x - 0x30 * kEveryByte)) & (0x80 * kEveryByte);
  return {x - 0x30 * kEveryByte, ((word ^ kShape) & ~mask) | not_digit};
}

constexpr std::uint64_t byte_at(std::uint64_t word, int i) { return (word >> (8 * i)) & 0xff; }

// Byte i becomes ten times digit i plus digit i + 1: the two-digit number
// that starts there. Bytes hold at most 9, so no byte carries into the next.
constexpr std::uint64_t digit_pairs(std::uint64_t digits) { return digits * 10 + (digits >> 8); }

std::optional<std::optional<std::uint64_t>> parse_usual_form(std::string_view text) {
  if (text.size() != kUsualShape.size()) return std::nullopt;
  const WordDigits date = word_digits<0>(text.data());
  const WordDigits clock = word_digits<8>(text.data());
  const WordDigits rest = word_digits<16>(text.data());
  if (date.bad | clock.bad | rest.bad) return std::nullopt;
  const std::uint64_t d = digit_pairs(date.digits);   // "YYYY-MM-"
  const std::uint64_t c = digit_pairs(clock.digits);  // "DDTHH:MM"
  const std::uint64_t r = digit_pairs(rest.digits);   // ":SS.sssZ"
  const ServerTimeFields fields{byte_at(d, 0) * 100 + byte_at(d, 2), byte_at(d, 5),
                                byte_at(c, 0),
                                byte_at(c, 3),
                                byte_at(c, 6),
                                byte_at(r, 1),
                                byte_at(r, 4) * 10 + byte_at(rest.digits, 6)};
  // The shape is right, so the answer is final: refused here means refused.
  return std::optional<std::optional<std::uint64_t>>(std::in_place, unix_ms_from_fields(fields));
}

}  // namespace

std::optional<std::uint64_t> parse_server_time(std::string_view text) {
  if (auto usual = parse_usual_form(text)) return *usual;
  return parse_server_time_general(text);
}

std::string format_server_time(std::uint64_t unix_ms) {
  const std::uint64_t ms_per_day = 86400000;
  const auto days = static_cast<std::int64_t>(unix_ms / ms_per_day);
  std::uint64_t rest = unix_ms % ms_per_day;
  const Civil civil = civil_from_days(days);
  std::string out;
  out.reserve(24);
  append_padded(out, static_cast<std::uint64_t>(civil.year), 4);
  out += '-';
  append_padded(out, civil.month, 2);
  out += '-';
  append_padded(out, civil.day, 2);
  out += 'T';
  append_padded(out, rest / 3600000, 2);
  rest %= 3600000;
  out += ':';
  append_padded(out, rest / 60000, 2);
  rest %= 60000;
  out += ':';
  append_padded(out, rest / 1000, 2);
  out += '.';
  append_padded(out, rest % 1000, 3);
  out += 'Z';
  return out;
}

}  // namespace plovik
