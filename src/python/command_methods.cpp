// The command methods, driven from one table in Command variant order. Each
// row gives the method's name, its docstring (text signature first), its
// parameters and how they become the variant; three rows (set_typing,
// fetch_history, send_voice_signal) build theirs by hand.

#include "python/command_methods.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "interchange/field_table.hpp"
#include "interchange/json_reader.hpp"
#include "interchange/signal_json.hpp"
#include "python/arguments.hpp"
#include "python/borrow_flag.hpp"
#include "python/client_call.hpp"
#include "python/client_object.hpp"
#include "python/command_entry.hpp"
#include "python/conversions.hpp"
#include "python/core_boundary.hpp"
#include "python/json_bridge.hpp"

namespace plovik {
namespace {

// Converts the bound arguments (nullptr where left out) into `out`; false
// with the Python error set, the note naming the parameter already added.
using Builder = bool (*)(PyObject* const* args, std::span<const char* const> names, Command& out);

// Describes one generated method. `params` and `required` go to the argument binder. For example,
// join has two params with required 1, so `client.join("#x")` reaches the builder with nullptr for
// key.
struct CommandMethodRow {
  const char* name;
  const char* doc;
  // The names are in call order. A builder reads args[i] and names[i] together, so this order must
  // match the member order its builder converts.
  std::span<const char* const> params;
  std::size_t required;
  Builder build;  // nullptr: the method takes no argument at all
};

// ---- Field conversions by the field's type ----

template <auto Member>
bool convert_member(PyObject* obj, const char* name, typename MemberOf<decltype(Member)>::Owner& v) {
  using T = typename MemberOf<decltype(Member)>::Type;
  // `field` refers into the variant being built, so the chosen converter writes straight into it.
  // T alone picks the branch at compile time.
  auto& field = v.*Member;
  // When the converter fails, convert_param adds the note naming this parameter. So every
  // build_fields failure carries that note.
  return convert_param(name, [&] {
    if constexpr (std::is_same_v<T, std::string>) {
      return text_arg(obj, field);
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
      // A left-out argument (nullptr) and an explicit None both leave the optional empty.
      return optional_text_arg(obj, field);
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
      // A str is refused even though it is a sequence, so `keys="a"` fails rather than becoming
      // ["a"].
      return text_list_arg(obj, field);
    } else {
      // Any other member type stops compilation, so a command field of a new type needs its own
      // branch here.
      static_assert(std::is_same_v<T, std::uint64_t>);
      return u64_arg(obj, field);
    }
  });
}

// The common body: every field converted in parameter order, the first failure ending it.
template <auto... Members>
bool build_fields(PyObject* const* args, std::span<const char* const> names, Command& out) {
  using V = typename MemberOf<std::tuple_element_t<0, std::tuple<decltype(Members)...>>>::Owner;
  // V is the owner of the first member. Each convert_member takes that owner, so members of
  // another struct will not compile against v.
  V v;
  const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (convert_member<Members>(args[I], names[I], v) && ...);
  }(std::make_index_sequence<sizeof...(Members)>{});
  // On failure `out` is left as it was, so a half-converted command never reaches it.
  if (!ok) return false;
  out.value = std::move(v);
  return true;
}

// ---- The three built by hand ----

// "active", "paused" or "done", exactly; anything else is named in the error
// the way the JSON readers render a string, without the word "string".
bool build_set_typing(PyObject* const* args, std::span<const char* const> names, Command& out) {
  Command::SetTyping v;
  std::string state;
  // The target is converted before the state, so a bad target is the error reported even when the
  // state is also wrong.
  if (!convert_param(names[0], [&] { return text_arg(args[0], v.target); })) return false;
  if (!convert_param(names[1], [&] { return text_arg(args[1], state); })) return false;
  // The name's position in kTypingStateNames becomes the TypingState value. A match at index i
  // gives static_cast<TypingState>(i), so that table must follow the enum's order.
  for (std::size_t i = 0; i < kTypingStateNames.size(); ++i) {
    if (kTypingStateNames[i] == state) {
      v.state = static_cast<TypingState>(i);
      out.value = std::move(v);
      return true;
    }
  }
  // The substr below assumes render_unexpected begins a string's rendering with these characters.
  // Dropping that many leaves only the quoted text.
  constexpr std::string_view kStringWord = "string ";
  const std::string rendered = render_unexpected(BufferedValue{std::move(state)});
  const std::string_view quoted = std::string_view(rendered).substr(kStringWord.size());
  // No note is added here, unlike a failed text conversion; the message itself names the bad
  // state.
  PyErr_Format(PyExc_ValueError, "invalid typing state: %s, expected active, paused or done",
               std::string(quoted).c_str());
  return false;
}

// 50 only when `limit` is left out: an explicit None is no default here.
bool build_fetch_history(PyObject* const* args, std::span<const char* const> names, Command& out) {
  constexpr std::uint16_t kDefaultLimit = 50;
  Command::FetchHistory v;
  // The target and before_msgid go through convert_member and get the usual parameter note. A
  // missing before_msgid stays empty.
  if (!convert_member<&Command::FetchHistory::target>(args[0], names[0], v)) return false;
  if (!convert_member<&Command::FetchHistory::before_msgid>(args[1], names[1], v)) return false;
  // The default is stored before the optional conversion, so an omitted limit keeps 50 and a given
  // one overwrites it.
  v.limit = kDefaultLimit;
  // args[2] is nullptr only when limit is left out. An explicit None reaches u16_arg, which
  // refuses it because None has no __index__. Values above 65535 fail with OverflowError.
  if (args[2] != nullptr && !convert_param(names[2], [&] { return u16_arg(args[2], v.limit); })) return false;
  out.value = std::move(v);
  return true;
}

// The frame comes as JSON (text or a Python value), read by the signal reader
// as a whole text; bridge errors reach the caller unchanged, without a note.
bool build_send_voice_signal(PyObject* const* args, std::span<const char* const> names, Command& out) {
  Command::SendVoiceSignal v;
  // The channel gets a parameter note through convert_member, while the signal's errors come from
  // read_json_arg as they are.
  if (!convert_member<&Command::SendVoiceSignal::channel>(args[0], names[0], v)) return false;
  if (!read_json_arg(args[1], read_signal_json, "voice signal", names[1], v.signal)) return false;
  out.value = std::move(v);
  return true;
}

// ---- The table ----

constexpr const char* kChannelKey[] = {"channel", "key"};
constexpr const char* kChannelReason[] = {"channel", "reason"};
// The name arrays are shared by rows with the same parameters. kTargetText serves send_message,
// send_notice and send_action; kNick serves set_nick and whois.
constexpr const char* kTargetText[] = {"target", "text"};
constexpr const char* kNick[] = {"nick"};
constexpr const char* kChannelTopic[] = {"channel", "topic"};
constexpr const char* kMessage[] = {"message"};
constexpr const char* kTargetState[] = {"target", "state"};
constexpr const char* kTargetMsgidEmoji[] = {"target", "msgid", "emoji"};
constexpr const char* kTargetMsgidReason[] = {"target", "msgid", "reason"};
constexpr const char* kTargetAtMs[] = {"target", "at_ms"};
constexpr const char* kTargetBeforeLimit[] = {"target", "before_msgid", "limit"};
constexpr const char* kKeyValue[] = {"key", "value"};
constexpr const char* kKeys[] = {"keys"};
constexpr const char* kChannelNewNameReason[] = {"channel", "new_name", "reason"};
constexpr const char* kChannelDescription[] = {"channel", "description"};
constexpr const char* kShareId[] = {"share_id"};
constexpr const char* kCode[] = {"code"};
constexpr const char* kService[] = {"service"};
constexpr const char* kNicks[] = {"nicks"};
constexpr const char* kChannelSignal[] = {"channel", "signal"};
constexpr const char* kReason[] = {"reason"};
constexpr const char* kLine[] = {"line"};

using C = Command;

// Row i belongs to Command variant i, as checked below. Each docstring begins with
// "name(...)\n--\n\n", the form CPython reads as the text signature for __text_signature__.
// required sets how many params a caller must give: redact_message takes three params with
// required 2, so reason may be left out.
constexpr CommandMethodRow kRows[] = {
    {"join",
     "join($self, channel, key=None)\n--\n\n"
     "Join a channel.\n"
     "\n"
     "```python\n"
     "client.join(\"#plovik\")\n"
     "client.join(\"#staff\", key=\"tulip77\")\n"
     "```",
     kChannelKey, 1, build_fields<&C::Join::channel, &C::Join::key>},
    {"part",
     "part($self, channel, reason=None)\n--\n\n"
     "Leave a channel.",
     kChannelReason, 1, build_fields<&C::Part::channel, &C::Part::reason>},
    {"send_message",
     "send_message($self, target, text)\n--\n\n"
     "Say something to a channel or a person.\n"
     "\n"
     "```python\n"
     "client.send_message(\"#plovik\", \"hello there\")\n"
     "client.send_message(\"alice\", \"a private word\")\n"
     "```",
     kTargetText, 2, build_fields<&C::SendMessage::target, &C::SendMessage::text>},
    {"send_notice",
     "send_notice($self, target, text)\n--\n\n"
     "Send a notice, which by convention must never be auto-replied to.",
     kTargetText, 2, build_fields<&C::SendNotice::target, &C::SendNotice::text>},
    {"send_action",
     "send_action($self, target, text)\n--\n\n"
     "Send a `CTCP ACTION`, the third-person form.",
     kTargetText, 2, build_fields<&C::SendAction::target, &C::SendAction::text>},
    {"set_nick",
     "set_nick($self, nick)\n--\n\n"
     "Change our nick.",
     kNick, 1, build_fields<&C::SetNick::nick>},
    {"set_topic",
     "set_topic($self, channel, topic=None)\n--\n\n"
     "Set or clear a channel topic.",
     kChannelTopic, 1, build_fields<&C::SetTopic::channel, &C::SetTopic::topic>},
    {"set_away",
     "set_away($self, message=None)\n--\n\n"
     "Mark ourselves away, or come back.",
     kMessage, 0, build_fields<&C::SetAway::message>},
    {"set_typing",
     "set_typing($self, target, state)\n--\n\n"
     "Say we are typing, so others can show it. `state` is one of `\"active\"`, `\"paused\"`,\n"
     "`\"done\"`.",
     kTargetState, 2, build_set_typing},
    {"add_reaction",
     "add_reaction($self, target, msgid, emoji)\n--\n\n"
     "React to a message with an emoji.",
     kTargetMsgidEmoji, 3, build_fields<&C::AddReaction::target, &C::AddReaction::msgid, &C::AddReaction::emoji>},
    {"remove_reaction",
     "remove_reaction($self, target, msgid, emoji)\n--\n\n"
     "Take a reaction back.",
     kTargetMsgidEmoji, 3,
     build_fields<&C::RemoveReaction::target, &C::RemoveReaction::msgid, &C::RemoveReaction::emoji>},
    {"redact_message",
     "redact_message($self, target, msgid, reason=None)\n--\n\n"
     "Ask the server to delete a message.",
     kTargetMsgidReason, 2,
     build_fields<&C::RedactMessage::target, &C::RedactMessage::msgid, &C::RedactMessage::reason>},
    {"mark_read",
     "mark_read($self, target, at_ms)\n--\n\n"
     "Tell the server how far we have read, in milliseconds since the Unix epoch.",
     kTargetAtMs, 2, build_fields<&C::MarkRead::target, &C::MarkRead::at_ms>},
    {"fetch_history",
     "fetch_history($self, target, before_msgid=None, limit=50)\n--\n\n"
     "Ask for older messages than the ones we hold. With no `before_msgid`, this asks for the\n"
     "most recent, which is what a fresh window wants.",
     kTargetBeforeLimit, 1, build_fetch_history},
    {"set_metadata",
     "set_metadata($self, key, value=None)\n--\n\n"
     "Set one of our own metadata keys, or clear it.",
     kKeyValue, 1, build_fields<&C::SetMetadata::key, &C::SetMetadata::value>},
    {"subscribe_metadata",
     "subscribe_metadata($self, keys)\n--\n\n"
     "Ask to be told when these metadata keys change on anyone we can see.",
     kKeys, 1, build_fields<&C::SubscribeMetadata::keys>},
    {"whois",
     "whois($self, nick)\n--\n\n"
     "Ask the server everything it will say about someone. The record lands in the model under\n"
     "the folded nick and arrives as one `whois_received` change when the reply finishes.",
     kNick, 1, build_fields<&C::Whois::nick>},
    {"rename_channel",
     "rename_channel($self, channel, new_name, reason=None)\n--\n\n"
     "Rename a channel, keeping everyone in it and everything said in it.",
     kChannelNewNameReason, 2,
     build_fields<&C::RenameChannel::channel, &C::RenameChannel::new_name, &C::RenameChannel::reason>},
    {"create_invite_link",
     "create_invite_link($self, channel=None, description=None)\n--\n\n"
     "Make an invitation link to a channel, or to the network when no channel is named.",
     kChannelDescription, 0, build_fields<&C::CreateInviteLink::channel, &C::CreateInviteLink::description>},
    {"list_invite_links",
     "list_invite_links($self)\n--\n\n"
     "Ask for the invitation links we have made.",
     {}, 0, nullptr},
    {"delete_invite_link",
     "delete_invite_link($self, share_id)\n--\n\n"
     "Withdraw an invitation link.",
     kShareId, 1, build_fields<&C::DeleteInviteLink::share_id>},
    {"redeem_invite_code",
     "redeem_invite_code($self, code)\n--\n\n"
     "Redeem an invitation code. Only before registering, which is the point of it.",
     kCode, 1, build_fields<&C::RedeemInviteCode::code>},
    {"generate_token",
     "generate_token($self, service)\n--\n\n"
     "Mint a bearer token for one of the network's services, such as its file host.",
     kService, 1, build_fields<&C::GenerateToken::service>},
    {"watch_nicks",
     "watch_nicks($self, nicks)\n--\n\n"
     "Watch these nicks, so the server says when they come and go.",
     kNicks, 1, build_fields<&C::WatchNicks::nicks>},
    {"unwatch_nicks",
     "unwatch_nicks($self, nicks)\n--\n\n"
     "Stop watching these nicks.",
     kNicks, 1, build_fields<&C::UnwatchNicks::nicks>},
    {"send_voice_signal",
     "send_voice_signal($self, channel, signal)\n--\n\n"
     "Send a voice signalling frame to a room. The frame is the host's to build: everything in\n"
     "it comes from the media stack the core deliberately knows nothing about.",
     kChannelSignal, 2, build_send_voice_signal},
    {"quit",
     "quit($self, reason=None)\n--\n\n"
     "Leave the network.",
     kReason, 0, build_fields<&C::Quit::reason>},
    {"send_raw_line",
     "send_raw_line($self, line)\n--\n\n"
     "Send a line we do not model. The escape hatch, so a host is never stuck waiting for us.",
     kLine, 1, build_fields<&C::SendRawLine::line>},
};

// One row per variant, so every variant has a method and kNamedMethods below has an entry for each
// row.
static_assert(std::size(kRows) == kCommandVariantCount);
// The names are compared at compile time, so rows out of variant order fail to build. One index
// then means the same row, variant and generated function.
static_assert([] {
  for (std::size_t i = 0; i < kCommandVariantCount; ++i) {
    if (kCommandTypeNames[i] != kRows[i].name) return false;
  }
  return true;
}(), "rows stand in Command variant order");

// This is the size of the argument buffer bind_then_borrow fills. named_method asserts that every
// row's params fit in it.
constexpr std::size_t kMaxParams = 3;

// ---- The method entry ----

// Names as errors show them ("Client.join()"), made once.
const std::string& full_name(std::size_t index) {
  // Built once on first use. The strings live until the process exits, so the c_str() pointer
  // placed in a Signature does not dangle.
  static const auto names = [] {
    std::array<std::string, kCommandVariantCount> out;
    // Index 0 gives "Client.join()".
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::string("Client.") + kRows[i].name + "()";
    return out;
  }();
  return names[index];
}

// Binds the call's arguments into kMaxParams slots, takes the client's borrow exclusively, then
// builds and executes the command. Any failing step returns nullptr with the error set. The
// command reaches the engine only after every conversion has succeeded.
PyObject* run_named(std::size_t index, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames) {
  const CommandMethodRow& row = kRows[index];
  // The parameter count is the full length of the row's params, and `required` is the number a
  // caller must supply.
  const Signature signature{full_name(index).c_str(), row.params, row.params.size(), row.required};
  return bind_then_borrow<kMaxParams>(signature, self, args, nargs, kwnames, Borrow::Kind::Exclusive,
                                      [&](ClientObject& client, PyObject** a) -> PyObject* {
                                        Command command;
                                        // A fresh Command per call, so a failed build leaves
                                        // nothing behind for the next call.
                                        if (!row.build(a, row.params, command)) return nullptr;
                                        // LockDuring::Kept keeps the interpreter lock held while
                                        // the engine takes the command.
                                        if (!execute_for_host(&client, command, LockDuring::Kept)) return nullptr;
                                        // Py_RETURN_NONE returns a new reference to None, as a
                                        // method result must be.
                                        Py_RETURN_NONE;
                                      });
}

// Each row gets its own instantiation, so each method has a distinct function pointer with its
// index fixed at compile time. Anything thrown by binding, building or executing is turned into a
// Python error by run_core, and result stays nullptr.
template <std::size_t I>
PyObject* named_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  // A row with more params than the buffer fails to compile here, not at call time.
  static_assert(kRows[I].params.size() <= kMaxParams);
  PyObject* result = nullptr;
  run_core([&] { result = run_named(I, self, args, nargs, kwnames); });
  return result;
}

// Serves the single row whose builder is nullptr. A METH_NOARGS function receives nullptr as its
// second argument, which is ignored. It still takes the borrow exclusively before sending an empty
// ListInviteLinks.
PyObject* list_invite_links(PyObject* self, PyObject*) noexcept {
  PyObject* result = nullptr;
  run_core([&] {
    result = with_borrow(self, Borrow::Kind::Exclusive, [](ClientObject& client) -> PyObject* {
      if (!execute_for_host(&client, Command{Command::ListInviteLinks{}}, LockDuring::Kept)) return nullptr;
      Py_RETURN_NONE;
    });
  });
  return result;
}

using FastWithKeywords = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// Built at compile time as named_method<0> through named_method<N-1>, so entry i is the function
// for row i.
constexpr auto kNamedMethods = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<FastWithKeywords, sizeof...(I)>{named_method<I>...};
}(std::make_index_sequence<kCommandVariantCount>{});

}  // namespace

// index must be less than kCommandVariantCount; kRows is indexed without a check.
PyMethodDef command_method_def(std::size_t index) {
  const CommandMethodRow& row = kRows[index];
  // A null builder marks the method that takes no argument.
  if (row.build == nullptr) {
    return {row.name, list_invite_links, METH_NOARGS, row.doc};
  }
  // The fastcall-with-keywords function is cast through a generic function pointer to the
  // PyCFunction type that ml_meth declares. The METH_FASTCALL | METH_KEYWORDS flags tell the
  // interpreter its real signature.
  return {row.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(kNamedMethods[index])),
          METH_FASTCALL | METH_KEYWORDS, row.doc};
}

}  // namespace plovik
