/*
 * Converts a Signal to and from its compact wire JSON. encode_signal writes an object that begins
 * with "type", taken from the frame's type name. The variant's own fields follow in a fixed order,
 * with absent optional fields left out and every enumeration spelled by its wire name.
 * decode_signal parses the text and requires a non-empty object whose string "type" matches one of
 * the nineteen names. It then hands the object to read_variant, which moves texts out of the
 * parsed document. A missing or mistyped required field fails the whole decode, while a missing or
 * malformed optional field only leaves that member empty.
 */
#include "voice/signal_wire.hpp"

#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "protocol/tag_json.hpp"

namespace plovik {

namespace {

using Object = JsonValue::Object;
using Entries = std::vector<std::pair<std::string, JsonValue>>;

// ---------------------------------------------------------------- writing

JsonValue json_array_of_texts(const std::vector<std::string>& texts) {
  JsonValue::Array out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.emplace_back(t);
  return JsonValue(std::move(out));
}

// The pairs are taken by value and moved in, so braced initializer lists can be passed straight
// through.
JsonValue json_object_from_pairs(Entries pairs) { return JsonValue(std::move(pairs)); }

template <typename T>
void push_present_field(Object& entries, std::string_view key, const std::optional<T>& value,
                        JsonValue (*convert)(const T&)) {
  // An empty optional adds no key at all, rather than a null.
  if (value) entries.emplace_back(std::string(key), convert(*value));
}

JsonValue text_value(const std::string& s) { return JsonValue(s); }
JsonValue number_value(std::uint32_t n) { return JsonValue(static_cast<JsonValue::Number>(n)); }
// u32_value takes its argument by const reference so it fits the JsonValue (*)(const T&) parameter
// of push_present_field.
JsonValue u32_value(const std::uint32_t& n) { return number_value(n); }
template <typename Enum>
JsonValue wire_name_value(const Enum& e) {
  return JsonValue(std::string(wire_name(e)));
}
JsonValue texts_value(const std::vector<std::string>& v) { return json_array_of_texts(v); }

JsonValue turn_value(const TurnCredentials& t) {
  // All three keys are always written, and urls is always an array, even when it holds a single
  // URL.
  return json_object_from_pairs({{"urls", json_array_of_texts(t.urls)},
                                 {"username", JsonValue(t.username)},
                                 {"password", JsonValue(t.password)}});
}

JsonValue tracks_value(const std::vector<TrackHint>& tracks) {
  JsonValue::Array out;
  out.reserve(tracks.size());
  for (const TrackHint& t : tracks) {
    out.push_back(json_object_from_pairs({{"mid", JsonValue(t.mid)}, {"member", JsonValue(t.member)}}));
  }
  return JsonValue(std::move(out));
}

void push_chunk(Object& entries, const std::optional<ChunkMeta>& chunk) {
  // The chunk is flattened into the frame itself rather than nested. For example, an Answer with
  // chunk {"a", 1, 3} writes "id":"a","seq":1,"total":3 beside "sdp".
  if (!chunk) return;
  entries.emplace_back("id", JsonValue(chunk->id));
  entries.emplace_back("seq", number_value(chunk->seq));
  entries.emplace_back("total", number_value(chunk->total));
}

void push(Object& entries, std::string_view key, JsonValue value) {
  entries.emplace_back(std::string(key), std::move(value));
}

// The entries after `type`, in wire order.
void push_fields(Object& e, const Signal::Value& value) {
  // The if-constexpr chain ends in a static_assert on Error. A new alternative added to
  // Signal::Value without its own branch stops compilation there.
  std::visit(
      [&e](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Signal::Join> || std::is_same_v<T, Signal::Leave>) {
          push(e, "channel", JsonValue(v.channel));
        } else if constexpr (std::is_same_v<T, Signal::Joined>) {
          push(e, "members", json_array_of_texts(v.members));
          push_present_field(e, "mode", v.mode, &wire_name_value<VoiceMode>);
          push_present_field(e, "role", v.role, &wire_name_value<VoiceRole>);
          push_present_field(e, "streamers", v.streamers, &texts_value);
          push_present_field(e, "turn", v.turn, &turn_value);
          push_present_field(e, "tracks", v.tracks, &tracks_value);
        } else if constexpr (std::is_same_v<T, Signal::Offer>) {
          push(e, "sdp", JsonValue(v.sdp));
          push_present_field(e, "tracks", v.tracks, &tracks_value);
          push_chunk(e, v.chunk);
        } else if constexpr (std::is_same_v<T, Signal::Answer>) {
          push(e, "sdp", JsonValue(v.sdp));
          push_chunk(e, v.chunk);
        } else if constexpr (std::is_same_v<T, Signal::Ice>) {
          push(e, "cand", JsonValue(v.cand));
          push_present_field(e, "mid", v.mid, &text_value);
          push_present_field(e, "mlineidx", v.mlineidx, &u32_value);
        } else if constexpr (std::is_same_v<T, Signal::Presence>) {
          push(e, "member", JsonValue(v.member));
          push(e, "state", wire_name_value(v.state));
          push_present_field(e, "kind", v.kind, &wire_name_value<MediaKind>);
          push_present_field(e, "role", v.role, &wire_name_value<VoiceRole>);
        } else if constexpr (std::is_same_v<T, Signal::Mic> || std::is_same_v<T, Signal::Video> ||
                             std::is_same_v<T, Signal::Screen> || std::is_same_v<T, Signal::Hand> ||
                             std::is_same_v<T, Signal::Deaf>) {
          // The five switch frames each write their on/off state under "state".
          push(e, "state", wire_name_value(v.state));
        } else if constexpr (std::is_same_v<T, Signal::Speaking>) {
          // Speaking and Silent hold no fields, but the wire still carries a fixed "state" text.
          // read_variant never reads it back.
          push(e, "state", JsonValue("speaking"));
        } else if constexpr (std::is_same_v<T, Signal::Silent>) {
          push(e, "state", JsonValue("silent"));
        } else if constexpr (std::is_same_v<T, Signal::React>) {
          push_present_field(e, "member", v.member, &text_value);
          push(e, "emoji", JsonValue(v.emoji));
        } else if constexpr (std::is_same_v<T, Signal::Promote> || std::is_same_v<T, Signal::Demote>) {
          push(e, "target", JsonValue(v.target));
        } else if constexpr (std::is_same_v<T, Signal::Role>) {
          push(e, "member", JsonValue(v.member));
          push(e, "role", wire_name_value(v.role));
        } else {
          static_assert(std::is_same_v<T, Signal::Error>);
          push_present_field(e, "error", v.error, &text_value);
        }
      },
      value);
}

// ---------------------------------------------------------------- reading

// The first entry with this key; later duplicates are never seen. The
// decoder owns the parsed document, so texts are moved out of it; every
// variant reads each of its keys once.
JsonValue* field(Object& object, std::string_view key) {
  // A linear scan. For example, in {"type":"join","channel":"a","channel":"b"} the channel read is
  // "a".
  for (auto& [k, v] : object) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::optional<std::string> signal_field_text(Object& object, std::string_view key) {
  JsonValue* v = field(object, key);
  if (v == nullptr) return std::nullopt;
  // A value that is not a string counts the same as a missing key.
  auto* s = std::get_if<JsonValue::String>(&v->value);
  if (s == nullptr) return std::nullopt;
  return std::move(*s);
}

std::optional<std::vector<std::string>> json_string_list(JsonValue* value) {
  if (value == nullptr) return std::nullopt;
  auto* array = std::get_if<JsonValue::Array>(&value->value);
  if (array == nullptr) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(array->size());
  for (JsonValue& element : *array) {
    auto* s = std::get_if<JsonValue::String>(&element.value);
    // A single element that is not a string rejects the whole list.
    if (s == nullptr) return std::nullopt;
    out.push_back(std::move(*s));
  }
  return out;
}

std::optional<std::uint32_t> u32_field(Object& object, std::string_view key) {
  JsonValue* v = field(object, key);
  if (v == nullptr) return std::nullopt;
  const auto* n = std::get_if<JsonValue::Number>(&v->value);
  // Rejects negative values and anything above 4294967295. For example, a seq of -1 or 4294967296
  // gives nullopt, which also drops the chunk it belongs to.
  if (n == nullptr || *n < 0 || *n > static_cast<JsonValue::Number>(std::numeric_limits<std::uint32_t>::max())) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*n);
}

template <typename Enum, std::size_t N>
std::optional<Enum> enum_field(Object& object, std::string_view key, const std::array<std::string_view, N>& names) {
  JsonValue* v = field(object, key);
  if (v == nullptr) return std::nullopt;
  const auto* s = std::get_if<JsonValue::String>(&v->value);
  if (s == nullptr) return std::nullopt;
  // The spelling must match the given table exactly. For example, a role of "publisher" fails
  // against kVoiceRoleWireNames, which holds "streamer".
  return enum_from_name<Enum>(names, *s);
}

// A non-empty object, or null.
Object* nonempty_object(JsonValue* value) {
  if (value == nullptr) return nullptr;
  auto* object = std::get_if<JsonValue::Object>(&value->value);
  // An empty object is treated as absent, so "turn":{} gives no credentials.
  return object != nullptr && !object->empty() ? object : nullptr;
}

std::optional<TurnCredentials> turn_field(Object& frame) {
  Object* turn = nonempty_object(field(frame, "turn"));
  if (turn == nullptr) return std::nullopt;
  TurnCredentials out;
  JsonValue* urls = field(*turn, "urls");
  // urls may be a single string, which is wrapped into a one-element list, or an array of strings.
  // Anything else, including a missing urls key, drops the whole turn.
  if (urls != nullptr && std::holds_alternative<JsonValue::String>(urls->value)) {
    out.urls.push_back(std::move(std::get<JsonValue::String>(urls->value)));
  } else if (auto list = json_string_list(urls)) {
    out.urls = std::move(*list);
  } else {
    return std::nullopt;
  }
  auto username = signal_field_text(*turn, "username");
  auto password = signal_field_text(*turn, "password");
  // username and password are both required for the turn to be kept.
  if (!username || !password) return std::nullopt;
  out.username = std::move(*username);
  out.password = std::move(*password);
  return out;
}

std::optional<std::vector<TrackHint>> tracks_field(Object& frame) {
  JsonValue* value = field(frame, "tracks");
  if (value == nullptr) return std::nullopt;
  auto* array = std::get_if<JsonValue::Array>(&value->value);
  if (array == nullptr) return std::nullopt;
  std::vector<TrackHint> out;
  out.reserve(array->size());
  for (JsonValue& element : *array) {
    Object* hint = nonempty_object(&element);
    // An element that is not a non-empty object, or that lacks mid or member, drops the whole list
    // rather than just that element.
    if (hint == nullptr) return std::nullopt;
    auto mid = signal_field_text(*hint, "mid");
    auto member = signal_field_text(*hint, "member");
    if (!mid || !member) return std::nullopt;
    out.push_back(TrackHint{std::move(*mid), std::move(*member)});
  }
  return out;
}

std::optional<ChunkMeta> chunk_fields(Object& frame) {
  auto id = signal_field_text(frame, "id");
  auto seq = u32_field(frame, "seq");
  auto total = u32_field(frame, "total");
  // All three fields are required. A frame with an id but no seq carries no chunk.
  if (!id || !seq || !total) return std::nullopt;
  return ChunkMeta{std::move(*id), *seq, *total};
}

template <typename T>
std::optional<Signal> switch_frame(Object& frame) {
  // The state must be exactly "on" or "off", or the frame fails to decode.
  auto state = enum_field<SwitchState>(frame, "state", kSwitchStateNames);
  if (!state) return std::nullopt;
  return Signal{T{*state}};
}

// The index is the position of the type name in kSignalTypeNames, so each case number must match
// the variant order declared in signal.hpp.
std::optional<Signal> read_variant(std::size_t index, Object& f) {
  switch (index) {
    case 0:
    case 1: {
      auto channel = signal_field_text(f, "channel");
      if (!channel) return std::nullopt;
      if (index == 0) return Signal{Signal::Join{std::move(*channel)}};
      return Signal{Signal::Leave{std::move(*channel)}};
    }
    case 2: {
      auto members = json_string_list(field(f, "members"));
      if (!members) return std::nullopt;
      Signal::Joined j;
      j.members = std::move(*members);
      // An unknown mode or role, or a malformed streamers, turn or tracks field, leaves just that
      // member empty and the frame still decodes.
      j.mode = enum_field<VoiceMode>(f, "mode", kVoiceModeWireNames);
      j.role = enum_field<VoiceRole>(f, "role", kVoiceRoleWireNames);
      j.streamers = json_string_list(field(f, "streamers"));
      j.turn = turn_field(f);
      j.tracks = tracks_field(f);
      return Signal{std::move(j)};
    }
    case 3: {
      auto sdp = signal_field_text(f, "sdp");
      if (!sdp) return std::nullopt;
      Signal::Offer o;
      o.sdp = std::move(*sdp);
      o.tracks = tracks_field(f);
      o.chunk = chunk_fields(f);
      return Signal{std::move(o)};
    }
    case 4: {
      auto sdp = signal_field_text(f, "sdp");
      if (!sdp) return std::nullopt;
      return Signal{Signal::Answer{std::move(*sdp), chunk_fields(f)}};
    }
    case 5: {
      auto cand = signal_field_text(f, "cand");
      if (!cand) return std::nullopt;
      // mid and mlineidx are each optional. The fields read are distinct keys, so the order in
      // which arguments are evaluated does not matter.
      return Signal{Signal::Ice{std::move(*cand), signal_field_text(f, "mid"), u32_field(f, "mlineidx")}};
    }
    case 6: {
      auto member = signal_field_text(f, "member");
      // member and state are both required. The state uses wire spellings, such as "deaf-on".
      auto state = enum_field<PresenceState>(f, "state", kPresenceStateWireNames);
      if (!member || !state) return std::nullopt;
      return Signal{Signal::Presence{std::move(*member), *state, enum_field<MediaKind>(f, "kind", kMediaKindNames),
                                     enum_field<VoiceRole>(f, "role", kVoiceRoleWireNames)}};
    }
    case 7: return switch_frame<Signal::Mic>(f);
    case 8: return switch_frame<Signal::Video>(f);
    case 9: return switch_frame<Signal::Screen>(f);
    case 10: return switch_frame<Signal::Hand>(f);
    case 11: return switch_frame<Signal::Deaf>(f);
    // Speaking and Silent decode from the type alone, so any other keys in the frame are ignored.
    case 12: return Signal{Signal::Speaking{}};
    case 13: return Signal{Signal::Silent{}};
    case 14: {
      auto emoji = signal_field_text(f, "emoji");
      if (!emoji) return std::nullopt;
      return Signal{Signal::React{signal_field_text(f, "member"), std::move(*emoji)}};
    }
    case 15:
    case 16: {
      auto target = signal_field_text(f, "target");
      if (!target) return std::nullopt;
      if (index == 15) return Signal{Signal::Promote{std::move(*target)}};
      return Signal{Signal::Demote{std::move(*target)}};
    }
    case 17: {
      auto member = signal_field_text(f, "member");
      auto role = enum_field<VoiceRole>(f, "role", kVoiceRoleWireNames);
      if (!member || !role) return std::nullopt;
      return Signal{Signal::Role{std::move(*member), *role}};
    }
    // An error frame always decodes. A missing "error", or one that is not a string, just leaves
    // its text empty.
    case 18: return Signal{Signal::Error{signal_field_text(f, "error")}};
    // This is only reached for an index of 19 or more, which decode_signal never passes.
    default: return std::nullopt;
  }
}

}  // namespace

std::string encode_signal(const Signal& signal) {
  Object entries;
  // Joined, the widest frame, writes at most seven entries. Anything past eight would simply grow
  // the vector.
  entries.reserve(8);
  entries.emplace_back("type", JsonValue(std::string(signal_type_name(signal))));
  push_fields(entries, signal.value);
  std::string out;
  json_write_value(JsonValue(std::move(entries)), out);
  return out;
}

std::optional<Signal> decode_signal(std::string_view text) {
  // Text that fails to parse as one JSON document gives nullopt.
  std::optional<JsonValue> document = json_read_document(text);
  if (!document) return std::nullopt;
  // The top level must be a non-empty object. Arrays, scalars and {} are all rejected.
  Object* frame = nonempty_object(&*document);
  if (frame == nullptr) return std::nullopt;
  JsonValue* type = field(*frame, "type");
  if (type == nullptr) return std::nullopt;
  const auto* name = std::get_if<JsonValue::String>(&type->value);
  if (name == nullptr) return std::nullopt;
  // An exact, case-sensitive lookup. For example, "mic" matches index 7 and is read by
  // switch_frame<Signal::Mic>, while an unknown type gives nullopt.
  for (std::size_t i = 0; i < kSignalTypeNames.size(); ++i) {
    if (kSignalTypeNames[i] == *name) return read_variant(i, *frame);
  }
  return std::nullopt;
}

}  // namespace plovik
