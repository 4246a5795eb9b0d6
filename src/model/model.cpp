#include "model/model.hpp"

#include <utility>

namespace plovik {

namespace {

std::uint64_t at_least_one(std::uint64_t n) { return n == 0 ? 1 : n; }

}  // namespace

Model make_model(std::string nick, std::uint64_t retention) {
  Model model;
  model.me.nick = std::move(nick);
  model.retention = at_least_one(retention);
  return model;
}

Channel& channel_entry(Model& model, std::string key, std::string_view name) {
  auto it = model.channels.find(key);
  if (it != model.channels.end()) return it->second;
  Channel channel;
  channel.name = std::string(name);
  channel.log.retention = at_least_one(model.retention);
  return model.channels.emplace(std::move(key), std::move(channel)).first->second;
}

Conversation& conversation_entry(Model& model, std::string key, std::string_view nick) {
  auto it = model.conversations.find(key);
  if (it != model.conversations.end()) return it->second;
  Conversation conversation;
  conversation.nick = std::string(nick);
  conversation.log.retention = at_least_one(model.retention);
  return model.conversations.emplace(std::move(key), std::move(conversation)).first->second;
}

Person& person_entry(Model& model, std::string key, std::string_view nick) {
  auto it = model.people.find(key);
  if (it != model.people.end()) return it->second;
  Person person;
  person.nick = std::string(nick);
  return model.people.emplace(std::move(key), std::move(person)).first->second;
}

WhoisRecord& whois_entry(Model& model, std::string key, std::string_view nick) {
  auto it = model.whois.find(key);
  if (it == model.whois.end()) {
    if (model.whois.size() >= kMaxWhoisRecords) {
      auto victim = model.whois.begin();
      for (auto c = model.whois.begin(); c != model.whois.end(); ++c) {
        if (c->second.complete) {
          victim = c;
          break;
        }
      }
      model.whois.erase(victim);
    }
    it = model.whois.emplace(std::move(key), WhoisRecord{}).first;
  }
  WhoisRecord& record = it->second;
  if (record.complete || record.nick.empty()) {
    record = WhoisRecord{};
    record.nick = std::string(nick);
  }
  return record;
}

void set_or_clear(TextMap& map, std::string_view key, std::optional<std::string_view> value) {
  if (value) {
    auto it = map.find(key);
    if (it != map.end()) {
      it->second.assign(*value);
    } else {
      map.emplace(std::string(key), std::string(*value));
    }
  } else {
    auto it = map.find(key);
    if (it != map.end()) map.erase(it);
  }
}

bool set_typing_flag(Model& model, std::string_view key, std::string_view nick, bool active) {
  NickSet* set = nullptr;
  if (auto c = model.channels.find(key); c != model.channels.end()) {
    set = &c->second.typing;
  } else if (auto q = model.conversations.find(key); q != model.conversations.end()) {
    set = &q->second.typing;
  } else {
    return false;
  }
  if (active) return set->emplace(std::string(nick)).second;
  auto it = set->find(nick);
  if (it == set->end()) return false;
  set->erase(it);
  return true;
}

}  // namespace plovik
