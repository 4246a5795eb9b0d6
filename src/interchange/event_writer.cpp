#include "interchange/event_writer.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <string_view>
#include <variant>

#include "interchange/signal_json.hpp"

namespace plovik {

namespace {

// An event is put together on the stack and appended whole: an append is a
// call and a length check, and an event is mostly short framing. A piece
// that fills up goes out and starts again, and a text too long for it is
// written straight to `out`, so nothing is ever cut.
class Piece {
 public:
  // Room enough for nearly every event, so most drains flush once per piece.
  static constexpr std::size_t kSize = 2048;

  explicit Piece(std::string& out) : out_(out) {}
  Piece(const Piece&) = delete;
  Piece& operator=(const Piece&) = delete;

  // Our own literals: their length is known when built.
  template <std::size_t N>
  void lit(const char (&s)[N]) {
    put(s, N - 1);
  }
  void raw(std::string_view s) { put(s.data(), s.size()); }

  // `,"key":` for one of our own field names.
  template <std::size_t N>
  void key(const char (&k)[N]) {
    // A local cursor: a store through a char pointer may alias at_.
    char* at = reserve(N + 3);
    at[0] = ',';
    at[1] = '"';
    std::memcpy(at + 2, k, N - 1);
    at[N + 1] = '"';
    at[N + 2] = ':';
    at_ = at + N + 3;
  }

  // A text as a JSON string; a text with nothing to escape is copied here.
  void text(std::string_view t) {
    if (t.size() + 2 <= kSize) {
      char* at = reserve(t.size() + 2);
      if (copy_if_json_clean(t, at + 1)) {
        at[0] = '"';
        at[t.size() + 1] = '"';
        at_ = at + t.size() + 2;
        return;
      }
    }
    write_json_string(t, flushed());
  }
  void optional_text(const std::optional<std::string>& t) {
    if (t) {
      text(*t);
    } else {
      lit("null");
    }
  }
  template <class Texts>
  void text_list(const Texts& texts) {
    lit("[");
    bool first = true;
    for (const auto& t : texts) {
      if (!first) lit(",");
      first = false;
      text(t);
    }
    lit("]");
  }
  void u64(std::uint64_t n) { at_ = write_decimal_u64(n, reserve(kDecimalRoom)); }

  // A message time at `at` (kDecimalRoom bytes of room). The times of one
  // drain share their digits above the last eight, which change once a day:
  // those are written once per piece and copied after that.
  char* time_ms(std::uint64_t n, char* at) {
    constexpr std::uint64_t k8 = 100000000;
    if (std::endian::native != std::endian::little || n < k8 || n >= k8 * k8) return write_decimal_u64(n, at);
    const std::uint64_t high = n / k8;
    if (high != time_high_) {
      char digits[kDecimalRoom];
      time_high_length_ = static_cast<std::size_t>(write_decimal_u64(high, digits) - digits);
      std::memcpy(&time_high_digits_, digits, sizeof time_high_digits_);
      time_high_ = high;
    }
    std::memcpy(at, &time_high_digits_, sizeof time_high_digits_);
    at += time_high_length_;
    return json_detail::put_word(json_detail::eight_digits(static_cast<std::uint32_t>(n - high * k8)) +
                                     json_detail::kAsciiZeros,
                                 at);
  }
  void boolean(bool b) {
    if (b) {
      lit("true");
    } else {
      lit("false");
    }
  }

  // Room for n <= kSize bytes, at the cursor; commit moves the cursor past
  // what was written there.
  char* reserve(std::size_t n) {
    if (n > static_cast<std::size_t>(buffer_ + kSize - at_)) flushed();
    return at_;
  }
  void commit(char* end) { at_ = end; }

  // The buffer with everything put so far, for a writer of its own.
  std::string& flushed() {
    out_.append(buffer_, static_cast<std::size_t>(at_ - buffer_));
    at_ = buffer_;
    return out_;
  }

 private:
  void put(const char* s, std::size_t n) {
    if (n > kSize) {
      flushed().append(s, n);
      return;
    }
    char* at = reserve(n);
    std::memcpy(at, s, n);
    at_ = at + n;
  }

  std::string& out_;
  char buffer_[kSize];
  char* at_ = buffer_;
  // Written times have digits above the last eight, so 0 here means none yet.
  std::uint64_t time_high_ = 0;
  std::uint64_t time_high_digits_ = 0;
  std::size_t time_high_length_ = 0;
};

void put_tagged(std::string_view type, Piece& p) {
  p.lit("{\"type\":\"");
  p.raw(type);
  p.lit("\"");
}

void put_message_key(std::uint64_t time_ms, std::uint64_t seq, Piece& p) {
  p.lit("{\"time_ms\":");
  p.commit(p.time_ms(time_ms, p.reserve(kDecimalRoom)));
  p.lit(",\"seq\":");
  p.u64(seq);
  p.lit("}");
}

// The fields of each change after its "type". Overloads, so that a change
// kind added to the variant without a writer fails to build.
struct ChangeFields {
  Piece& p;

  void operator()(const ModelChange::MessageAdded& c) const {
    p.key("target");
    p.text(c.target);
    p.key("key");
    put_message_key(c.key.time_ms, c.key.seq, p);
  }
  void operator()(const ModelChange::ChannelJoined& c) const { channel(c.channel); }
  void operator()(const ModelChange::ChannelParted& c) const { channel(c.channel); }
  void operator()(const ModelChange::ChannelMembersChanged& c) const { channel(c.channel); }
  void operator()(const ModelChange::ChannelTopicChanged& c) const { channel(c.channel); }
  void operator()(const ModelChange::NickChanged& c) const { from_to(c.from, c.to); }
  void operator()(const ModelChange::ChannelModesChanged& c) const { channel(c.channel); }
  void operator()(const ModelChange::ReadMarkerMoved& c) const {
    p.key("target");
    p.text(c.target);
  }
  void operator()(const ModelChange::MessageReacted& c) const { target_msgid(c.target, c.msgid); }
  void operator()(const ModelChange::MessageRedacted& c) const { target_msgid(c.target, c.msgid); }
  void operator()(const ModelChange::MetadataChanged& c) const {
    p.key("target");
    p.text(c.target);
    p.key("key");
    p.text(c.key);
  }
  void operator()(const ModelChange::WhoisReceived& c) const {
    p.key("nick");
    p.text(c.nick);
  }
  void operator()(const ModelChange::ChannelRenamed& c) const { from_to(c.from, c.to); }

  void channel(std::string_view name) const {
    p.key("channel");
    p.text(name);
  }
  void from_to(std::string_view from, std::string_view to) const {
    p.key("from");
    p.text(from);
    p.key("to");
    p.text(to);
  }
  void target_msgid(std::string_view target, std::string_view msgid) const {
    p.key("target");
    p.text(target);
    p.key("msgid");
    p.text(msgid);
  }
};

void put_model_change(const ModelChange& change, Piece& p) {
  put_tagged(model_change_name(change), p);
  std::visit(ChangeFields{p}, change.value);
  p.lit("}");
}

void put_irc_message(const IrcMessage& message, Piece& p) {
  p.lit("{\"tags\":[");
  for (std::size_t i = 0; i < message.tags.size(); ++i) {
    if (i != 0) p.lit(",");
    const Tag& tag = message.tags[i];
    p.lit("{\"key\":");
    p.text(tag.key);
    p.key("value");
    p.optional_text(tag.value);
    p.lit("}");
  }
  p.lit("]");

  p.key("source");
  if (message.source) {
    const Prefix& source = *message.source;
    p.lit("{\"name\":");
    p.text(source.name);
    p.key("user");
    p.optional_text(source.user);
    p.key("host");
    p.optional_text(source.host);
    p.lit("}");
  } else {
    p.lit("null");
  }

  p.key("command");
  p.text(message.command);
  p.key("params");
  p.text_list(message.params);
  p.lit("}");
}

// The fields of each event after its "type".
struct EventFields {
  Piece& p;

  void operator()(const Event::CapabilitiesAcknowledged& e) const {
    p.key("names");
    p.text_list(e.names);
  }
  void operator()(const Event::Registered& e) const {
    p.key("nick");
    p.text(e.nick);
  }
  void operator()(const Event::IsupportToken& e) const {
    p.key("token");
    p.text(e.token);
    p.key("value");
    p.optional_text(e.value);
  }
  void operator()(const Event::LoggedIn& e) const {
    p.key("account");
    p.text(e.account);
  }
  void operator()(const Event::SaslFailed& e) const {
    p.key("reason");
    p.text(sasl_failure_reason_name(e.reason));
  }
  void operator()(const Event::NickInUse& e) const {
    p.key("refused");
    p.text(e.refused);
    p.key("trying");
    p.text(e.trying);
  }
  void operator()(const Event::ModelChanged& e) const {
    p.key("change");
    put_model_change(e.change, p);
  }
  void operator()(const Event::LinkDead&) const {}
  void operator()(const Event::ReconnectAfter& e) const {
    p.key("after_ms");
    p.u64(e.after_ms);
  }
  void operator()(const Event::ReconnectAbandoned&) const {}
  void operator()(const Event::CommandTimedOut& e) const {
    p.key("command");
    p.text(e.command);
  }
  void operator()(const Event::AllowedCommandsChanged&) const {}
  void operator()(const Event::BotsChanged& e) const {
    p.key("nick");
    p.text(e.nick);
  }
  void operator()(const Event::AuthToken& e) const {
    p.key("service");
    p.text(e.service);
    p.key("endpoint");
    p.text(e.endpoint);
    p.key("token");
    p.text(e.token);
  }
  void operator()(const Event::Voice& e) const {
    p.key("channel");
    p.text(e.channel);
    p.key("signal");
    write_signal_json(e.signal, p.flushed());
    // Any channel member can send any frame: the host needs to know who did.
    p.key("sender");
    p.optional_text(e.sender);
  }
  void operator()(const Event::TypingChanged& e) const {
    p.key("target");
    p.text(e.target);
    p.key("nick");
    p.text(e.nick);
    p.key("active");
    p.boolean(e.active);
  }
  void operator()(const Event::PresenceChanged& e) const {
    p.key("nick");
    p.text(e.nick);
    p.key("online");
    p.boolean(e.online);
  }
  void operator()(const Event::ServerReply& e) const {
    p.key("severity");
    p.text(reply_severity_name(e.severity));
    p.key("command");
    p.text(e.command);
    p.key("code");
    p.text(e.code);
    p.key("context");
    p.text_list(e.context);
    p.key("text");
    p.text(e.text);
  }
  void operator()(const Event::RawLine& e) const {
    p.key("message");
    put_irc_message(e.message, p);
  }
};

// The head of a model_changed event up to its change's fields, one per kind
// of change, padded so that every one is copied as the same fixed block.
constexpr std::string_view kModelChangedHead = "{\"type\":\"model_changed\",\"change\":{\"type\":\"";

struct ChangeHead {
  char text[80] = {};
  std::size_t size = 0;
};

constexpr std::array<ChangeHead, kModelChangeVariantCount> kChangeHeads = [] {
  std::array<ChangeHead, kModelChangeVariantCount> heads{};
  for (std::size_t i = 0; i < heads.size(); ++i) {
    const std::string_view parts[] = {kModelChangedHead, kModelChangeNames[i], "\""};
    for (const std::string_view part : parts) {
      for (const char c : part) heads[i].text[heads[i].size++] = c;
    }
  }
  return heads;
}();

constexpr bool change_heads_fit() {
  for (const std::string_view name : kModelChangeNames) {
    if (kModelChangedHead.size() + name.size() + 1 > sizeof ChangeHead::text) return false;
  }
  return true;
}
static_assert(change_heads_fit());

template <std::size_t N>
char* put_literal(const char (&s)[N], char* at) {
  std::memcpy(at, s, N - 1);
  return at + N - 1;
}

// A stored message's whole event with no room check between its parts,
// when its target needs no escape and leaves the piece room for the rest;
// false, with nothing committed, otherwise.
bool put_message_added(const ModelChange::MessageAdded& added, Piece& p) {
  static constexpr char kHead[] = "{\"type\":\"model_changed\",\"change\":{\"type\":\"message_added\",\"target\":\"";
  static constexpr char kKey[] = "\",\"key\":{\"time_ms\":";
  static constexpr char kSeq[] = ",\"seq\":";
  constexpr std::size_t kFixed = sizeof kHead + sizeof kKey + sizeof kSeq + 2 * kDecimalRoom + 3;
  const std::string_view target = added.target;
  if (target.size() > Piece::kSize - kFixed) return false;
  char* at = put_literal(kHead, p.reserve(kFixed + target.size()));
  if (!copy_if_json_clean(target, at)) return false;
  at = put_literal(kKey, at + target.size());
  at = p.time_ms(added.key.time_ms, at);
  at = put_literal(kSeq, at);
  // A connection's first 10^8 messages: the short form, inline.
  const std::uint64_t seq = added.key.seq;
  at = std::endian::native == std::endian::little && seq < 100000000
           ? json_detail::put_leading(static_cast<std::uint32_t>(seq), at)
           : write_decimal_u64(seq, at);
  p.commit(put_literal("}}}", at));
  return true;
}

}  // namespace

void write_message_key(std::uint64_t time_ms, std::uint64_t seq, std::string& out) {
  Piece p(out);
  put_message_key(time_ms, seq, p);
  p.flushed();
}

void write_model_change_json(const ModelChange& change, std::string& out) {
  Piece p(out);
  put_model_change(change, p);
  p.flushed();
}

void write_irc_message_json(const IrcMessage& message, std::string& out) {
  Piece p(out);
  put_irc_message(message, p);
  p.flushed();
}

namespace {

void put_event(const Event& event, Piece& p) {
  // Nearly every line's event is a model change, most of them a stored
  // message: their heads are one literal each.
  if (const auto* changed = std::get_if<Event::ModelChanged>(&event.value)) {
    const auto* added = std::get_if<ModelChange::MessageAdded>(&changed->change.value);
    if (added && put_message_added(*added, p)) return;
    const ChangeHead& head = kChangeHeads[changed->change.value.index()];
    char* at = p.reserve(sizeof head.text);
    std::memcpy(at, head.text, sizeof head.text);
    p.commit(at + head.size);
    std::visit(ChangeFields{p}, changed->change.value);
    p.lit("}}");
    return;
  }
  put_tagged(event_type_name(event), p);
  std::visit(EventFields{p}, event.value);
  p.lit("}");
}

}  // namespace

std::optional<std::string> write_event_json(const Event& event, std::string& out) {
  Piece p(out);
  put_event(event, p);
  p.flushed();
  return std::nullopt;
}

// One piece for the whole list: it goes out once it is full, not per event.
std::optional<std::string> write_event_list_json(std::span<const Event> events, std::string& out) {
  Piece p(out);
  p.lit("[");
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i != 0) p.lit(",");
    put_event(events[i], p);
  }
  p.lit("]");
  p.flushed();
  return std::nullopt;
}

}  // namespace plovik
