#pragma once
// MODE on channels (modes and membership prefixes) and on our own user
// modes; named modes from the 961 list and PROP. Nothing here fails.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.hpp"
#include "model/model_change.hpp"
#include "protocol/isupport.hpp"
#include "protocol/message.hpp"

namespace plovik {

// A channel target always gives channel_modes_changed {p0}, then
// channel_members_changed {p0} when a member was touched; any other target
// changes Me.modes and gives nothing.
// Each appends its changes to `out`.
void on_mode(Model& model, const Isupport& isupport, const IrcMessage& message, std::vector<ModelChange>& out);
// 961: client channel words...; channel_modes_changed {p1} when held.
void on_prop_list(Model& model, Casemapping mapping, const IrcMessage& message, std::vector<ModelChange>& out);
// PROP channel tokens...; channel_modes_changed {p0} when held.
void on_prop(Model& model, Casemapping mapping, const IrcMessage& message, std::vector<ModelChange>& out);

// Adds the symbol unless held, then orders the text by rank in
// `prefix_symbols` (stable; unknown symbols last).
void add_member_prefix(Member& member, char32_t symbol, std::u32string_view prefix_symbols);
// Deletes every occurrence of the symbol.
void remove_member_prefix(Member& member, char32_t symbol);
// "+name[=value]" sets, "-name[=...]" deletes, anything else is skipped.
// False, with no change, when no channel is held under the folded key.
bool apply_named_mode_changes(Model& model, std::string_view key, std::span<const std::string_view> tokens);
bool apply_named_mode_changes(Model& model, std::string_view key, std::span<const std::string> tokens);
// The white-space separated words of every parameter, in order; the views
// point into `params`.
std::vector<std::string_view> split_prop_words(std::span<const std::string> params);

}  // namespace plovik
