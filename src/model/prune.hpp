#pragma once
// Drops people and WHOIS records that no member list and no conversation
// refers to any more; runs after somebody else leaves.

#include "model/model.hpp"

namespace plovik {

// Removes every Person that nothing refers to, except one whose stored nick
// equals Me.nick byte for byte, and every unreferenced WHOIS record (no such
// exception there). Reports nothing. Looks only at the index's work list and
// the WHOIS records, so its cost follows what departed, not the model's size.
void prune_unreferenced(Model& model);

// Past kMaxUnreferencedPeople people nothing refers to, removes the oldest of
// them (ours aside) until the bound holds; WHOIS records are left alone. Its
// cost follows what it removes. Runs after every line the reducer handles.
void bound_unreferenced_people(Model& model);

}  // namespace plovik
