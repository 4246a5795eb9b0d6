#include "engine/capabilities.hpp"

#include <algorithm>
#include <utility>

#include "engine/sasl.hpp"
#include "engine/steps.hpp"
#include "protocol/ascii.hpp"
#include "protocol/whitespace.hpp"

namespace plovik {
namespace {

struct CapToken {
  std::string_view name;
  std::optional<std::string_view> value;  // after the first "="; none without one
};

CapToken split_token(std::string_view token) {
  const std::size_t eq = token.find('=');
  if (eq == std::string_view::npos) return {token, std::nullopt};
  return {token.substr(0, eq), token.substr(eq + 1)};
}

void forget_request(Engine& engine, std::string_view name) {
  std::erase(engine.requested_caps, name);
}

void request_wanted(Engine& engine) {
  std::vector<std::string> wanted = wanted_caps(engine);
  if (wanted.empty()) {
    finish_cap_or_start_sasl(engine);
    return;
  }
  engine.requested_caps.insert(engine.requested_caps.end(), wanted.begin(), wanted.end());
  // One name per line: a server refusing one capability then refuses only that one.
  for (const std::string& name : wanted) send_line(engine, make_irc_message("CAP", {"REQ", name}));
  // A request before 001 holds registration until CAP END, even after an
  // earlier CAP END: negotiation is open again until every answer is in.
  if (engine.phase == RegistrationPhase::CapEndSent) engine.phase = RegistrationPhase::Negotiating;
}

bool exchange_under_way(SaslState state) {
  return state == SaslState::MechanismSent || state == SaslState::PayloadSent ||
         state == SaslState::ScramFirstSent || state == SaslState::ScramFinalSent;
}

}  // namespace

void cap_store_offered(Engine& engine, std::string_view list) {
  for (std::string_view token : split_unicode_whitespace(list)) {
    const CapToken cap = split_token(token);
    engine.offered_caps.insert_or_assign(std::string(cap.name), owned(cap.value));
  }
}

std::vector<std::string> cap_ack(Engine& engine, std::string_view list) {
  std::vector<std::string> enabled;
  for (std::string_view token : split_unicode_whitespace(list)) {
    if (token.front() == '-') {
      const std::string name(token.substr(1));
      engine.enabled_caps.erase(name);
      forget_request(engine, name);
      continue;
    }
    const CapToken cap = split_token(token);
    std::string name(cap.name);
    std::optional<std::string> value = owned(cap.value);
    if (!value) {
      if (auto it = engine.offered_caps.find(name); it != engine.offered_caps.end()) value = it->second;
    }
    engine.enabled_caps.insert_or_assign(name, std::move(value));
    forget_request(engine, name);
    enabled.push_back(std::move(name));
  }
  return enabled;
}

void cap_nak(Engine& engine, std::string_view list) {
  for (std::string_view token : split_unicode_whitespace(list)) forget_request(engine, split_token(token).name);
}

void cap_del(Engine& engine, std::string_view list) {
  for (std::string_view token : split_unicode_whitespace(list)) {
    const std::string name(split_token(token).name);
    engine.offered_caps.erase(name);
    engine.enabled_caps.erase(name);
  }
}

std::vector<std::string> wanted_caps(const Engine& engine) {
  std::vector<std::string> out;
  for (std::string_view name : WANTED_CAPABILITIES) {
    const std::string key(name);
    if (!engine.offered_caps.contains(key) || engine.enabled_caps.contains(key)) continue;
    if (std::find(engine.requested_caps.begin(), engine.requested_caps.end(), name) != engine.requested_caps.end()) {
      continue;
    }
    out.emplace_back(name);
  }
  return out;
}

void on_cap(Engine& engine, const IrcMessage& message) {
  const auto& p = message.params;
  if (p.size() < 2 || p[1].empty()) return;
  const std::string sub = ascii_upper(p[1]);
  const std::string_view list = p.back();
  const bool continued = p.size() >= 3 && p[2] == "*";

  if (sub == "LS") {
    cap_store_offered(engine, list);
    if (!continued) request_wanted(engine);
  } else if (sub == "NEW") {
    cap_store_offered(engine, list);
    request_wanted(engine);
  } else if (sub == "ACK") {
    std::vector<std::string> names = cap_ack(engine, list);
    if (!names.empty()) push_event(engine, Event{Event::CapabilitiesAcknowledged{std::move(names)}});
    finish_cap_or_start_sasl(engine);
  } else if (sub == "NAK") {
    cap_nak(engine, list);
    finish_cap_or_start_sasl(engine);
  } else if (sub == "DEL") {
    cap_del(engine, list);
  }
}

void finish_cap_or_start_sasl(Engine& engine) {
  if (engine.phase != RegistrationPhase::Negotiating || !engine.requested_caps.empty()) return;
  if (exchange_under_way(engine.sasl_state)) return;
  const bool has_sasl = engine.enabled_caps.contains("sasl");
  // Negotiation reopened after SASL was given up for want of a mechanism: a
  // mechanism offered since then gets its exchange.
  if (engine.sasl_state == SaslState::Finished && engine.sasl_unavailable && !engine.logged_in && has_sasl) {
    engine.sasl_state = SaslState::None;
  }
  if (engine.sasl_state == SaslState::None && engine.config.sasl) {
    if (has_sasl) {
      start_sasl(engine);
      if (engine.sasl_state != SaslState::Finished) return;
    } else {
      // Configured credentials are never skipped in silence: a server that
      // does not offer sasl, refuses it or withdraws it (or anyone who strips
      // it from the offer) must not leave the host believing it authenticated.
      give_up_sasl(engine);
    }
  }
  engine.phase = RegistrationPhase::CapEndSent;
  send_line(engine, make_irc_message("CAP", {"END"}));
}

}  // namespace plovik
