#pragma once
// PRIVMSG, NOTICE and TAGMSG: reactions and link previews change a stored
// message in place; everything else becomes a new message in the log of a
// channel or private conversation, with the counters that go with it.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/message_log.hpp"
#include "model/model_change.hpp"
#include "model/reducer.hpp"
#include "protocol/casemapping.hpp"
#include "protocol/message.hpp"

namespace plovik {

// `command` is the message's command, upper-cased. Appends at most one
// change to `out`: the engine reuses one list, so the usual message costs no
// allocation beyond its own storage.
void ingest_chat_message(ReduceContext& context, const IrcMessage& message, std::string_view command,
                         std::vector<ModelChange>& out);

struct LinkPreviewTags {
  std::string reply_msgid;
  LinkPreview preview;
};
// The preview a TAGMSG carries: needs the title tag and a reply tag.
std::optional<LinkPreviewTags> link_preview_from_tags(const IrcMessage& message);

// True when the text holds the nick (both casefolded) with no nick character
// on either side. An empty nick never matches.
bool contains_mention(std::string_view nick, std::string_view text, Casemapping mapping);

}  // namespace plovik
