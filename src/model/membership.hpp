#pragma once
// The messages that move or drop people and channels: NICK, KICK, QUIT,
// AWAY, ACCOUNT and RENAME. Each changes the model in place and gives the
// changes it caused, in order; none fails. Keys are folded under the
// casemapping given; stored names keep the spelling received.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.hpp"
#include "model/model_change.hpp"
#include "protocol/casemapping.hpp"
#include "protocol/message.hpp"

namespace plovik {

// Each appends the changes it caused to `out`, in order.

// NICK new: always exactly one nick_changed {source nick, p0}.
void on_nick(Model& model, Casemapping mapping, const IrcMessage& message, std::vector<ModelChange>& out);
// KICK channel nick: channel_parted for us, else channel_members_changed
// (after a prune), both named by p0 and given whether or not it was held.
void on_kick(Model& model, Casemapping mapping, const IrcMessage& message, std::vector<ModelChange>& out);
// QUIT: one channel_members_changed per channel that held the nick, by
// stored name, in key order; prunes.
void on_quit(Model& model, Casemapping mapping, const IrcMessage& message, std::vector<ModelChange>& out);
// AWAY [text] and ACCOUNT [account|*]: update (or create) the Person, mirror
// it into Me when it is us, and report each channel the nick is a member of.
void on_away(Model& model, Casemapping mapping, const IrcMessage& message, std::vector<ModelChange>& out);
void on_account(Model& model, Casemapping mapping, const IrcMessage& message, std::vector<ModelChange>& out);
// RENAME old new: channel_renamed when a channel was held under old.
void on_channel_rename(Model& model, Casemapping mapping, const IrcMessage& message, std::vector<ModelChange>& out);

// Moves the member entries, the conversation and the Person from the old
// folded nick to the new one, and Me.nick when the old nick is us. An entry
// already under the new key is replaced, except a conversation, which is
// merged so that no log is lost. WHOIS records, typing sets, reactions and
// stored senders keep the old nick.
void rename_nick_everywhere(Model& model, Casemapping mapping, std::string_view old_nick, std::string_view new_nick);
// Re-keys the channel held under old (replacing one held under new) and
// gives true; false and no change when old is not held.
bool rename_channel_entry(Model& model, Casemapping mapping, std::string_view old_name, std::string_view new_name);
// Removes the folded nick from every member list; the keys of the channels
// that held it, in key order, as remove_member_everywhere gives them.
ChannelKeys remove_from_all_channels(Model& model, std::string_view key);
// channel_members_changed named by the stored name of the channel under key.
std::optional<ModelChange> member_change_for_key(const Model& model, std::string_view key);

}  // namespace plovik
