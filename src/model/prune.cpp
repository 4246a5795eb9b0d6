#include "model/prune.hpp"

namespace plovik {

namespace {

// At most kMaxWhoisRecords: each is simply looked up.
void prune_whois(Model& model) {
  for (auto it = model.whois.begin(); it != model.whois.end();) {
    if (!is_referenced(model, it->first)) {
      it = model.whois.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

void prune_unreferenced(Model& model) {
  // Only the people on the index's work list can be unreferenced; the rest
  // are members somewhere or conversation peers. Entries that gained a
  // reference since they were listed simply leave the list. The list's order
  // does not matter: each entry is decided on its own.
  auto& unreferenced = model.index.unreferenced;
  if (!unreferenced.empty()) {
    unreferenced.erase_if([&](const std::string& key) {
      auto person = model.people.find(key);
      if (person == model.people.end() || is_referenced(model, key)) return true;
      if (person->second.nick == model.me.nick) return false;  // ours stays, looked at again by every prune
      model.people.erase(person);
      return true;
    });
    shrink_if_sparse(model.people);
  }
  prune_whois(model);
}

void bound_unreferenced_people(Model& model) {
  auto& unreferenced = model.index.unreferenced;
  if (unreferenced.size() <= kMaxUnreferencedPeople) return;
  // Each turn unlists one key or moves ours, which is alone at most once and
  // below the bound, to the young end: the loop ends.
  while (unreferenced.size() > kMaxUnreferencedPeople) {
    const std::string key = unreferenced.oldest();
    auto person = model.people.find(key);
    if (person != model.people.end() && !is_referenced(model, key)) {
      if (person->second.nick == model.me.nick) {  // ours never gives way
        unreferenced.renew(key);
        continue;
      }
      model.people.erase(person);
    }
    unreferenced.erase(key);
  }
  shrink_if_sparse(model.people);
}

}  // namespace plovik
