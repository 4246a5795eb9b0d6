#pragma once
// Drops people and WHOIS records that no member list and no conversation
// refers to any more; runs after somebody else leaves.

#include "model/model.hpp"

namespace plovik {

// Our own Person stays while its stored nick equals Me.nick byte for byte.
// WHOIS records have no such exception. Reports nothing.
void prune_unreferenced(Model& model);

}  // namespace plovik
