#pragma once

// A record read through a table built from member pointers: the fields' names
// in the array form's order, and for each the function that stores it. The
// member pointer names the member and its type, so a field cannot land in the
// wrong member or be read as the wrong type.

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "interchange/json_reader.hpp"

namespace plovik {

// The struct and the type of a data member pointer.
template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
  using Owner = C;
  using Type = T;
};

template <class S, std::size_t N>
struct FieldTable {
  using Record = S;
  std::string_view expecting;  // "struct variant Command::Join", "struct ChunkMeta"
  std::array<FieldSchema, N> fields;
  std::array<HostJsonStatus (*)(S&, BufferedValue&&), N> store;
};

// Stores into s.*Member what Read (BufferedValue&& -> HostJsonResult of the
// member's type) gives.
template <auto Member, auto Read>
HostJsonStatus store_field(typename MemberOf<decltype(Member)>::Owner& s, BufferedValue&& v) {
  auto r = Read(std::move(v));
  if (!r.ok()) return std::move(r).error();
  s.*Member = std::move(r).value();
  return std::nullopt;
}

// A fresh S with every field the value gives (read_record's rules).
template <class S, std::size_t N>
HostJsonResult<S> read_fields(BufferedValue&& value, const FieldTable<S, N>& table) {
  S out{};
  HostJsonStatus s = read_record(std::move(value), table.expecting, table.fields,
                                 [&](std::size_t i, BufferedValue&& v) { return table.store[i](out, std::move(v)); });
  if (s) return std::move(*s);
  return out;
}

}  // namespace plovik
