#pragma once
// Server replies that describe people: NAMES (353), WHO (352), WHOX (354)
// rows and the WHOIS numerics. Nothing here fails.

#include <optional>
#include <string_view>
#include <vector>

#include "model/model.hpp"
#include "model/model_change.hpp"
#include "protocol/isupport.hpp"
#include "protocol/message.hpp"

namespace plovik {

// The token our own WHOX query carries; rows with any other token are not ours.
inline constexpr std::string_view kWhoxQueryToken = "332";

// One WHO or WHOX row; the views point into the message it came from.
struct WhoReply {
  std::string_view channel;  // "*" when the row names no channel
  std::string_view username;
  std::string_view host;
  std::string_view nick;
  std::string_view flags;
  // Outer absent: the row does not carry an account (352); inner absent: no
  // account (354 "*" or "0").
  std::optional<std::optional<std::string_view>> account;
  std::optional<std::string_view> realname;
};

// Each appends its changes to `out`.

// 353 client symbol channel names: one channel_members_changed {p2} for a
// held channel. Never removes a member.
void on_names_reply(Model& model, const Isupport& isupport, const IrcMessage& message,
                    std::vector<ModelChange>& out);
// 352 client channel user host server nick flags "hops realname".
void on_who_reply(Model& model, const Isupport& isupport, const IrcMessage& message,
                  std::vector<ModelChange>& out);
// 354 client token channel user host nick flags account [realname]; only
// rows carrying kWhoxQueryToken.
void on_whox_reply(Model& model, const Isupport& isupport, const IrcMessage& message,
                   std::vector<ModelChange>& out);
// Updates the Person, and the member of a held channel, from one row:
// channel_members_changed {row channel} in the latter case.
void apply_who_reply(Model& model, const Isupport& isupport, const WhoReply& row,
                     std::vector<ModelChange>& out);
// 311 312 313 317 318 319 330 338 378 671 client nick ...: fills the record
// under the nick; 318 completes a held one and gives whois_received {p1}.
void on_whois_reply(Model& model, Casemapping mapping, const IrcMessage& message,
                    std::vector<ModelChange>& out);

}  // namespace plovik
