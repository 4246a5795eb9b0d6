// The member index and the prune's work list against the whole-model rules:
// a seeded random mix of lines runs through the reducer on one model, and
// through a slow form that visits every channel and every person on another;
// both must agree after every line, and the index must match the member maps.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "change_text.hpp"
#include "fixtures.hpp"
#include "model/membership.hpp"
#include "model/prune.hpp"
#include "protocol/ascii.hpp"
#include "protocol/casemapping.hpp"

namespace plovik {
namespace {

using testing::ModelFixture;
using testing::parse_line;
using Changes = std::vector<ModelChange>;

// The rule as stated: every key of every member map and of the conversations
// is referenced; nothing else is, and our own Person survives only under the
// exact spelling of our nick.
bool slow_is_referenced(const Model& model, const std::string& key) {
  // Membership is checked under the stored folded key, exactly as the key is spelled in each map.
  if (model.conversations.contains(key)) return true;
  for (const auto& [_, channel] : model.channels) {
    if (channel.members.contains(key)) return true;
  }
  return false;
}

void slow_prune(Model& model) {
  // Our own Person is kept on a plain string compare of its stored nick against me.nick, not a
  // casefolded one. The whois records get no such exception.
  absl::erase_if(model.people, [&](const auto& entry) {
    return entry.second.nick != model.me.nick && !slow_is_referenced(model, entry.first);
  });
  std::erase_if(model.whois, [&](const auto& entry) { return !slow_is_referenced(model, entry.first); });
}

// Sourceless lines such as "METADATA ..." give an empty nick, and so fold to an empty key.
std::string_view source_of(const IrcMessage& m) { return m.source ? std::string_view(m.source->name) : ""; }

// Departures and presence the plain way: every channel is visited. Lines
// that do not read the member maps go through the reducer unchanged.
Changes slow_step(ModelFixture& f, std::string_view line, bool historical) {
  // Historical lines take the reducer's path in both models, so only live departures and presence
  // are compared against the slow form.
  if (historical) return f.feed(line, true);
  const IrcMessage m = parse_line(line);
  std::string command = m.command;
  // The command is upper-cased, so a lowercase command takes the same branch as the reducer would.
  for (char& c : command) c = ascii_to_upper(c);
  Model& model = f.model;
  const Casemapping cm = f.isupport.casemapping;
  const std::string nick(source_of(m));
  const std::string key = irc_casefold(cm, nick);
  const auto& p = m.params;
  auto members_changed = [&](const std::string& channel) { return Changes{{ModelChange::ChannelMembersChanged{channel}}}; };

  // Our own PART drops the whole channel and prunes nothing. Anyone else's PART is reported for
  // the channel as sent, even one we do not hold, and then the whole model is pruned.
  if (command == "PART" && !p.empty()) {
    if (irc_eq(cm, model.me.nick, nick)) {
      model.channels.erase(irc_casefold(cm, p[0]));
      return {{ModelChange::ChannelParted{p[0]}}};
    }
    if (auto c = model.channels.find(irc_casefold(cm, p[0])); c != model.channels.end()) c->second.members.erase(key);
    slow_prune(model);
    return members_changed(p[0]);
  }
  // For KICK, the departing nick is the second parameter, not the source of the line.
  if (command == "KICK" && p.size() >= 2) {
    if (irc_eq(cm, model.me.nick, p[1])) {
      model.channels.erase(irc_casefold(cm, p[0]));
      return {{ModelChange::ChannelParted{p[0]}}};
    }
    if (auto c = model.channels.find(irc_casefold(cm, p[0])); c != model.channels.end()) {
      c->second.members.erase(irc_casefold(cm, p[1]));
    }
    slow_prune(model);
    return members_changed(p[0]);
  }
  if (command == "QUIT") {
    // Channels are visited in map order, so the reported names follow the folded-key order that
    // QuitAndAwayNameChannelsInKeyOrderAfterRenames expects.
    std::vector<std::string> names;
    for (auto& [_, channel] : model.channels) {
      if (channel.members.erase(key)) names.push_back(channel.name);
    }
    slow_prune(model);
    Changes out;
    for (auto& name : names) out.push_back({ModelChange::ChannelMembersChanged{name}});
    return out;
  }
  // AWAY and ACCOUNT create the Person if it is missing, and prune nothing. A person made here
  // outside any channel stays until the next departure. AWAY with no text clears away, and ACCOUNT
  // "*" clears the account.
  if (command == "AWAY" || command == "ACCOUNT") {
    Person& person = person_entry(model, key, nick);
    if (command == "AWAY") {
      person.away = p.empty() ? std::nullopt : std::optional<std::string>(p[0]);
    } else {
      person.account = p.empty() || p[0] == "*" ? std::nullopt : std::optional<std::string>(p[0]);
    }
    if (irc_eq(cm, model.me.nick, nick)) {
      model.me.account = person.account;
      model.me.away = person.away;
    }
    Changes out;
    for (auto& [_, channel] : model.channels) {
      if (channel.members.contains(key)) out.push_back({ModelChange::ChannelMembersChanged{channel.name}});
    }
    return out;
  }
  if (command == "NICK" && !p.empty()) {
    // Members move channel by channel here; the conversation and Person moves
    // then find no member left to move.
    const std::string new_key = irc_casefold(cm, p[0]);
    for (auto& [_, channel] : model.channels) {
      // Any member already held under the new key is erased first, so the renamed member replaces
      // it instead of failing to insert.
      if (auto node = channel.members.extract(key)) {
        channel.members.erase(new_key);
        node.key() = new_key;
        channel.members.insert(std::move(node));
      }
    }
    // By this point no member is left under the old key, so this call only carries the
    // conversation and the Person across.
    rename_nick_everywhere(model, cm, nick, p[0]);
    return {{ModelChange::NickChanged{nick, p[0]}}};
  }
  return f.feed(line);
}

// What the index must hold, recomputed from the member maps.
void expect_index_matches(const Model& model, const std::string& where) {
  // Channels are visited in key order, so each member's expected list is also in channel key
  // order, and member_channels must return that same order.
  std::map<std::string, std::vector<std::string>> want;
  for (const auto& [channel_key, channel] : model.channels) {
    for (const auto& [key, _] : channel.members) want[key].push_back(channel_key);
  }
  // The size check catches index entries for keys that are no longer members anywhere.
  ASSERT_EQ(model.index.channels_of.size(), want.size()) << where;
  for (const auto& [key, channels] : want) {
    const ChannelKeys got = member_channels(model, key);
    ASSERT_EQ(std::vector<std::string>(got.begin(), got.end()), channels) << where << " member " << key;
  }
  // The check runs one way: an unreferenced person missing from the list fails, while the list may
  // hold keys this loop never asks about.
  for (const auto& [key, _] : model.people) {
    if (!slow_is_referenced(model, key)) {
      ASSERT_TRUE(model.index.unreferenced.contains(key)) << where << " unlisted unreferenced person " << key;
    }
  }
}

struct LineMaker {
  std::mt19937 rng;
  // This is a reference to the fast model, so nicks picked after a NICK of ours follow our current
  // nick.
  const Model& model;  // for our own nick

  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
  template <std::size_t N>
  std::string pick(const char* const (&from)[N]) {
    return from[below(N)];
  }

  // Spellings that fold together under some casemappings and apart under others.
  std::string nick() {
    static const char* const kNicks[] = {"alice", "Alice", "ALICE", "bob", "Bob", "c[x]", "C{X}", "c{x}", "dave",
                                         "erin",  "Erin",  "zed~",  "ZED^", "me",  "Me",   "new",  "NEW"};
    // In 15% of picks the nick is our own, half of those with the first letter upper-cased, to
    // test matching our nick without regard to case.
    if (chance(15)) {
      std::string mine = model.me.nick;
      if (chance(50) && !mine.empty()) mine[0] = ascii_to_upper(mine[0]);
      return mine;
    }
    return pick(kNicks);
  }
  std::string channel() {
    static const char* const kChannels[] = {"#a", "#A", "#b", "#c[", "#C{", "#d", "#e"};
    return pick(kChannels);
  }
  std::string from(const std::string& n) { return ":" + n + "!u@h "; }
  std::string names() {
    static const char* const kPrefixes[] = {"", "", "@", "+", "@+"};
    std::string out;
    // Each 353 row lists one to four names, each with an optional prefix. In 30% of names a "!u@h"
    // is added.
    for (std::size_t i = 0, n = 1 + below(4); i < n; ++i) {
      if (i) out += ' ';
      out += pick(kPrefixes) + nick();
      if (chance(30)) out += "!u@h";
    }
    return out;
  }

  std::string line() {
    // Cases 0 and 1 both give JOIN, so a join is twice as likely as any other line. The default
    // case is reached only for 19.
    switch (below(20)) {
      case 0:
      case 1:
        return from(nick()) + "JOIN " + channel() + (chance(50) ? " acct" : "");
      case 2:
        return from(nick()) + "PART " + channel() + " :bye";
      case 3:
        return from("op") + "KICK " + channel() + " " + nick() + " :out";
      case 4:
        return from(nick()) + "QUIT :gone";
      case 5:
        return from(nick()) + "NICK " + nick();
      case 6:
        return from(nick()) + "AWAY" + (chance(60) ? " :lunch" : "");
      case 7:
        return from(nick()) + "ACCOUNT " + (chance(30) ? "*" : "acc");
      case 8:
        return "METADATA " + (chance(20) ? channel() : chance(10) ? std::string("*") : nick()) + " avatar * :x";
      case 9:
        return ":srv 353 me = " + channel() + " :" + names();
      case 10:
        return ":srv 352 me " + (chance(20) ? std::string("*") : channel()) + " u h srv " + nick() +
               (chance(50) ? " G@" : " H") + " :0 Real";
      case 11:
        return ":srv 354 me 332 " + channel() + " u h " + nick() + " H+ " + (chance(50) ? "0" : "acc") + " :Real";
      case 12: {
        // Some WHOIS targets nobody else names, so the record cap is reached.
        const std::string who = chance(50) ? nick() : "w" + std::to_string(below(90));
        return ":srv " + std::string(chance(70) ? "311" : "318") + " me " + who + " u h * :real";
      }
      case 13:
        return from("op") + "MODE " + channel() + (chance(50) ? " +o " : " -v ") + nick();
      case 14:
        return ":srv RENAME " + channel() + " " + channel() + " :why";
      case 15:
        return from(nick()) + "PRIVMSG " + model.me.nick + " :hi";
      case 16:
        return from(model.me.nick) + "PRIVMSG " + nick() + " :hello";
      case 17:
        return from(nick()) + "PRIVMSG " + channel() + " :chat";
      case 18:
        // "005" and "DISCONNECT" are markers for the driver, never fed as server lines.
        return "005";  // casemapping change, applied by the driver
      default:
        return "DISCONNECT";
    }
  }
};

TEST(PruneIndex, RandomLinesAgreeWithTheWholeModelRules) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    ModelFixture fast;
    ModelFixture slow;
    LineMaker maker{std::mt19937(seed), fast.model};
    for (int step = 0; step < 1500; ++step) {
      const std::string line = maker.line();
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + line;
      if (line == "005") {
        static const char* const kTokens[] = {"CASEMAPPING=ascii", "CASEMAPPING=rfc1459", "CASEMAPPING=strict-rfc1459"};
        const std::string token = maker.pick(kTokens);
        // Both fixtures get the same token, so their casemappings never drift apart.
        apply_isupport_token(fast.isupport, token);
        apply_isupport_token(slow.isupport, token);
      } else if (line == "DISCONNECT") {
        // The fast model is cleared by clear_members_and_whois, and the slow one by hand. The
        // model comparison and the index check after this prove the two agree.
        clear_members_and_whois(fast.model);
        slow.model.whois.clear();
        for (auto& [_, channel] : slow.model.channels) channel.members.clear();
      } else {
        // Each line is historical 5% of the time, and the same flag goes to both models.
        const bool historical = maker.chance(5);
        const Changes got = fast.feed(line, historical);
        const Changes want = slow_step(slow, line, historical);
        ASSERT_EQ(testing::changes_text(got), testing::changes_text(want)) << where;
      }
      // People and whois are compared before the whole model, so a failure names the first part
      // that differs.
      ASSERT_EQ(fast.model.people, slow.model.people) << where;
      ASSERT_EQ(fast.model.whois, slow.model.whois) << where;
      ASSERT_TRUE(fast.model == slow.model) << where;
      expect_index_matches(fast.model, where);
      // A failed ASSERT inside expect_index_matches returns only from that helper. This check
      // stops the seed loop as well.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// The cases the random mix reaches only by luck, each against the rule.
TEST(PruneIndex, PeopleMadeOutsideAnyChannelWaitForTheNextDeparture) {
  ModelFixture f;
  // None of these lines prunes, so loner, acct, meta, who and the WHOIS record all survive until
  // robert's PART of an unheld channel. Robert alone remains in the people map.
  f.given({":me!u@h JOIN #a", ":bob!u@h JOIN #a", ":loner!u@h AWAY :x", ":acct!u@h ACCOUNT a",
           "METADATA meta k * :v", ":srv 352 me * u h srv who H :0 R", ":srv 353 me = #unheld :nobody"});
  f.given({":bob!u@h NICK robert", ":srv RENAME #a #b", ":me!u@h JOIN #c", ":srv 311 me loner u h * :r"});
  EXPECT_TRUE(f.model.people.contains("loner") && f.model.people.contains("acct") && f.model.people.contains("meta") &&
              f.model.people.contains("who"));
  EXPECT_TRUE(f.model.whois.contains("loner"));
  f.feed(":robert!u@h PART #elsewhere");
  std::vector<std::string> left;
  for (const auto& [key, _] : f.model.people) left.push_back(key);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, std::vector<std::string>{"robert"});
  EXPECT_TRUE(f.model.whois.empty());
}

TEST(PruneIndex, OurOwnPersonStaysOnlyUnderTheExactSpelling) {
  ModelFixture f;
  // The Person stays under the folded key "me" but now stores the nick "Me". That matches me.nick
  // exactly, so the first QUIT prune keeps it. Changing the stored nick to "mE" breaks the exact
  // match.
  f.given({":me!u@h AWAY :x", ":me!u@h NICK Me"});  // the Person is now stored as "Me" too
  f.feed(":x!u@h QUIT");
  EXPECT_TRUE(f.model.people.contains("me"));
  f.model.people.at("me").nick = "mE";
  f.feed(":x!u@h QUIT");
  EXPECT_FALSE(f.model.people.contains("me"));
}

TEST(PruneIndex, DroppedConversationIsNotedForTheNextPrune) {
  ModelFixture f;
  f.given({":peer!u@h PRIVMSG me :hi", ":peer!u@h AWAY :x", ":x!u@h QUIT"});
  EXPECT_TRUE(f.model.people.contains("peer"));
  // Erasing the conversation by hand bypasses the reducer. note_unreferenced is what puts "peer"
  // on the work list, so that the next prune considers it.
  f.model.conversations.erase("peer");
  note_unreferenced(f.model, "peer");
  f.feed(":x!u@h QUIT");
  EXPECT_FALSE(f.model.people.contains("peer"));
}

TEST(PruneIndex, DisconnectListsEveryoneButConversationPeers) {
  ModelFixture f;
  // The disconnect empties the index. Bob survives as a conversation peer, alice as a member named
  // again by the 353, and "me" by the exact-nick rule.
  f.given({":me!u@h JOIN #a", ":srv 353 me = #a :@me alice bob", ":bob!u@h PRIVMSG me :hi"});
  clear_members_and_whois(f.model);
  EXPECT_TRUE(f.model.index.channels_of.empty());
  f.given({":srv 353 me = #a :alice"});  // a rejoin lists alice again
  f.feed(":x!u@h PART #a");
  std::vector<std::string> left;
  for (const auto& [key, _] : f.model.people) left.push_back(key);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"alice", "bob", "me"}));
}

TEST(PruneIndex, QuitAndAwayNameChannelsInKeyOrderAfterRenames) {
  // The channel renamed to #A is held under the key "#a", so it comes first. The changes carry
  // display names in key order. Renaming #m onto the held #b leaves only #A and #b with al as a
  // member.
  ModelFixture f;
  f.given({":me!u@h JOIN #m", ":me!u@h JOIN #z", ":me!u@h JOIN #b", ":srv 353 me = #z :al", ":srv 353 me = #m :al",
           ":srv 353 me = #b :al", ":srv RENAME #z #A :x"});
  EXPECT_EQ(testing::changes_text(f.feed(":al!u@h AWAY :x")),
            "channel_members_changed(#A) channel_members_changed(#b) channel_members_changed(#m)");
  f.given({":srv RENAME #m #b :x"});  // onto a held channel: #b's members go with it
  EXPECT_EQ(testing::changes_text(f.feed(":al!u@h QUIT")),
            "channel_members_changed(#A) channel_members_changed(#b)");
}

}  // namespace
}  // namespace plovik
