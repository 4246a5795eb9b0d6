#include "model/prune.hpp"

namespace plovik {

void prune_unreferenced(Model& model) {
  // Only the people on the index's work list can be unreferenced; the rest
  // are members somewhere or conversation peers. Entries that gained a
  // reference since they were listed simply leave the list.
  auto& unreferenced = model.index.unreferenced;
  for (auto it = unreferenced.begin(); it != unreferenced.end();) {
    auto person = model.people.find(*it);
    if (person == model.people.end() || is_referenced(model, *it)) {
      it = unreferenced.erase(it);
    } else if (person->second.nick == model.me.nick) {
      ++it;  // ours, for now: looked at again by every prune
    } else {
      model.people.erase(person);
      it = unreferenced.erase(it);
    }
  }
  // At most kMaxWhoisRecords: each is simply looked up.
  for (auto it = model.whois.begin(); it != model.whois.end();) {
    if (!is_referenced(model, it->first)) {
      it = model.whois.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace plovik
