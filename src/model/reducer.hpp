#pragma once
// Applies one server message to the model and reports what changed, in order.
// The only way server traffic changes the model (besides the engine's typing
// flags and its clearing of members and WHOIS records on disconnect).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.hpp"
#include "model/model_change.hpp"
#include "protocol/isupport.hpp"
#include "protocol/message.hpp"

namespace plovik {

// What the engine hands to every call; it outlives the call.
struct ReduceContext {
  Model& model;
  const Isupport& isupport;
  std::uint64_t& unix_ms;   // the engine's Unix clock; ingest raises it to newer server times
  bool historical = false;  // a message of a chat-history batch
};

// Never fails: a message it does not understand, with too few parameters, or
// about something the model does not hold gives the empty list. A historical
// message only reaches ingest (PRIVMSG, NOTICE, TAGMSG): replayed JOIN, PART,
// KICK, NICK, MODE or TOPIC must not rewrite the present.
std::vector<ModelChange> reduce_message(ReduceContext& context, const IrcMessage& message);
// The same into `changes`, whose earlier contents are dropped (the engine keeps
// one list for every line).
void reduce_message(ReduceContext& context, const IrcMessage& message, std::vector<ModelChange>& changes);

// Terms shared by the handlers.
inline std::string fold_name(const ReduceContext& context, std::string_view name) {
  return irc_casefold(context.isupport.casemapping, name);
}
inline bool is_us(const Model& model, Casemapping mapping, std::string_view nick) {
  return irc_eq(mapping, model.me.nick, nick);
}

}  // namespace plovik
