#include "model/replies.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "protocol/cut_finder.hpp"
#include "protocol/decimal.hpp"
#include "protocol/utf8.hpp"
#include "protocol/whitespace.hpp"

namespace plovik {

namespace {

// None on overflow.
std::optional<std::uint64_t> read_u64(std::string_view text) {
  return read_decimal(text, std::numeric_limits<std::uint64_t>::max(), PastMax::Refuse);
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return (b != 0 && a > kMax / b) ? kMax : a * b;
}

// The membership symbols among the WHO flags, in flag order, into `symbols`.
void assign_flag_symbols(std::string& symbols, std::string_view flags, std::u32string_view prefix_symbols) {
  symbols.clear();
  for (std::size_t pos = 0; pos < flags.size();) {
    const CodePointStep step = decode_code_point(flags, pos);
    if (step.valid && prefix_symbols.find(step.code_point) != std::u32string_view::npos) {
      symbols.append(flags.substr(pos, step.length));
    }
    pos += step.length;
  }
}

// Sets an optional text, reusing the storage it holds.
void assign_text(std::optional<std::string>& held, std::string_view text) {
  if (held) {
    held->assign(text);
  } else {
    held.emplace(text);
  }
}

bool is_whois_detail(std::string_view numeric) {
  for (std::string_view n : {"311", "312", "313", "317", "319", "330", "338", "378", "671"}) {
    if (numeric == n) return true;
  }
  return false;
}

void fill_whois(WhoisRecord& record, std::string_view numeric, const IrcMessage& message) {
  const std::vector<std::string>& p = message.params;
  const std::string& last = p.back();
  if (numeric == "311") {
    record.username = owned(irc_message_param(message, 2));
    record.host = owned(irc_message_param(message, 3));
    record.realname = last;
  } else if (numeric == "312") {
    record.server = owned(irc_message_param(message, 2));
    record.server_info = last;
  } else if (numeric == "313") {
    record.operator_ = last;
  } else if (numeric == "317") {
    record.idle_secs = p.size() > 2 ? read_u64(p[2]) : std::nullopt;
    record.signon_ms = std::nullopt;
    if (p.size() >= 4) {
      if (auto secs = read_u64(p[3])) record.signon_ms = saturating_mul(*secs, 1000);
    }
  } else if (numeric == "319") {
    // Servers split long channel lists over several 319s: the open record
    // collects them all (a complete one was restarted by whois_entry).
    if (p.size() > 2) {
      for (std::string_view word : split_unicode_whitespace(p[2])) record.channels.emplace_back(word);
    }
  } else if (numeric == "330") {
    record.account = owned(irc_message_param(message, 2));
  } else if (numeric == "338" || numeric == "378") {
    record.actual_host = p.size() >= 4 ? p[2] : last;
  } else if (numeric == "671") {
    record.secure = true;
  }
}

// Assigns only a text that differs: a NAMES reply mostly repeats what is held.
void assign_changed(std::string& held, std::string_view text) {
  if (!same_text(held, text)) held.assign(text);
}

// Calls `take(symbols, nick)` for each entry of a NAMES list, in order: the
// entries split at white space, their leading PREFIX symbols, and the nick
// before any "!user@host". Entries without a nick are skipped. `ascii` says
// that is_ascii(names) holds.
template <class Take>
void for_each_names_entry(const Isupport& isupport, std::string_view names, bool ascii, Take take) {
  if (!ascii) {
    for (std::string_view word : split_unicode_whitespace(names)) {
      const MembershipSplit split = split_membership_prefix(isupport, word);
      const std::string_view nick = split.rest.substr(0, split.rest.find('!'));
      if (!nick.empty()) take(split.symbols, nick);
    }
    return;
  }
  // The same split without decoding, and without a list of the words: one
  // pass, a block of bytes at a time, finds both where a word ends and where
  // its "!user@host" starts.
  std::array<bool, 0x80> is_symbol{};
  for (char32_t cp : isupport.prefix_symbols) {
    if (cp < is_symbol.size()) is_symbol[cp] = true;
  }
  const char* const begin = names.data();
  const char* const end = begin + names.size();
  CutFinder<' ', '\t', '\n', '\v', '\f', '\r', '!'> cuts(begin, begin, end);
  const char* start = begin;   // of the word, or of the spaces before it
  const char* bang = nullptr;  // the word's first "!"
  for (;;) {
    const char* const hit = cuts.next();
    if (hit != end && *hit == '!') {
      if (!bang) bang = hit;
      continue;
    }
    // [start, hit) is a whole word, or nothing between two spaces.
    if (hit > start) {
      const char* symbols = start;
      while (symbols < hit && is_symbol[static_cast<unsigned char>(*symbols)]) ++symbols;
      // A "!" among the symbols (a server may use it as one) is not where
      // the host part starts: that is the first past them.
      if (bang && bang < symbols) {
        bang = static_cast<const char*>(std::memchr(symbols, '!', static_cast<std::size_t>(hit - symbols)));
      }
      const char* const nick_end = bang ? bang : hit;
      if (nick_end > symbols) {
        take(std::string_view(start, static_cast<std::size_t>(symbols - start)),
             std::string_view(symbols, static_cast<std::size_t>(nick_end - symbols)));
      }
    }
    if (hit == end) return;
    start = hit + 1;
    bang = nullptr;
  }
}

}  // namespace

void on_names_reply(Model& model, const Isupport& isupport, const IrcMessage& message, std::vector<ModelChange>& out) {
  if (message.params.size() < 3) return;
  const std::string& channel_name = message.params[2];
  const Casemapping mapping = isupport.casemapping;
  auto held = model.channels.find(irc_casefold(mapping, channel_name));
  if (held == model.channels.end()) return;
  // One buffer folds every name of the reply, each hashed once for all the
  // tables it touches; the maps copy a key only for a record they create.
  MemberBatch batch(held);
  const FoldTable& fold = case_folding(mapping).fold;
  char short_key[64];  // nicks are short
  std::string long_key;
  const std::string_view names = message.params.back();
  const bool ascii = is_ascii(names);
  for_each_names_entry(isupport, names, ascii, [&](std::string_view symbols, std::string_view nick) {
    std::string_view key;
    if (nick.size() <= sizeof short_key) {
      if (ascii) {
        fold_ascii(mapping, fold, nick, short_key);
      } else {
        fold_bytes(fold, nick, short_key);
      }
      key = std::string_view(short_key, nick.size());
    } else {
      irc_casefold_into(mapping, nick, long_key);
      key = long_key;
    }
    const PersonAndMember entry = person_and_member_entry(model, batch, HashedName(key), nick);
    assign_changed(entry.person.nick, nick);
    assign_changed(entry.member.prefixes, symbols);
  });
  out.push_back(ModelChange{ModelChange::ChannelMembersChanged{channel_name}});
}

void on_who_reply(Model& model, const Isupport& isupport, const IrcMessage& message, std::vector<ModelChange>& out) {
  const std::vector<std::string>& p = message.params;
  if (p.size() < 7) return;
  WhoReply row{p[1], p[2], p[3], p[5], p[6], std::nullopt, std::nullopt};
  // "hops realname": the hop count is not kept.
  const std::string_view last = p.back();
  if (const std::size_t space = last.find(' '); space != std::string_view::npos) row.realname = last.substr(space + 1);
  apply_who_reply(model, isupport, row, out);
}

void on_whox_reply(Model& model, const Isupport& isupport, const IrcMessage& message, std::vector<ModelChange>& out) {
  const std::vector<std::string>& p = message.params;
  if (p.size() < 8 || p[1] != kWhoxQueryToken) return;
  WhoReply row{p[2], p[3], p[4], p[5], p[6], std::nullopt, std::nullopt};
  if (p[7] == "*" || p[7] == "0") {
    row.account.emplace(std::nullopt);
  } else {
    row.account.emplace(p[7]);
  }
  if (p.size() > 8) row.realname = p[8];
  apply_who_reply(model, isupport, row, out);
}

void apply_who_reply(Model& model, const Isupport& isupport, const WhoReply& row, std::vector<ModelChange>& out) {
  const Casemapping mapping = isupport.casemapping;
  const FoldedName key(mapping, row.nick);
  const HashedName hashed(key.view());
  Person& person = person_entry(model, hashed, row.nick);
  person.nick.assign(row.nick);
  assign_text(person.username, row.username);
  assign_text(person.host, row.host);
  if (row.realname) assign_text(person.realname, *row.realname);
  if (row.flags.starts_with('G')) {
    if (!person.away) person.away.emplace();
  } else {
    person.away.reset();
  }
  person.operator_ = row.flags.find('*') != std::string_view::npos;
  person.bot = row.flags.find('B') != std::string_view::npos;
  if (row.account) {
    if (*row.account) {
      assign_text(person.account, **row.account);
    } else {
      person.account.reset();
    }
  }

  if (!is_channel_name(isupport, row.channel)) return;
  auto held = model.channels.find(FoldedName(mapping, row.channel).view());
  if (held == model.channels.end()) return;
  assign_flag_symbols(member_entry(model, held, hashed).prefixes, row.flags, isupport.prefix_symbols);
  out.push_back(ModelChange{ModelChange::ChannelMembersChanged{std::string(row.channel)}});
}

void on_whois_reply(Model& model, Casemapping mapping, const IrcMessage& message, std::vector<ModelChange>& out) {
  if (message.params.size() < 2) return;
  const std::string& nick = message.params[1];
  std::string key = irc_casefold(mapping, nick);
  const std::string_view numeric = message.command;
  if (numeric == "318") {
    auto held = model.whois.find(key);
    if (held == model.whois.end()) return;
    held->second.complete = true;
    out.push_back(ModelChange{ModelChange::WhoisReceived{nick}});
    return;
  }
  if (!is_whois_detail(numeric)) return;
  fill_whois(whois_entry(model, std::move(key), nick), numeric, message);
}

}  // namespace plovik
