#include "engine/config.hpp"

namespace plovik {

std::string_view credentials_mechanism(const Credentials& credentials) {
  switch (credentials.value.index()) {
    case 0:
      return "PLAIN";
    case 1:
      return "EXTERNAL";
    default:
      return "SCRAM-SHA-256";
  }
}

namespace {

bool breaks_line(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

constexpr std::string_view kBreaksLine = " holds a CR, LF or NUL character";

}  // namespace

std::optional<std::string> validate_config(const Config& config) {
  // NICK would go out empty and USER (which takes the nick as the username)
  // not at all: the connection could never register.
  if (config.nick.empty()) return "nick is empty";
  if (breaks_line(config.nick)) return "nick" + std::string(kBreaksLine);
  for (std::size_t i = 0; i < config.alt_nicks.size(); ++i) {
    if (breaks_line(config.alt_nicks[i])) return "alt_nicks[" + std::to_string(i) + "]" + std::string(kBreaksLine);
  }
  if (breaks_line(config.username)) return "username" + std::string(kBreaksLine);
  if (breaks_line(config.realname)) return "realname" + std::string(kBreaksLine);
  // The password's value never appears in the text.
  if (config.password && breaks_line(*config.password)) return "password" + std::string(kBreaksLine);

  // The username is a middle parameter of USER: a space or a leading ":" would
  // shift or swallow the parameters after it.
  const bool from_nick = config.username.empty();
  const std::string_view user = from_nick ? std::string_view(config.nick) : std::string_view(config.username);
  const std::string field = from_nick ? "username (taken from nick)" : "username";
  if (user.find(' ') != std::string_view::npos) return field + " holds a space";
  if (!user.empty() && user.front() == ':') return field + " starts with ':'";
  return std::nullopt;
}

}  // namespace plovik
