#include "model/ingest.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "model/conversation_bound.hpp"
#include "model/nick_chars.hpp"
#include "protocol/ascii.hpp"
#include "protocol/isupport.hpp"
#include "protocol/server_time.hpp"
#include "protocol/utf8.hpp"

namespace plovik {

namespace {

constexpr std::string_view kReactTag = "+draft/react";
constexpr std::string_view kUnreactTag = "+draft/unreact";
constexpr std::string_view kReplyTag = "+reply";
constexpr std::string_view kDraftReplyTag = "+draft/reply";
constexpr std::string_view kPreviewTitleTag = "quillon/link-preview-title";
constexpr std::string_view kPreviewSnippetTag = "quillon/link-preview-snippet";
constexpr std::string_view kPreviewImageTag = "quillon/link-preview-meta";

void bump(std::uint32_t& counter) {
  if (counter != std::numeric_limits<std::uint32_t>::max()) ++counter;
}

std::optional<std::string_view> reply_tag(const IrcMessage& message) {
  if (auto v = irc_message_tag(message, kReplyTag)) return v;
  return irc_message_tag(message, kDraftReplyTag);
}

// The log a reaction or preview names, and the target to report it under.
struct TargetLog {
  MessageLog* log = nullptr;
  std::string target;
};

TargetLog find_target_log(ReduceContext& context, const IrcMessage& message) {
  Model& model = context.model;
  const std::string& p0 = message.params[0];
  std::string key = fold_name(context, p0);
  if (auto c = model.channels.find(key); c != model.channels.end()) return {&c->second.log, p0};
  // A peer's private reaction names us; its conversation is filed under the
  // peer, as ingest files the peer's messages. Any other target is looked up
  // as it stands.
  if (is_us(model, context.isupport.casemapping, p0)) {
    const std::string_view sender = source_nick(message);
    if (auto q = model.conversations.find(fold_name(context, sender)); q != model.conversations.end()) {
      return {&q->second.log, std::string(sender)};
    }
    return {};
  }
  if (auto q = model.conversations.find(key); q != model.conversations.end()) return {&q->second.log, p0};
  return {};
}

// The one change of a stored message, built in its slot of the list: no
// temporary change moved in, the target written once.
void add_message_added(std::vector<ModelChange>& out, std::string_view target, MessageKey key) {
  auto& added = out.emplace_back().value.emplace<ModelChange::MessageAdded>();
  added.target.assign(target);
  added.key = key;
}

std::optional<std::vector<ModelChange>> try_reaction(ReduceContext& context, const IrcMessage& message) {
  std::optional<std::string_view> emoji = irc_message_tag(message, kReactTag);
  const bool adding = emoji.has_value();
  if (!adding) emoji = irc_message_tag(message, kUnreactTag);
  if (!emoji) return std::nullopt;
  const std::optional<std::string_view> msgid = reply_tag(message);
  if (!msgid) return std::nullopt;
  TargetLog found = find_target_log(context, message);
  if (!found.log) return std::nullopt;
  Message* target = find_message_by_msgid(*found.log, *msgid);
  if (!target) return std::nullopt;

  std::string who = fold_name(context, source_nick(message));
  if (adding) {
    // Past a bound the reaction changes nothing; the line reaches the host whole.
    if (emoji->size() > kMaxEmojiBytes) return std::vector<ModelChange>{};
    Reactions* held = target->reactions.get();
    auto it = held ? held->find(*emoji) : Reactions::iterator();
    if (!held || it == held->end()) {
      if (held && held->size() >= kMaxReactionsPerMessage) return std::vector<ModelChange>{};
      it = target->reactions.ensure().emplace(std::string(*emoji), ReactionNicks{}).first;
    } else if (it->second.size() >= kMaxNicksPerReaction && !it->second.contains(who)) {
      return std::vector<ModelChange>{};
    }
    it->second.add(std::move(who));
  } else if (Reactions* reactions = target->reactions.get()) {
    if (auto it = reactions->find(*emoji); it != reactions->end()) {
      it->second.remove(who);
      if (it->second.empty()) reactions->erase(it);
    }
    if (reactions->empty()) target->reactions.reset();
  }
  std::vector<ModelChange> out;
  out.push_back(ModelChange{ModelChange::MessageReacted{std::move(found.target), std::string(*msgid)}});
  return out;
}

std::vector<ModelChange> apply_link_preview(ReduceContext& context, const IrcMessage& message,
                                            LinkPreviewTags tags) {
  TargetLog found = find_target_log(context, message);
  if (!found.log) return {};
  Message* target = find_message_by_msgid(*found.log, tags.reply_msgid);
  if (!target) return {};
  target->link_preview = std::move(tags.preview);
  std::vector<ModelChange> out;
  out.push_back(ModelChange{ModelChange::MessageAdded{std::move(found.target), target->key}});
  return out;
}

// The tags a new message reads, found in one pass. Each keeps the rule of
// irc_message_tag: the last tag with the key decides, and one without a
// value counts as absent.
struct ChatTags {
  const Tag* time = nullptr;
  const Tag* msgid = nullptr;
  const Tag* account = nullptr;
  const Tag* reply = nullptr;
  const Tag* draft_reply = nullptr;
};

ChatTags scan_chat_tags(const IrcMessage& message) {
  ChatTags found;
  for (const Tag& tag : message.tags) {
    const std::string_view key = tag.key;
    if (key == "time") {
      found.time = &tag;
    } else if (key == "msgid") {
      found.msgid = &tag;
    } else if (key == "account") {
      found.account = &tag;
    } else if (key == kReplyTag) {
      found.reply = &tag;
    } else if (key == kDraftReplyTag) {
      found.draft_reply = &tag;
    }
  }
  return found;
}

std::optional<std::string_view> tag_value(const Tag* tag) {
  if (!tag || !tag->value) return std::nullopt;
  return std::string_view(*tag->value);
}

// p0 without its leading status-message characters (@+#chan gives #chan).
std::string_view strip_statusmsg(const Isupport& isupport, std::string_view target) {
  std::size_t pos = 0;
  while (pos < target.size()) {
    const unsigned char b = static_cast<unsigned char>(target[pos]);
    if (b < 0x80) {
      if (!is_statusmsg_char(isupport, b)) break;
      ++pos;
      continue;
    }
    const CodePointStep step = decode_code_point(target, pos);
    if (!step.valid || !is_statusmsg_char(isupport, step.code_point)) break;
    pos += step.length;
  }
  return target.substr(pos);
}

// The bytes a mention may start with: the nick's first byte in both
// spellings and, for longer nicks, its second byte in both spellings.
struct MentionStart {
  char first[2];
  char second[2];
  bool has_second;
};

// The first position from `from` to `last` whose bytes fit the start, or
// npos. `last` leaves room for the second byte when there is one. Most texts
// hold no start: sixteen positions are judged at once where the processor
// allows it.
std::size_t next_start(std::string_view text, std::size_t from, std::size_t last, const MentionStart& start) {
  constexpr std::size_t npos = std::string_view::npos;
  if (from > last) return npos;
  const char* p = text.data();
#if defined(__SSE2__)
  constexpr std::size_t kWidth = sizeof(__m128i);
  const std::size_t reach = kWidth + (start.has_second ? 1 : 0);  // bytes one step reads
  // A byte in every lane, spread by a multiply: cheaper than a byte broadcast
  // without the later instruction sets.
  auto spread = [](char c) {
    return _mm_set1_epi32(static_cast<int>(static_cast<unsigned char>(c) * 0x01010101u));
  };
  const __m128i first_a = spread(start.first[0]);
  const __m128i first_b = spread(start.first[1]);
  const __m128i second_a = spread(start.second[0]);
  const __m128i second_b = spread(start.second[1]);
  auto either = [](const char* at, __m128i a, __m128i b) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, a), _mm_cmpeq_epi8(chunk, b))));
  };
  auto hits = [&](std::size_t at) {
    const unsigned firsts = either(p + at, first_a, first_b);
    return start.has_second && firsts ? firsts & either(p + at + 1, second_a, second_b) : firsts;
  };
  if (text.size() >= reach) {
    for (; from + reach <= text.size(); from += kWidth) {
      if (const unsigned mask = hits(from)) {
        const std::size_t at = from + static_cast<std::size_t>(std::countr_zero(mask));
        return at <= last ? at : npos;
      }
      if (from + kWidth > last) return npos;
    }
    // The last step the text allows, without the positions before `from`.
    const std::size_t base = text.size() - reach;
    const unsigned mask = hits(base) & (~0u << (from - base));
    if (mask == 0) return npos;
    const std::size_t at = base + static_cast<std::size_t>(std::countr_zero(mask));
    return at <= last ? at : npos;
  }
#endif
  for (; from <= last; ++from) {
    if ((p[from] == start.first[0] || p[from] == start.first[1]) &&
        (!start.has_second || p[from + 1] == start.second[0] || p[from + 1] == start.second[1])) {
      return from;
    }
  }
  return npos;
}

void build_and_store(ReduceContext& context, const IrcMessage& message, std::string_view command,
                     std::vector<ModelChange>& out) {
  Model& model = context.model;
  const Casemapping mapping = context.isupport.casemapping;
  const ChatTags tags = scan_chat_tags(message);
  const std::string_view sender = source_nick(message);
  const std::string& p0 = message.params[0];
  const std::string_view name = strip_statusmsg(context.isupport, p0);
  // The channel first, so that its msgid bucket loads while the message is
  // read and built; nothing below changes the channels.
  const bool to_channel = is_channel_name(context.isupport, name);
  const auto channel = to_channel ? model.channels.find(FoldedName(mapping, name).view()) : model.channels.end();
  const std::optional<std::string_view> msgid = tag_value(tags.msgid);
  std::optional<std::uint32_t> msgid_hash;
  if (channel != model.channels.end() && msgid) {
    msgid_hash = msgid_hash_of(*msgid);
    warm_msgid_bucket(channel->second.log, *msgid_hash);
  }

  MessageKey key;
  std::optional<std::uint64_t> server_time;
  if (auto t = tag_value(tags.time)) server_time = parse_server_time(*t);
  key.time_ms = server_time ? *server_time : context.unix_ms;
  context.unix_ms = std::max(context.unix_ms, key.time_ms);
  key.seq = model.next_seq++;

  // The texts are views into the line until the message copies them into
  // its one block; only a CTCP split needs storage of its own.
  const std::string_view body = message.params.size() > 1 ? std::string_view(message.params[1]) : std::string_view();
  std::size_t kind = 0;
  std::string_view text = body;
  std::optional<CtcpParts> ctcp;
  if (command == "TAGMSG") {
    kind = 3;
    text = {};
  } else if (command == "NOTICE") {
    kind = 1;
  } else if (body.starts_with('\x01') && (ctcp = parse_ctcp(body))) {  // the call only for a CTCP
    kind = 2;
    for (char& c : ctcp->command) c = ascii_to_upper(c);
    text = ctcp->rest;
  }
  std::optional<std::string_view> reply = tag_value(tags.reply);
  if (!reply) reply = tag_value(tags.draft_reply);
  const MessageTexts texts{msgid, sender, text, tag_value(tags.account), reply, msgid_hash};
  const std::string_view kind_text = ctcp ? std::string_view(ctcp->command) : std::string_view();
  const bool own = is_us(model, mapping, sender);
  auto build = [&] {
    Message m(key, kind, kind_text, texts);
    m.historical = context.historical;
    m.own = own;
    return m;
  };

  const bool counts = !own && !context.historical;
  // Clock times repeat between ticks; only server times make equal content a duplicate.
  const bool match_content = server_time.has_value();

  if (to_channel) {
    if (channel == model.channels.end()) return;
    Channel& held = channel->second;
    const bool mention = counts && contains_mention(model.me.nick, text, mapping);
    if (!store_message(held.log, build(), match_content)) return;
    if (counts) {
      bump(held.unread);
      if (mention) bump(held.mentions);
    }
    add_message_added(out, name, key);
    return;
  }

  std::string peer(own ? std::string_view(p0) : sender);
  const std::string peer_key = irc_casefold(mapping, peer);
  Conversation* conversation = private_conversation(model, peer_key, peer, own);
  if (!conversation) return;
  bound_forget(model, peer_key, *conversation);
  const bool stored = store_message(conversation->log, build(), match_content);
  if (stored) {
    if (counts) bump(conversation->unread);
    conversation->last_active = key.seq;
    conversation->wrote_in = conversation->wrote_in || own;
  }
  bound_note(model, peer_key, *conversation);
  if (stored) out.push_back(ModelChange{ModelChange::MessageAdded{std::move(peer), key}});
}

}  // namespace

std::optional<LinkPreviewTags> link_preview_from_tags(const IrcMessage& message) {
  const auto title = irc_message_tag(message, kPreviewTitleTag);
  if (!title) return std::nullopt;
  const auto reply = reply_tag(message);
  if (!reply) return std::nullopt;
  LinkPreviewTags out;
  out.reply_msgid = std::string(*reply);
  out.preview.title = std::string(*title);
  out.preview.snippet = owned(irc_message_tag(message, kPreviewSnippetTag));
  out.preview.image = owned(irc_message_tag(message, kPreviewImageTag));
  return out;
}

void ingest_chat_message(ReduceContext& context, const IrcMessage& message, std::string_view command,
                         std::vector<ModelChange>& out) {
  if (message.params.empty()) return;
  if (command == "TAGMSG") {
    if (!message.tags.empty()) {
      if (auto reacted = try_reaction(context, message)) {
        for (ModelChange& change : *reacted) out.push_back(std::move(change));
        return;
      }
    }
    if (auto preview = link_preview_from_tags(message)) {
      for (ModelChange& change : apply_link_preview(context, message, std::move(*preview))) {
        out.push_back(std::move(change));
      }
      return;
    }
  }
  build_and_store(context, message, command, out);
}

bool contains_mention(std::string_view nick, std::string_view text, Casemapping mapping) {
  if (nick.empty() || nick.size() > text.size()) return false;
  // Compares folded bytes in place instead of folding a copy of every text.
  // Folding maps ASCII to ASCII and leaves other bytes alone, so character
  // boundaries are those of the unfolded text.
  const CaseFolding& folds = case_folding(mapping);
  const FoldTable& table = folds.fold;
  // The nick is folded byte by byte where it is compared: most texts hold no
  // candidate start at all, so folding a copy of it first is wasted.
  const std::string_view n = nick;
  constexpr std::size_t npos = std::string_view::npos;
  const std::size_t last_start = text.size() - n.size();
  const char first = fold_byte(table, n[0]);
  const char second = n.size() > 1 ? fold_byte(table, n[1]) : first;
  const MentionStart start{{first, folds.other[static_cast<unsigned char>(first)]},
                           {second, folds.other[static_cast<unsigned char>(second)]},
                           n.size() > 1};
  auto matches_at = [&](std::size_t at) {
    for (std::size_t k = 1; k < n.size(); ++k) {
      if (fold_byte(table, text[at + k]) != fold_byte(table, n[k])) return false;
    }
    return true;
  };
  auto nick_char_at = [&](std::size_t pos) {
    char32_t c = decode_code_point(text, pos).code_point;
    if (c < 0x80) c = static_cast<unsigned char>(fold_byte(table, static_cast<char>(c)));
    return is_nick_char(c);
  };
  // Candidate starts are where bytes fold to the nick's first two: at most
  // two distinct ones each, looked for together.
  for (std::size_t at = next_start(text, 0, last_start, start); at != npos;) {
    std::size_t resume = at + 1;
    if (matches_at(at)) {
      const std::size_t end = at + n.size();
      const bool before = at > 0 && nick_char_at(prev_code_point(text, at));
      const bool after = end < text.size() && nick_char_at(end);
      if (!before && !after) return true;
      resume = end;  // an occurrence overlapping a rejected one is not examined
    }
    at = next_start(text, resume, last_start, start);
  }
  return false;
}

}  // namespace plovik
