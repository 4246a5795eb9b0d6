/*
 * Turns host JSON into a Command in two phases. read_tag_phase resolves the "type" tag to a
 * variant index and buffers the rest of the value. read_command_fields then picks that variant's
 * FieldTable, and read_fields fills a default struct through the table's store functions. Each
 * store function reads one member with the reader that read_as chooses for the member's C++ type.
 * The tables, the switch cases and the Command variant order must all agree, and static asserts
 * check this at compile time.
 */
#include "interchange/command_reader.hpp"

#include <array>
#include <type_traits>
#include <utility>

#include "interchange/field_table.hpp"
#include "interchange/signal_json.hpp"

namespace plovik {

namespace {

// "type" is the tag key. kCommandTypeNames gives the accepted tag values, and a name's position is
// the variant index passed to read_command_fields.
const TaggedUnionSchema kCommandSchema{"Command", "type", kCommandTypeNames};

// Reads a field value by its C++ type.
template <class T>
HostJsonResult<T> read_as(BufferedValue&& v) {
  // Text-like values are moved out of the buffered value. The numeric and enum readers below take
  // it by reference.
  if constexpr (std::is_same_v<T, std::string>) {
    return read_text(std::move(v));
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    return read_optional_text(std::move(v));
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return read_text_list(std::move(v));
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    return read_u16(v);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return read_u64(v);
  } else if constexpr (std::is_same_v<T, TypingState>) {
    // The enum is read by name: read_name_enum returns the position of the name in
    // kTypingStateNames, and that position is cast to TypingState. The name list must therefore
    // follow the enumerator order.
    auto index = read_name_enum(v, kTypingStateNames);
    if (!index.ok()) return std::move(index).error();
    return static_cast<TypingState>(index.value());
  } else {
    // Any field type without a branch above fails to compile here, so a new member type needs its
    // own branch.
    static_assert(std::is_same_v<T, Signal>);
    return read_signal_content(std::move(v));
  }
}

// The owner struct and the field type both come from the member pointer, so a table entry names
// only the member. For example, store<&C::Join::key> reads the key with read_as of Join::key's
// type.
template <auto Member>
HostJsonStatus store(typename MemberOf<decltype(Member)>::Owner& s, BufferedValue&& v) {
  return store_field<Member, &read_as<typename MemberOf<decltype(Member)>::Type>>(s, std::move(v));
}

template <std::size_t Index, class S, std::size_t N>
HostJsonResult<Command> read_variant(BufferedValue&& rest, const FieldTable<S, N>& table) {
  // Fails to compile if a table is paired with the wrong case index, for example kPart under index
  // 0.
  static_assert(std::is_same_v<std::variant_alternative_t<Index, Command::Value>, S>);
  HostJsonResult<S> r = read_fields(std::move(rest), table);
  if (!r.ok()) return std::move(r).error();
  // in_place_index builds the alternative by position rather than by type, which keeps it correct
  // even if two alternatives shared a type.
  return Command{Command::Value{std::in_place_index<Index>, std::move(r).value()}};
}

// req marks a field that must be present; opt marks one that may be left out.
constexpr FieldSchema req(std::string_view name) { return {name, true}; }
constexpr FieldSchema opt(std::string_view name) { return {name, false}; }

using C = Command;

// One entry per variant, in declared order; field order is the array form's.
constexpr FieldTable<C::Join, 2> kJoin{
    "struct variant Command::Join", {req("channel"), opt("key")}, {&store<&C::Join::channel>, &store<&C::Join::key>}};
// The schema list and the store list are matched by position. Each schema name must sit at the
// same index as its member's store function, and that index is the element's place in the array
// form.
constexpr FieldTable<C::Part, 2> kPart{"struct variant Command::Part",
                                          {req("channel"), opt("reason")},
                                          {&store<&C::Part::channel>, &store<&C::Part::reason>}};
constexpr FieldTable<C::SendMessage, 2> kSendMessage{
    "struct variant Command::SendMessage",
    {req("target"), req("text")},
    {&store<&C::SendMessage::target>, &store<&C::SendMessage::text>}};
constexpr FieldTable<C::SendNotice, 2> kSendNotice{
    "struct variant Command::SendNotice",
    {req("target"), req("text")},
    {&store<&C::SendNotice::target>, &store<&C::SendNotice::text>}};
constexpr FieldTable<C::SendAction, 2> kSendAction{
    "struct variant Command::SendAction",
    {req("target"), req("text")},
    {&store<&C::SendAction::target>, &store<&C::SendAction::text>}};
constexpr FieldTable<C::SetNick, 1> kSetNick{
    "struct variant Command::SetNick", {req("nick")}, {&store<&C::SetNick::nick>}};
constexpr FieldTable<C::SetTopic, 2> kSetTopic{"struct variant Command::SetTopic",
                                                  {req("channel"), opt("topic")},
                                                  {&store<&C::SetTopic::channel>, &store<&C::SetTopic::topic>}};
constexpr FieldTable<C::SetAway, 1> kSetAway{
    "struct variant Command::SetAway", {opt("message")}, {&store<&C::SetAway::message>}};
// The state field goes through read_as's TypingState branch, so it is given as a name rather than
// a number.
constexpr FieldTable<C::SetTyping, 2> kSetTyping{"struct variant Command::SetTyping",
                                                    {req("target"), req("state")},
                                                    {&store<&C::SetTyping::target>, &store<&C::SetTyping::state>}};
constexpr FieldTable<C::AddReaction, 3> kAddReaction{
    "struct variant Command::AddReaction",
    {req("target"), req("msgid"), req("emoji")},
    {&store<&C::AddReaction::target>, &store<&C::AddReaction::msgid>, &store<&C::AddReaction::emoji>}};
constexpr FieldTable<C::RemoveReaction, 3> kRemoveReaction{
    "struct variant Command::RemoveReaction",
    {req("target"), req("msgid"), req("emoji")},
    {&store<&C::RemoveReaction::target>, &store<&C::RemoveReaction::msgid>, &store<&C::RemoveReaction::emoji>}};
constexpr FieldTable<C::RedactMessage, 3> kRedactMessage{
    "struct variant Command::RedactMessage",
    {req("target"), req("msgid"), opt("reason")},
    {&store<&C::RedactMessage::target>, &store<&C::RedactMessage::msgid>, &store<&C::RedactMessage::reason>}};
// at_ms is a uint64_t field, read as a number by read_u64.
constexpr FieldTable<C::MarkRead, 2> kMarkRead{"struct variant Command::MarkRead",
                                                  {req("target"), req("at_ms")},
                                                  {&store<&C::MarkRead::target>, &store<&C::MarkRead::at_ms>}};
constexpr FieldTable<C::FetchHistory, 3> kFetchHistory{
    "struct variant Command::FetchHistory",
    {req("target"), opt("before_msgid"), req("limit")},
    {&store<&C::FetchHistory::target>, &store<&C::FetchHistory::before_msgid>, &store<&C::FetchHistory::limit>}};
constexpr FieldTable<C::SetMetadata, 2> kSetMetadata{
    "struct variant Command::SetMetadata",
    {req("key"), opt("value")},
    {&store<&C::SetMetadata::key>, &store<&C::SetMetadata::value>}};
constexpr FieldTable<C::SubscribeMetadata, 1> kSubscribeMetadata{
    "struct variant Command::SubscribeMetadata", {req("keys")}, {&store<&C::SubscribeMetadata::keys>}};
constexpr FieldTable<C::Whois, 1> kWhois{"struct variant Command::Whois", {req("nick")}, {&store<&C::Whois::nick>}};
constexpr FieldTable<C::RenameChannel, 3> kRenameChannel{
    "struct variant Command::RenameChannel",
    {req("channel"), req("new_name"), opt("reason")},
    {&store<&C::RenameChannel::channel>, &store<&C::RenameChannel::new_name>, &store<&C::RenameChannel::reason>}};
constexpr FieldTable<C::CreateInviteLink, 2> kCreateInviteLink{
    "struct variant Command::CreateInviteLink",
    {opt("channel"), opt("description")},
    {&store<&C::CreateInviteLink::channel>, &store<&C::CreateInviteLink::description>}};
// Has no fields at all, so only the tag carries information.
constexpr FieldTable<C::ListInviteLinks, 0> kListInviteLinks{"struct variant Command::ListInviteLinks", {}, {}};
constexpr FieldTable<C::DeleteInviteLink, 1> kDeleteInviteLink{
    "struct variant Command::DeleteInviteLink", {req("share_id")}, {&store<&C::DeleteInviteLink::share_id>}};
constexpr FieldTable<C::RedeemInviteCode, 1> kRedeemInviteCode{
    "struct variant Command::RedeemInviteCode", {req("code")}, {&store<&C::RedeemInviteCode::code>}};
constexpr FieldTable<C::GenerateToken, 1> kGenerateToken{
    "struct variant Command::GenerateToken", {req("service")}, {&store<&C::GenerateToken::service>}};
constexpr FieldTable<C::WatchNicks, 1> kWatchNicks{
    "struct variant Command::WatchNicks", {req("nicks")}, {&store<&C::WatchNicks::nicks>}};
constexpr FieldTable<C::UnwatchNicks, 1> kUnwatchNicks{
    "struct variant Command::UnwatchNicks", {req("nicks")}, {&store<&C::UnwatchNicks::nicks>}};
// The signal goes through read_signal_content, the Signal branch of read_as.
constexpr FieldTable<C::SendVoiceSignal, 2> kSendVoiceSignal{
    "struct variant Command::SendVoiceSignal",
    {req("channel"), req("signal")},
    {&store<&C::SendVoiceSignal::channel>, &store<&C::SendVoiceSignal::signal>}};
constexpr FieldTable<C::Quit, 1> kQuit{"struct variant Command::Quit", {opt("reason")}, {&store<&C::Quit::reason>}};
constexpr FieldTable<C::SendRawLine, 1> kSendRawLine{
    "struct variant Command::SendRawLine", {req("line")}, {&store<&C::SendRawLine::line>}};

// This pins the switch below to 28 variants (cases 0 to 26, with the default as 27). Adding or
// removing a Command alternative breaks the build here until the switch and tables are updated.
static_assert(kCommandVariantCount == 28);

// Each variant index becomes a compile-time template argument, so read_variant can check its table
// against the variant type.
HostJsonResult<Command> read_command_fields(std::size_t variant, BufferedValue&& rest) {
  switch (variant) {
    case 0: return read_variant<0>(std::move(rest), kJoin);
    case 1: return read_variant<1>(std::move(rest), kPart);
    case 2: return read_variant<2>(std::move(rest), kSendMessage);
    case 3: return read_variant<3>(std::move(rest), kSendNotice);
    case 4: return read_variant<4>(std::move(rest), kSendAction);
    case 5: return read_variant<5>(std::move(rest), kSetNick);
    case 6: return read_variant<6>(std::move(rest), kSetTopic);
    case 7: return read_variant<7>(std::move(rest), kSetAway);
    case 8: return read_variant<8>(std::move(rest), kSetTyping);
    case 9: return read_variant<9>(std::move(rest), kAddReaction);
    case 10: return read_variant<10>(std::move(rest), kRemoveReaction);
    case 11: return read_variant<11>(std::move(rest), kRedactMessage);
    case 12: return read_variant<12>(std::move(rest), kMarkRead);
    case 13: return read_variant<13>(std::move(rest), kFetchHistory);
    case 14: return read_variant<14>(std::move(rest), kSetMetadata);
    case 15: return read_variant<15>(std::move(rest), kSubscribeMetadata);
    case 16: return read_variant<16>(std::move(rest), kWhois);
    case 17: return read_variant<17>(std::move(rest), kRenameChannel);
    case 18: return read_variant<18>(std::move(rest), kCreateInviteLink);
    case 19: return read_variant<19>(std::move(rest), kListInviteLinks);
    case 20: return read_variant<20>(std::move(rest), kDeleteInviteLink);
    case 21: return read_variant<21>(std::move(rest), kRedeemInviteCode);
    case 22: return read_variant<22>(std::move(rest), kGenerateToken);
    case 23: return read_variant<23>(std::move(rest), kWatchNicks);
    case 24: return read_variant<24>(std::move(rest), kUnwatchNicks);
    case 25: return read_variant<25>(std::move(rest), kSendVoiceSignal);
    case 26: return read_variant<26>(std::move(rest), kQuit);
    // Index 27, the last variant, is handled as the default.
    default: return read_variant<27>(std::move(rest), kSendRawLine);
  }
}

}  // namespace

// The tag is read first so that the right table is known before any field is read. The fields are
// then read from the buffered rest, not from the reader.
HostJsonResult<Command> read_command_json(HostJsonReader& in) {
  auto tagged = read_tag_phase(in, kCommandSchema);
  if (!tagged.ok()) return std::move(tagged).error();
  return read_command_fields(tagged.value().variant, std::move(tagged.value().rest));
}

// read_whole_text runs the reader overload above and then requires that only white space remains.
HostJsonResult<Command> read_command_json(std::string_view text) {
  return read_whole_text<Command>(text, read_command_json);
}

}  // namespace plovik
