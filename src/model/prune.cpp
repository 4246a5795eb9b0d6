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
    for (auto it = unreferenced.begin(); it != unreferenced.end();) {
      const auto current = it++;  // erasing leaves the set's other iterators valid
      auto person = model.people.find(*current);
      if (person == model.people.end() || is_referenced(model, *current)) {
        unreferenced.erase(current);
      } else if (person->second.nick != model.me.nick) {  // ours stays, looked at again by every prune
        model.people.erase(person);
        unreferenced.erase(current);
      }
    }
    shrink_if_sparse(unreferenced);
    shrink_if_sparse(model.people);
  }
  prune_whois(model);
}

}  // namespace plovik
