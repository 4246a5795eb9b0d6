#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace plovik {

// SASL credentials; the variant alone decides the mechanism.
struct Credentials {
  struct Plain {
    std::string username;
    std::string password;
    bool operator==(const Plain&) const = default;
  };
  struct External {
    bool operator==(const External&) const = default;
  };
  // The host supplies the nonce: the core draws no random numbers.
  struct Scram {
    std::string username;
    std::string password;
    std::string nonce;
    bool operator==(const Scram&) const = default;
  };

  using Value = std::variant<Plain, External, Scram>;
  Value value;
  bool operator==(const Credentials&) const = default;
};

// The mechanism name sent in AUTHENTICATE: "PLAIN", "EXTERNAL" or "SCRAM-SHA-256".
std::string_view credentials_mechanism(const Credentials& credentials);

// Why a SASL exchange failed, as carried by the sasl_failed event.
enum class SaslFailureReason : std::uint8_t {
  Rejected,
  TooLong,
  Aborted,
  AlreadyAuthenticated,
  NoSharedMechanism,
  ServerNotVerified,
};

// The connection's settings. An empty username or realname stands for the nick;
// a retention of 0 counts as 1.
struct Config {
  std::string nick;
  std::string username;
  std::string realname;
  std::optional<std::string> password;
  std::optional<Credentials> sasl;
  std::uint64_t retention = 5000;
  std::vector<std::string> alt_nicks;
};

// Checks that no configured text can break or inject a line: every text field
// (nick, each alternative nick, username, realname, password) must be free of
// CR, LF and NUL, and the username actually sent (the nick when the username is
// empty) is a middle parameter of USER, so it may hold no space and may not start
// with ":". Gives the reason for refusing, naming the field (never a password's
// value), or nothing when the config is acceptable. An empty nick is refused:
// nothing could register with it.
std::optional<std::string> validate_config(const Config& config);

}  // namespace plovik
