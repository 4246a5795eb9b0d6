#include "model/prune.hpp"

#include <string_view>

namespace plovik {

namespace {

bool is_referenced(const Model& model, std::string_view key) {
  if (model.conversations.contains(key)) return true;
  for (const auto& [_, channel] : model.channels) {
    if (channel.members.contains(key)) return true;
  }
  return false;
}

}  // namespace

void prune_unreferenced(Model& model) {
  // Looks each key up in the member maps rather than building the whole
  // referenced set: the people map is usually far smaller than all members.
  for (auto it = model.people.begin(); it != model.people.end();) {
    if (it->second.nick != model.me.nick && !is_referenced(model, it->first)) {
      it = model.people.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = model.whois.begin(); it != model.whois.end();) {
    if (!is_referenced(model, it->first)) {
      it = model.whois.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace plovik
