/*
 * Reads SASL credentials from host JSON. read_tag_phase picks the variant from the mechanism tag
 * and hands back the rest of the value, buffered. read_record then passes each declared field to a
 * callback, which stores it as text in the variant's struct. The optional form reads JSON null as
 * no credentials, and place() gives the reader's current position to a field failure that has
 * none.
 */
#include "interchange/credentials_reader.hpp"

#include <array>
#include <utility>

namespace plovik {

namespace {

constexpr std::array<std::string_view, 3> kMechanismTags{"plain", "external", "scram"};
const TaggedUnionSchema kCredentialsSchema{"Credentials", "mechanism", kMechanismTags};

constexpr std::array<FieldSchema, 2> kPlainFields{{{"username", true}, {"password", true}}};
constexpr std::array<FieldSchema, 3> kScramFields{{{"username", true}, {"password", true}, {"nonce", true}}};

// Reads the text fields of a variant into the given strings, in declared order.
template <std::size_t N>
HostJsonStatus read_text_fields(BufferedValue&& rest, std::string_view expecting,
                                const std::array<FieldSchema, N>& fields, std::array<std::string*, N> targets) {
  // Field index i selects both the schema entry and the target string, so the fields and the
  // targets must be listed in the same order; a text failure becomes the record's status
  // unchanged.
  return read_record(std::move(rest), expecting, fields, [&](std::size_t i, BufferedValue&& v) -> HostJsonStatus {
    auto text = read_text(std::move(v));
    if (!text.ok()) return std::move(text).error();
    *targets[i] = std::move(text).value();
    return std::nullopt;
  });
}

}  // namespace

HostJsonResult<Credentials> read_credentials_json(HostJsonReader& in) {
  auto tagged = read_tag_phase(in, kCredentialsSchema);
  if (!tagged.ok()) return std::move(tagged).error();
  BufferedValue rest = std::move(tagged.value().rest);
  // The cases follow the order of kMechanismTags: 0 is plain, 1 is external, and any other index
  // is read as Scram.
  switch (tagged.value().variant) {
    case 0: {
      Credentials::Plain plain;
      if (HostJsonStatus s = read_text_fields(std::move(rest), "struct variant Credentials::Plain", kPlainFields,
                                              {&plain.username, &plain.password})) {
        return std::move(*s);
      }
      return Credentials{std::move(plain)};
    }
    case 1: {
      // No fields are declared and the callback stores nothing, so only read_record's own checks
      // decide whether an External value is accepted.
      constexpr std::span<const FieldSchema> none;
      HostJsonStatus s = read_record(std::move(rest), "struct variant Credentials::External", none,
                                     [](std::size_t, BufferedValue&&) -> HostJsonStatus { return std::nullopt; });
      if (s) return std::move(*s);
      return Credentials{Credentials::External{}};
    }
    default: {
      Credentials::Scram scram;
      if (HostJsonStatus s = read_text_fields(std::move(rest), "struct variant Credentials::Scram", kScramFields,
                                              {&scram.username, &scram.password, &scram.nonce})) {
        return std::move(*s);
      }
      return Credentials{std::move(scram)};
    }
  }
}

HostJsonResult<Credentials> read_credentials_json(std::string_view text) {
  return read_whole_text<Credentials>(text, read_credentials_json);
}

HostJsonResult<std::optional<Credentials>> read_optional_credentials_json(HostJsonReader& in) {
  // peek_significant skips white space first, so a null after spaces is still seen; the value is
  // read only to check that it spells null, and the error it gives is already positioned.
  if (in.peek_significant() == 'n') {
    auto v = in.read_value();  // only null starts with "n"; anything else is a syntax error
    if (!v.ok()) return std::move(v).error();
    return std::optional<Credentials>{};
  }
  auto credentials = read_credentials_json(in);
  // place() keeps the position of an error that already has one, as tag-phase failures do.
  if (!credentials.ok()) return in.place(std::move(credentials).error());
  return std::optional<Credentials>{std::move(credentials).value()};
}

}  // namespace plovik
