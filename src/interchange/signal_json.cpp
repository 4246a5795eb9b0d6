#include "interchange/signal_json.hpp"

#include "interchange/json_writer.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace plovik {

namespace {

// ---------------------------------------------------------------- schema

constexpr std::array<std::string_view, kSignalVariantCount> kSignalVariantNames{
    "Join", "Leave", "Joined", "Offer",  "Answer",  "Ice",     "Presence", "Mic",  "Video", "Screen",
    "Hand", "Deaf",  "Speaking", "Silent", "React", "Promote", "Demote",  "Role", "Error"};

const TaggedUnionSchema kSignalSchema{"Signal", "type", kSignalTypeNames};

constexpr FieldSchema kChannelFields[] = {{"channel", true}};
constexpr FieldSchema kJoinedFields[] = {{"members", true},    {"mode", false}, {"role", false},
                                         {"streamers", false}, {"turn", false}, {"tracks", false}};
constexpr FieldSchema kOfferFields[] = {{"sdp", true}, {"tracks", false}, {"chunk", false}};
constexpr FieldSchema kAnswerFields[] = {{"sdp", true}, {"chunk", false}};
constexpr FieldSchema kIceFields[] = {{"cand", true}, {"mid", false}, {"mlineidx", false}};
constexpr FieldSchema kPresenceFields[] = {{"member", true}, {"state", true}, {"kind", false}, {"role", false}};
constexpr FieldSchema kStateFields[] = {{"state", true}};
constexpr FieldSchema kReactFields[] = {{"member", false}, {"emoji", true}};
constexpr FieldSchema kTargetFields[] = {{"target", true}};
constexpr FieldSchema kRoleFields[] = {{"member", true}, {"role", true}};
constexpr FieldSchema kErrorFields[] = {{"error", false}};
constexpr FieldSchema kTrackHintFields[] = {{"mid", true}, {"member", true}};
constexpr FieldSchema kTurnFields[] = {{"urls", true}, {"username", true}, {"password", true}};
constexpr FieldSchema kChunkFields[] = {{"id", true}, {"seq", true}, {"total", true}};

// ---------------------------------------------------------------- field readers

template <class T>
HostJsonStatus take(HostJsonResult<T>&& r, T& out) {
  if (!r.ok()) return std::move(r).error();
  out = std::move(r).value();
  return std::nullopt;
}

// Null leaves an optional field absent; anything else goes to `read`.
template <class T, class Read>
HostJsonStatus take_optional(BufferedValue&& v, std::optional<T>& out, Read&& read) {
  if (v.is_null()) {
    out.reset();
    return std::nullopt;
  }
  HostJsonResult<T> r = read(std::move(v));
  if (!r.ok()) return std::move(r).error();
  out = std::move(r).value();
  return std::nullopt;
}

template <class Enum, std::size_t N>
HostJsonResult<Enum> read_enum(const BufferedValue& v, const std::array<std::string_view, N>& names) {
  HostJsonResult<std::size_t> r = read_name_enum(v, names);
  if (!r.ok()) return std::move(r).error();
  return static_cast<Enum>(r.value());
}

HostJsonResult<VoiceRole> read_voice_role_content(BufferedValue&& v) {
  return read_enum<VoiceRole>(v, kVoiceRoleHostNames);
}
HostJsonResult<VoiceMode> read_voice_mode_content(BufferedValue&& v) {
  return read_enum<VoiceMode>(v, kVoiceModeHostNames);
}
HostJsonResult<MediaKind> read_media_kind_content(BufferedValue&& v) {
  return read_enum<MediaKind>(v, kMediaKindNames);
}
HostJsonResult<PresenceState> read_presence_state_content(BufferedValue&& v) {
  return read_enum<PresenceState>(v, kPresenceStateHostNames);
}
HostJsonResult<SwitchState> read_switch_state_content(BufferedValue&& v) {
  return read_enum<SwitchState>(v, kSwitchStateNames);
}
HostJsonResult<std::string> read_text_content(BufferedValue&& v) { return read_text(std::move(v)); }
HostJsonResult<std::vector<std::string>> read_texts_content(BufferedValue&& v) {
  return read_text_list(std::move(v));
}
HostJsonResult<std::uint32_t> read_u32_content(BufferedValue&& v) { return read_u32(v); }

HostJsonResult<TrackHint> read_track_hint_content(BufferedValue&& v) {
  TrackHint out;
  HostJsonStatus s = read_record(std::move(v), "struct TrackHint", kTrackHintFields,
                                 [&](std::size_t i, BufferedValue&& f) -> HostJsonStatus {
                                   return take(read_text(std::move(f)), i == 0 ? out.mid : out.member);
                                 });
  if (s) return std::move(*s);
  return out;
}

HostJsonResult<std::vector<TrackHint>> read_track_hints_content(BufferedValue&& v) {
  auto* elements = std::get_if<BufferedValue::Array>(&v.value);
  if (elements == nullptr) return host_json_error(invalid_type_message(v, "a sequence"));
  std::vector<TrackHint> out;
  out.reserve(elements->size());
  for (BufferedValue& e : *elements) {
    HostJsonResult<TrackHint> hint = read_track_hint_content(std::move(e));
    if (!hint.ok()) return std::move(hint).error();
    out.push_back(std::move(hint).value());
  }
  return out;
}

HostJsonResult<TurnCredentials> read_turn_credentials_content(BufferedValue&& v) {
  TurnCredentials out;
  HostJsonStatus s = read_record(std::move(v), "struct TurnCredentials", kTurnFields,
                                 [&](std::size_t i, BufferedValue&& f) -> HostJsonStatus {
                                   if (i == 0) return take(read_text_list(std::move(f)), out.urls);
                                   return take(read_text(std::move(f)), i == 1 ? out.username : out.password);
                                 });
  if (s) return std::move(*s);
  return out;
}

HostJsonResult<ChunkMeta> read_chunk_meta_content(BufferedValue&& v) {
  ChunkMeta out;
  HostJsonStatus s = read_record(std::move(v), "struct ChunkMeta", kChunkFields,
                                 [&](std::size_t i, BufferedValue&& f) -> HostJsonStatus {
                                   if (i == 0) return take(read_text(std::move(f)), out.id);
                                   return take(read_u32(f), i == 1 ? out.seq : out.total);
                                 });
  if (s) return std::move(*s);
  return out;
}

// ---------------------------------------------------------------- variant readers

// "struct variant Signal::Join" and its siblings.
std::string variant_expecting(std::size_t index) {
  std::string out = "struct variant Signal::";
  out += kSignalVariantNames[index];
  return out;
}

template <class T, class ReadField>
HostJsonResult<Signal> read_variant(BufferedValue&& rest, std::size_t index, std::span<const FieldSchema> fields,
                                    ReadField&& read_field) {
  T out{};
  HostJsonStatus s = read_record(std::move(rest), variant_expecting(index), fields,
                                 [&](std::size_t i, BufferedValue&& f) { return read_field(out, i, std::move(f)); });
  if (s) return std::move(*s);
  return Signal{std::move(out)};
}

HostJsonResult<Signal> read_signal_join_fields(BufferedValue&& rest, std::size_t index) {
  auto read = [](auto& out, std::size_t, BufferedValue&& f) { return take(read_text(std::move(f)), out.channel); };
  if (index == 0) return read_variant<Signal::Join>(std::move(rest), index, kChannelFields, read);
  return read_variant<Signal::Leave>(std::move(rest), index, kChannelFields, read);
}

HostJsonResult<Signal> read_signal_joined_fields(BufferedValue&& rest) {
  return read_variant<Signal::Joined>(
      std::move(rest), 2, kJoinedFields, [](Signal::Joined& out, std::size_t i, BufferedValue&& f) -> HostJsonStatus {
        switch (i) {
          case 0: return take(read_text_list(std::move(f)), out.members);
          case 1: return take_optional(std::move(f), out.mode, read_voice_mode_content);
          case 2: return take_optional(std::move(f), out.role, read_voice_role_content);
          case 3: return take_optional(std::move(f), out.streamers, read_texts_content);
          case 4: return take_optional(std::move(f), out.turn, read_turn_credentials_content);
          default: return take_optional(std::move(f), out.tracks, read_track_hints_content);
        }
      });
}

HostJsonResult<Signal> read_signal_offer_fields(BufferedValue&& rest) {
  return read_variant<Signal::Offer>(
      std::move(rest), 3, kOfferFields, [](Signal::Offer& out, std::size_t i, BufferedValue&& f) -> HostJsonStatus {
        switch (i) {
          case 0: return take(read_text(std::move(f)), out.sdp);
          case 1: return take_optional(std::move(f), out.tracks, read_track_hints_content);
          default: return take_optional(std::move(f), out.chunk, read_chunk_meta_content);
        }
      });
}

HostJsonResult<Signal> read_signal_answer_fields(BufferedValue&& rest) {
  return read_variant<Signal::Answer>(
      std::move(rest), 4, kAnswerFields, [](Signal::Answer& out, std::size_t i, BufferedValue&& f) -> HostJsonStatus {
        if (i == 0) return take(read_text(std::move(f)), out.sdp);
        return take_optional(std::move(f), out.chunk, read_chunk_meta_content);
      });
}

HostJsonResult<Signal> read_signal_ice_fields(BufferedValue&& rest) {
  return read_variant<Signal::Ice>(
      std::move(rest), 5, kIceFields, [](Signal::Ice& out, std::size_t i, BufferedValue&& f) -> HostJsonStatus {
        switch (i) {
          case 0: return take(read_text(std::move(f)), out.cand);
          case 1: return take_optional(std::move(f), out.mid, read_text_content);
          default: return take_optional(std::move(f), out.mlineidx, read_u32_content);
        }
      });
}

HostJsonResult<Signal> read_signal_presence_fields(BufferedValue&& rest) {
  return read_variant<Signal::Presence>(
      std::move(rest), 6, kPresenceFields,
      [](Signal::Presence& out, std::size_t i, BufferedValue&& f) -> HostJsonStatus {
        switch (i) {
          case 0: return take(read_text(std::move(f)), out.member);
          case 1: return take(read_presence_state_content(std::move(f)), out.state);
          case 2: return take_optional(std::move(f), out.kind, read_media_kind_content);
          default: return take_optional(std::move(f), out.role, read_voice_role_content);
        }
      });
}

// mic, video, screen, hand and deaf share one shape.
template <class T>
HostJsonResult<Signal> read_signal_switch_fields(BufferedValue&& rest, std::size_t index) {
  return read_variant<T>(std::move(rest), index, kStateFields, [](T& out, std::size_t, BufferedValue&& f) {
    return take(read_switch_state_content(std::move(f)), out.state);
  });
}

HostJsonResult<Signal> read_signal_react_fields(BufferedValue&& rest) {
  return read_variant<Signal::React>(
      std::move(rest), 14, kReactFields, [](Signal::React& out, std::size_t i, BufferedValue&& f) -> HostJsonStatus {
        if (i == 0) return take_optional(std::move(f), out.member, read_text_content);
        return take(read_text(std::move(f)), out.emoji);
      });
}

HostJsonResult<Signal> read_signal_target_fields(BufferedValue&& rest, std::size_t index) {
  auto read = [](auto& out, std::size_t, BufferedValue&& f) { return take(read_text(std::move(f)), out.target); };
  if (index == 15) return read_variant<Signal::Promote>(std::move(rest), index, kTargetFields, read);
  return read_variant<Signal::Demote>(std::move(rest), index, kTargetFields, read);
}

HostJsonResult<Signal> read_signal_role_fields(BufferedValue&& rest) {
  return read_variant<Signal::Role>(
      std::move(rest), 17, kRoleFields, [](Signal::Role& out, std::size_t i, BufferedValue&& f) -> HostJsonStatus {
        if (i == 0) return take(read_text(std::move(f)), out.member);
        return take(read_voice_role_content(std::move(f)), out.role);
      });
}

HostJsonResult<Signal> read_signal_error_fields(BufferedValue&& rest) {
  return read_variant<Signal::Error>(std::move(rest), 18, kErrorFields,
                                     [](Signal::Error& out, std::size_t, BufferedValue&& f) {
                                       return take_optional(std::move(f), out.error, read_text_content);
                                     });
}

// Speaking and silent take no fields: the object form ignores every entry,
// the array form must end after the tag.
template <class T>
HostJsonResult<Signal> read_signal_unit(BufferedValue&& rest, std::size_t index) {
  HostJsonStatus s = read_record(std::move(rest), variant_expecting(index), std::span<const FieldSchema>{},
                                 [](std::size_t, BufferedValue&&) -> HostJsonStatus { return std::nullopt; });
  if (s) return std::move(*s);
  return Signal{T{}};
}

HostJsonResult<Signal> read_signal_fields(TaggedContent&& content) {
  BufferedValue& rest = content.rest;
  switch (content.variant) {
    case 0:
    case 1: return read_signal_join_fields(std::move(rest), content.variant);
    case 2: return read_signal_joined_fields(std::move(rest));
    case 3: return read_signal_offer_fields(std::move(rest));
    case 4: return read_signal_answer_fields(std::move(rest));
    case 5: return read_signal_ice_fields(std::move(rest));
    case 6: return read_signal_presence_fields(std::move(rest));
    case 7: return read_signal_switch_fields<Signal::Mic>(std::move(rest), 7);
    case 8: return read_signal_switch_fields<Signal::Video>(std::move(rest), 8);
    case 9: return read_signal_switch_fields<Signal::Screen>(std::move(rest), 9);
    case 10: return read_signal_switch_fields<Signal::Hand>(std::move(rest), 10);
    case 11: return read_signal_switch_fields<Signal::Deaf>(std::move(rest), 11);
    case 12: return read_signal_unit<Signal::Speaking>(std::move(rest), 12);
    case 13: return read_signal_unit<Signal::Silent>(std::move(rest), 13);
    case 14: return read_signal_react_fields(std::move(rest));
    case 15:
    case 16: return read_signal_target_fields(std::move(rest), content.variant);
    case 17: return read_signal_role_fields(std::move(rest));
    default: return read_signal_error_fields(std::move(rest));
  }
}

// ---------------------------------------------------------------- writing

void write_texts(const std::vector<std::string>& texts, std::string& out) { write_json_string_list(texts, out); }

template <class T, class Write>
void write_optional(const std::optional<T>& v, std::string& out, Write&& write) {
  if (v) {
    write(*v, out);
  } else {
    out += "null";
  }
}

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

void write_mode_field(const std::optional<VoiceMode>& v, std::string& out) {
  json_key("mode", out);
  write_optional(v, out, [](VoiceMode m, std::string& o) { write_json_string(host_name(m), o); });
}

void write_role_field(const std::optional<VoiceRole>& v, std::string& out) {
  json_key("role", out);
  write_optional(v, out, [](VoiceRole r, std::string& o) { write_json_string(host_name(r), o); });
}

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

void write_switch_state_field(SwitchState s, std::string& out) {
  json_key("state", out);
  write_json_string(host_name(s), out);
}

void write_fields(const Signal::Value& value, std::string& out) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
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

HostJsonResult<Signal> read_signal_json(HostJsonReader& in) {
  HostJsonResult<TaggedContent> content = read_tag_phase(in, kSignalSchema);
  if (!content.ok()) return std::move(content).error();
  return read_signal_fields(std::move(content).value());
}

HostJsonResult<Signal> read_signal_json(std::string_view text) {
  HostJsonReader in(text);
  HostJsonResult<Signal> signal = read_signal_json(in);
  if (!signal.ok()) return signal;
  if (HostJsonStatus s = in.expect_end()) return std::move(*s);
  return signal;
}

HostJsonResult<Signal> read_signal_content(BufferedValue&& value) {
  HostJsonResult<TaggedContent> content = read_tag_phase_buffered(std::move(value), kSignalSchema, true);
  if (!content.ok()) return std::move(content).error();
  return read_signal_fields(std::move(content).value());
}

void write_signal_json(const Signal& signal, std::string& out) {
  out += "{\"type\":";
  write_json_string(signal_type_name(signal), out);
  write_fields(signal.value, out);
  out += '}';
}

}  // namespace plovik
