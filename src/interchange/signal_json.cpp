/*
 * Converts Signal, a tagged union of voice signalling messages, between host JSON and its C++
 * form. Reading runs in two phases. First, read_tag_phase or read_tag_phase_buffered finds the
 * "type" tag and leaves a variant index with the rest buffered. Then read_signal_fields jumps
 * through a table to read_variant for that index, which fills its record through a FieldTable
 * pairing each field name with a store entry; store reads the value through read_as, which picks a
 * reader by the field's C++ type. Writing goes the other way: write_signal_json writes the tag,
 * then std::visit writes the chosen variant's fields. The tables in kVariants must match
 * Signal::Value's alternatives one to one and in order.
 */
#include "interchange/signal_json.hpp"

#include "interchange/field_table.hpp"
#include "interchange/json_writer.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace plovik {

namespace {

// ---------------------------------------------------------------- reading

const TaggedUnionSchema kSignalSchema{"Signal", "type", kSignalTypeNames};

// Declared ahead because store below names read_as, and read_as in turn reads through the field
// tables built from store.
template <class T>
HostJsonResult<T> read_as(BufferedValue&& v);

// MemberOf splits the member pointer into the owning record and the member's type. Each table
// entry is therefore one instantiation that hands store_field the reader its member's type needs.
template <auto Member>
HostJsonStatus store(typename MemberOf<decltype(Member)>::Owner& s, BufferedValue&& v) {
  return store_field<Member, &read_as<typename MemberOf<decltype(Member)>::Type>>(s, std::move(v));
}

// req and opt build the same kind of entry and differ only in FieldSchema's flag, true for req and
// false for opt.
constexpr FieldSchema req(std::string_view name) { return {name, true}; }
constexpr FieldSchema opt(std::string_view name) { return {name, false}; }

using S = Signal;

// Tables for the records nested inside variants; they are reached from read_as, not from the tag.
constexpr FieldTable<TrackHint, 2> kTrackHint{
    "struct TrackHint", {req("mid"), req("member")}, {&store<&TrackHint::mid>, &store<&TrackHint::member>}};
constexpr FieldTable<TurnCredentials, 3> kTurnCredentials{
    "struct TurnCredentials",
    {req("urls"), req("username"), req("password")},
    {&store<&TurnCredentials::urls>, &store<&TurnCredentials::username>, &store<&TurnCredentials::password>}};
constexpr FieldTable<ChunkMeta, 3> kChunkMeta{
    "struct ChunkMeta",
    {req("id"), req("seq"), req("total")},
    {&store<&ChunkMeta::id>, &store<&ChunkMeta::seq>, &store<&ChunkMeta::total>}};

// One table per variant, in declared order; field order is the array form's.
// Speaking and silent take no fields: the object form ignores every entry,
// the array form must end after the tag.
constexpr FieldTable<S::Join, 1> kJoin{"struct variant Signal::Join", {req("channel")}, {&store<&S::Join::channel>}};
constexpr FieldTable<S::Leave, 1> kLeave{
    "struct variant Signal::Leave", {req("channel")}, {&store<&S::Leave::channel>}};
constexpr FieldTable<S::Joined, 6> kJoined{
    "struct variant Signal::Joined",
    {req("members"), opt("mode"), opt("role"), opt("streamers"), opt("turn"), opt("tracks")},
    {&store<&S::Joined::members>, &store<&S::Joined::mode>, &store<&S::Joined::role>, &store<&S::Joined::streamers>,
     &store<&S::Joined::turn>, &store<&S::Joined::tracks>}};
constexpr FieldTable<S::Offer, 3> kOffer{"struct variant Signal::Offer",
                                         {req("sdp"), opt("tracks"), opt("chunk")},
                                         {&store<&S::Offer::sdp>, &store<&S::Offer::tracks>, &store<&S::Offer::chunk>}};
constexpr FieldTable<S::Answer, 2> kAnswer{
    "struct variant Signal::Answer", {req("sdp"), opt("chunk")}, {&store<&S::Answer::sdp>, &store<&S::Answer::chunk>}};
constexpr FieldTable<S::Ice, 3> kIce{"struct variant Signal::Ice",
                                     {req("cand"), opt("mid"), opt("mlineidx")},
                                     {&store<&S::Ice::cand>, &store<&S::Ice::mid>, &store<&S::Ice::mlineidx>}};
constexpr FieldTable<S::Presence, 4> kPresence{
    "struct variant Signal::Presence",
    {req("member"), req("state"), opt("kind"), opt("role")},
    {&store<&S::Presence::member>, &store<&S::Presence::state>, &store<&S::Presence::kind>,
     &store<&S::Presence::role>}};
constexpr FieldTable<S::Mic, 1> kMic{"struct variant Signal::Mic", {req("state")}, {&store<&S::Mic::state>}};
constexpr FieldTable<S::Video, 1> kVideo{"struct variant Signal::Video", {req("state")}, {&store<&S::Video::state>}};
constexpr FieldTable<S::Screen, 1> kScreen{
    "struct variant Signal::Screen", {req("state")}, {&store<&S::Screen::state>}};
constexpr FieldTable<S::Hand, 1> kHand{"struct variant Signal::Hand", {req("state")}, {&store<&S::Hand::state>}};
constexpr FieldTable<S::Deaf, 1> kDeaf{"struct variant Signal::Deaf", {req("state")}, {&store<&S::Deaf::state>}};
constexpr FieldTable<S::Speaking, 0> kSpeaking{"struct variant Signal::Speaking", {}, {}};
constexpr FieldTable<S::Silent, 0> kSilent{"struct variant Signal::Silent", {}, {}};
constexpr FieldTable<S::React, 2> kReact{"struct variant Signal::React",
                                         {opt("member"), req("emoji")},
                                         {&store<&S::React::member>, &store<&S::React::emoji>}};
constexpr FieldTable<S::Promote, 1> kPromote{
    "struct variant Signal::Promote", {req("target")}, {&store<&S::Promote::target>}};
constexpr FieldTable<S::Demote, 1> kDemote{
    "struct variant Signal::Demote", {req("target")}, {&store<&S::Demote::target>}};
constexpr FieldTable<S::Role, 2> kRole{
    "struct variant Signal::Role", {req("member"), req("role")}, {&store<&S::Role::member>, &store<&S::Role::role>}};
constexpr FieldTable<S::Error, 1> kError{"struct variant Signal::Error", {opt("error")}, {&store<&S::Error::error>}};

// A table's position in the tuple is its variant index: read_variant takes table Index for
// alternative Index of Signal::Value, and its static_assert fails the build if two tables are
// swapped.
constexpr std::tuple kVariants{kJoin, kLeave, kJoined, kOffer, kAnswer, kIce, kPresence, kMic, kVideo, kScreen,
                               kHand, kDeaf, kSpeaking, kSilent, kReact, kPromote, kDemote, kRole, kError};
static_assert(std::tuple_size_v<decltype(kVariants)> == kSignalVariantCount, "one table per variant");

// Reads the untagged rest into variant Index's record; any error passes through unchanged.
template <std::size_t Index>
HostJsonResult<Signal> read_variant(BufferedValue&& rest) {
  const auto& table = std::get<Index>(kVariants);
  using Record = typename std::decay_t<decltype(table)>::Record;
  static_assert(std::is_same_v<std::variant_alternative_t<Index, Signal::Value>, Record>,
                "tables in the variant's order");
  HostJsonResult<Record> r = read_fields(std::move(rest), table);
  if (!r.ok()) return std::move(r).error();
  // in_place_index builds exactly alternative Index, matching the tag that the tag phase chose.
  return Signal{Signal::Value{std::in_place_index<Index>, std::move(r).value()}};
}

template <std::size_t... Index>
HostJsonResult<Signal> read_signal_fields(TaggedContent&& content, std::index_sequence<Index...>) {
  using Read = HostJsonResult<Signal> (*)(BufferedValue&&);
  // One reader per variant, built once. content.variant indexes this array directly, so it must be
  // below kSignalVariantCount.
  static constexpr Read kRead[] = {&read_variant<Index>...};
  // The tag phase picks a variant among the kSignalVariantCount tags.
  return kRead[content.variant](std::move(content.rest));
}

// Expands to one read_variant per index, from 0 up to kSignalVariantCount - 1.
HostJsonResult<Signal> read_signal_fields(TaggedContent&& content) {
  return read_signal_fields(std::move(content), std::make_index_sequence<kSignalVariantCount>{});
}

// read_name_enum gives the position of the name in `names`, and the cast takes that position as
// the enum value, so each names array must list its enum's values in declared order.
template <class Enum, std::size_t N>
HostJsonResult<Enum> read_enum(const BufferedValue& v, const std::array<std::string_view, N>& names) {
  HostJsonResult<std::size_t> r = read_name_enum(v, names);
  if (!r.ok()) return std::move(r).error();
  return static_cast<Enum>(r.value());
}

// Tells optional field types apart, so read_as can treat null as absent for them.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Reads a field value by its C++ type; null leaves an optional field absent.
template <class T>
HostJsonResult<T> read_as(BufferedValue&& v) {
  // A null leaves the optional empty. Anything else is read as the inner type and wrapped, so a
  // malformed value still fails rather than becoming absent.
  if constexpr (IsOptional<T>::value) {
    if (v.is_null()) return T{};
    auto r = read_as<typename T::value_type>(std::move(v));
    if (!r.ok()) return std::move(r).error();
    return T{std::move(r).value()};
  } else if constexpr (std::is_same_v<T, std::string>) {
    // Texts and text lists take the value by move, while numbers and enums only inspect it.
    return read_text(std::move(v));
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return read_text_list(std::move(v));
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return read_u32(v);
  } else if constexpr (std::is_same_v<T, VoiceRole>) {
    return read_enum<VoiceRole>(v, kVoiceRoleHostNames);
  } else if constexpr (std::is_same_v<T, VoiceMode>) {
    return read_enum<VoiceMode>(v, kVoiceModeHostNames);
  } else if constexpr (std::is_same_v<T, MediaKind>) {
    return read_enum<MediaKind>(v, kMediaKindNames);
  } else if constexpr (std::is_same_v<T, PresenceState>) {
    return read_enum<PresenceState>(v, kPresenceStateHostNames);
  } else if constexpr (std::is_same_v<T, SwitchState>) {
    return read_enum<SwitchState>(v, kSwitchStateNames);
  } else if constexpr (std::is_same_v<T, TurnCredentials>) {
    return read_fields(std::move(v), kTurnCredentials);
  } else if constexpr (std::is_same_v<T, ChunkMeta>) {
    return read_fields(std::move(v), kChunkMeta);
  } else {
    // The last branch covers only lists of track hints; any other field type fails the build here.
    static_assert(std::is_same_v<T, std::vector<TrackHint>>);
    auto* elements = std::get_if<BufferedValue::Array>(&v.value);
    // Only an array is accepted; any other value is an error naming the expected sequence.
    if (elements == nullptr) return host_json_error(invalid_type_message(v, "a sequence"));
    std::vector<TrackHint> out;
    // Room for every element up front, as each element yields exactly one hint.
    out.reserve(elements->size());
    // Elements are moved out one by one. The first bad hint ends the read with its error, and the
    // partial list is dropped.
    for (BufferedValue& e : *elements) {
      HostJsonResult<TrackHint> hint = read_fields(std::move(e), kTrackHint);
      if (!hint.ok()) return std::move(hint).error();
      out.push_back(std::move(hint).value());
    }
    return out;
  }
}

// ---------------------------------------------------------------- writing

void write_texts(const std::vector<std::string>& texts, std::string& out) { write_json_string_list(texts, out); }

// An absent value writes null; a present one goes to `write`.
template <class T, class Write>
void write_optional(const std::optional<T>& v, std::string& out, Write&& write) {
  if (v) {
    write(*v, out);
  } else {
    out += "null";
  }
}

// Each field helper begins with json_key's comma, so none of them may open an object.
void write_text_field(std::string_view key, const std::string& v, std::string& out) {
  json_key(key, out);
  write_json_string(v, out);
}

void write_optional_text_field(std::string_view key, const std::optional<std::string>& v, std::string& out) {
  json_key(key, out);
  write_optional(v, out, [](const std::string& s, std::string& o) { write_json_string(s, o); });
}

void write_streamers_field(const std::optional<std::vector<std::string>>& v, std::string& out) {
  json_key("streamers", out);
  write_optional(v, out, write_texts);
}

// Mode and role are written as their host names, or as null when absent.
void write_mode_field(const std::optional<VoiceMode>& v, std::string& out) {
  json_key("mode", out);
  write_optional(v, out, [](VoiceMode m, std::string& o) { write_json_string(host_name(m), o); });
}

void write_role_field(const std::optional<VoiceRole>& v, std::string& out) {
  json_key("role", out);
  write_optional(v, out, [](VoiceRole r, std::string& o) { write_json_string(host_name(r), o); });
}

// The first key is spelled out together with the brace, because write_text_field would lead with a
// comma.
void write_turn_field(const std::optional<TurnCredentials>& v, std::string& out) {
  json_key("turn", out);
  write_optional(v, out, [](const TurnCredentials& t, std::string& o) {
    o += "{\"urls\":";
    write_texts(t.urls, o);
    write_text_field("username", t.username, o);
    write_text_field("password", t.password, o);
    o += '}';
  });
}

// A comma goes before every track but the first; an empty list writes [].
void write_tracks_field(const std::optional<std::vector<TrackHint>>& v, std::string& out) {
  json_key("tracks", out);
  write_optional(v, out, [](const std::vector<TrackHint>& tracks, std::string& o) {
    o += '[';
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      if (i != 0) o += ',';
      o += "{\"mid\":";
      write_json_string(tracks[i].mid, o);
      write_text_field("member", tracks[i].member, o);
      o += '}';
    }
    o += ']';
  });
}

// id is an escaped string; seq and total are written as plain decimals.
void write_chunk_field(const std::optional<ChunkMeta>& v, std::string& out) {
  json_key("chunk", out);
  write_optional(v, out, [](const ChunkMeta& c, std::string& o) {
    o += "{\"id\":";
    write_json_string(c.id, o);
    o += ",\"seq\":";
    write_json_u64(c.seq, o);
    o += ",\"total\":";
    write_json_u64(c.total, o);
    o += '}';
  });
}

// Every on/off variant writes its single state field through this helper.
void write_switch_state_field(SwitchState s, std::string& out) {
  json_key("state", out);
  write_json_string(host_name(s), out);
}

// The tag is already written, so every field of every variant leads with a comma. Fields follow
// the order of their variant's FieldTable, which is also the order the array form reads.
void write_fields(const Signal::Value& value, std::string& out) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // Join and Leave share their only field, the channel.
        if constexpr (std::is_same_v<T, Signal::Join> || std::is_same_v<T, Signal::Leave>) {
          write_text_field("channel", v.channel, out);
        } else if constexpr (std::is_same_v<T, Signal::Joined>) {
          json_key("members", out);
          write_texts(v.members, out);
          write_mode_field(v.mode, out);
          write_role_field(v.role, out);
          write_streamers_field(v.streamers, out);
          write_turn_field(v.turn, out);
          write_tracks_field(v.tracks, out);
        } else if constexpr (std::is_same_v<T, Signal::Offer>) {
          write_text_field("sdp", v.sdp, out);
          write_tracks_field(v.tracks, out);
          write_chunk_field(v.chunk, out);
        } else if constexpr (std::is_same_v<T, Signal::Answer>) {
          write_text_field("sdp", v.sdp, out);
          write_chunk_field(v.chunk, out);
        } else if constexpr (std::is_same_v<T, Signal::Ice>) {
          write_text_field("cand", v.cand, out);
          write_optional_text_field("mid", v.mid, out);
          json_key("mlineidx", out);
          // mlineidx goes out as a bare number, or as null when absent.
          write_optional(v.mlineidx, out, write_json_u64);
        } else if constexpr (std::is_same_v<T, Signal::Presence>) {
          write_text_field("member", v.member, out);
          json_key("state", out);
          write_json_string(host_name(v.state), out);
          json_key("kind", out);
          write_optional(v.kind, out, [](MediaKind k, std::string& o) { write_json_string(host_name(k), o); });
          write_role_field(v.role, out);
        } else if constexpr (std::is_same_v<T, Signal::Mic> || std::is_same_v<T, Signal::Video> ||
                             std::is_same_v<T, Signal::Screen> || std::is_same_v<T, Signal::Hand> ||
                             std::is_same_v<T, Signal::Deaf>) {
          write_switch_state_field(v.state, out);
        } else if constexpr (std::is_same_v<T, Signal::Speaking> || std::is_same_v<T, Signal::Silent>) {
          // the type alone
        } else if constexpr (std::is_same_v<T, Signal::React>) {
          write_optional_text_field("member", v.member, out);
          write_text_field("emoji", v.emoji, out);
        } else if constexpr (std::is_same_v<T, Signal::Promote> || std::is_same_v<T, Signal::Demote>) {
          write_text_field("target", v.target, out);
        } else if constexpr (std::is_same_v<T, Signal::Role>) {
          write_text_field("member", v.member, out);
          write_role_field(v.role, out);
        } else {
          static_assert(std::is_same_v<T, Signal::Error>);
          write_optional_text_field("error", v.error, out);
        }
      },
      value);
}

}  // namespace

// Reads a signal from the streaming reader: the tag phase runs first, and its error is returned as
// is; then the fields of the chosen variant are read.
HostJsonResult<Signal> read_signal_json(HostJsonReader& in) {
  HostJsonResult<TaggedContent> content = read_tag_phase(in, kSignalSchema);
  if (!content.ok()) return std::move(content).error();
  return read_signal_fields(std::move(content).value());
}

// Reads a signal from a complete text by way of read_whole_text and the reader form above.
HostJsonResult<Signal> read_signal_json(std::string_view text) {
  return read_whole_text<Signal>(text, read_signal_json);
}

// For a signal already held as a buffered value, the same two phases run, with the tag phase
// working on the buffer.
HostJsonResult<Signal> read_signal_content(BufferedValue&& value) {
  HostJsonResult<TaggedContent> content = read_tag_phase_buffered(std::move(value), kSignalSchema, true);
  if (!content.ok()) return std::move(content).error();
  return read_signal_fields(std::move(content).value());
}

// The tag comes first, then the variant's fields, then the closing brace; the tag name comes from
// signal_type_name.
void write_signal_json(const Signal& signal, std::string& out) {
  out += "{\"type\":";
  write_json_string(signal_type_name(signal), out);
  write_fields(signal.value, out);
  out += '}';
}

}  // namespace plovik
