// No storage order may reach the host: a seeded random stream of membership,
// presence, reply and rename lines (with nicks and channels that differ only
// in case) runs through the engine, and after every line the model JSON is
// read back with a small parser kept here. Every map in it must list its keys
// in strictly ascending byte order, and every line that reports channels
// (QUIT, AWAY, ACCOUNT, the rejoin after a reconnect) must name exactly the
// channels the JSON held before the line, in that same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_fixture.hpp"
#include "interchange/model_writer.hpp"
#include "protocol/casemapping.hpp"
#include "protocol/utf8.hpp"

namespace plovik::test {
namespace {

// Just enough JSON for the model writer's output: objects keep their keys in
// the order written.
struct Json {
  enum Kind { Null, Bool, Number, Text, Array, Object } kind = Null;
  std::string text;
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> fields;

  const Json* field(std::string_view key) const {
    for (const auto& [k, v] : fields) {
      if (k == key) return &v;
    }
    return nullptr;
  }
};

class JsonParser {
 public:
  explicit JsonParser(std::string_view in) : in_(in) {}

  bool parse(Json& out) {
    if (!value(out)) return false;
    return pos_ == in_.size();
  }

 private:
  bool value(Json& out) {
    if (pos_ >= in_.size()) return false;
    const char c = in_[pos_];
    if (c == '{') return object(out);
    if (c == '[') return array(out);
    if (c == '"') {
      out.kind = Json::Text;
      return string(out.text);
    }
    if (literal("null")) return out.kind = Json::Null, true;
    if (literal("true") || literal("false")) return out.kind = Json::Bool, true;
    const std::size_t start = pos_;
    while (pos_ < in_.size() && (std::isdigit(static_cast<unsigned char>(in_[pos_])) || in_[pos_] == '-')) ++pos_;
    out.kind = Json::Number;
    out.text = std::string(in_.substr(start, pos_ - start));
    return pos_ > start;
  }
  bool literal(std::string_view word) {
    if (in_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  bool object(Json& out) {
    out.kind = Json::Object;
    ++pos_;
    if (literal("}")) return true;
    do {
      std::string key;
      Json v;
      if (!string(key) || !literal(":") || !value(v)) return false;
      out.fields.emplace_back(std::move(key), std::move(v));
    } while (literal(","));
    return literal("}");
  }
  bool array(Json& out) {
    out.kind = Json::Array;
    ++pos_;
    if (literal("]")) return true;
    do {
      Json v;
      if (!value(v)) return false;
      out.items.push_back(std::move(v));
    } while (literal(","));
    return literal("]");
  }
  bool hex4(std::uint32_t& cp) {
    if (pos_ + 4 > in_.size()) return false;
    cp = static_cast<std::uint32_t>(std::stoul(std::string(in_.substr(pos_, 4)), nullptr, 16));
    pos_ += 4;
    return true;
  }
  bool string(std::string& out) {
    if (!literal("\"")) return false;
    while (pos_ < in_.size() && in_[pos_] != '"') {
      const char c = in_[pos_++];
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= in_.size()) return false;
      const char e = in_[pos_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && literal("\\u")) {
            std::uint32_t low = 0;
            if (!hex4(low)) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, static_cast<char32_t>(cp));
          break;
        }
        default: out += e;
      }
    }
    return literal("\"");
  }

  std::string_view in_;
  std::size_t pos_ = 0;
};

// The objects that are maps (as opposed to records with fixed fields), by
// the field that holds them: their keys must ascend strictly in byte order.
bool is_map_field(std::string_view name) {
  for (std::string_view m : {"channels", "conversations", "people", "whois", "members", "metadata", "modes",
                             "named_modes", "by_msgid", "reactions"}) {
    if (name == m) return true;
  }
  return false;
}

void expect_maps_ascend(const Json& v, const std::string& path, const std::string& where) {
  if (v.kind == Json::Array) {
    for (std::size_t i = 0; i < v.items.size(); ++i) expect_maps_ascend(v.items[i], path + "[]", where);
    return;
  }
  if (v.kind != Json::Object) return;
  const std::string_view last = std::string_view(path).substr(path.rfind('.') + 1);
  const bool map = is_map_field(last);
  for (std::size_t i = 0; i < v.fields.size(); ++i) {
    if (map && i > 0) {
      ASSERT_LT(v.fields[i - 1].first, v.fields[i].first) << where << " at " << path;
    }
    // A map's values are named by their key, not by a field name.
    expect_maps_ascend(v.fields[i].second, map ? path + ".*" : path + "." + v.fields[i].first, where);
  }
}

Json model_json(const Engine& engine) {
  std::string out;
  write_model_json(engine.model, out);
  Json parsed;
  EXPECT_TRUE(JsonParser(out).parse(parsed)) << out;
  return parsed;
}

// The stored names of the channels whose members hold the folded nick, in
// the order the JSON lists the channels.
std::vector<std::string> channels_holding(const Json& model, std::string_view key) {
  std::vector<std::string> names;
  for (const auto& [_, channel] : model.field("channels")->fields) {
    if (channel.field("members")->field(key)) names.push_back(channel.field("name")->text);
  }
  return names;
}

std::vector<std::string> all_channel_names(const Json& model) {
  std::vector<std::string> names;
  for (const auto& [_, channel] : model.field("channels")->fields) names.push_back(channel.field("name")->text);
  return names;
}

std::vector<std::string> members_changed(const std::vector<Event>& events) {
  std::vector<std::string> names;
  for (const Event& e : events) {
    if (const auto* m = std::get_if<Event::ModelChanged>(&e.value)) {
      if (const auto* c = std::get_if<ModelChange::ChannelMembersChanged>(&m->change.value)) names.push_back(c->channel);
    }
  }
  return names;
}

struct Stream {
  std::mt19937 rng;
  // Under the default casemapping, [ { and ^ ~ fold together; the upper
  // case spellings collide with the lower.
  const std::vector<std::string> nicks{"bob", "Bob", "BOB", "al[", "Al{", "al{", "x^", "X~", "zed", "Zed",
                                       "mo", "eve", "Eve", "ann", "\xc3\xa9mile"};
  const std::vector<std::string> channels{"#a", "#A", "#b[", "#B{", "#c", "#zz", "#Zz", "#m\xc3\xa9"};

  template <class T>
  const T& pick(const std::vector<T>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng)];
  }
  bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; }

  std::string names_list() {
    std::string out;
    const int n = std::uniform_int_distribution<int>(1, 6)(rng);
    for (int i = 0; i < n; ++i) {
      if (i) out += ' ';
      if (chance(30)) out += pick(std::vector<std::string>{"@", "+", "@+"});
      out += pick(nicks);
      if (chance(20)) out += "!u@h";
    }
    return out;
  }

  std::string line() {
    const std::string n = pick(nicks);
    const std::string c = pick(channels);
    switch (std::uniform_int_distribution<int>(0, 14)(rng)) {
      case 0: case 1: return ":" + n + "!u@h JOIN " + c;
      case 2: return ":ann!u@h JOIN " + c;
      case 3: return ":" + n + "!u@h PART " + c;
      case 4: return ":op!u@h KICK " + c + " " + n + " :out";
      case 5: return ":" + n + "!u@h QUIT :bye";
      case 6: return ":" + n + "!u@h NICK " + pick(nicks);
      case 7: case 8: return ":srv 353 ann = " + c + " :" + names_list();
      case 9: return ":srv 352 ann " + c + " u h srv " + n + (chance(50) ? " G@" : " H+") + " :0 Real";
      case 10: return ":" + n + "!u@h AWAY" + (chance(50) ? " :gone" : "");
      case 11: return ":" + n + "!u@h ACCOUNT " + (chance(50) ? "acct" : "*");
      case 12: return chance(50) ? ":srv 311 ann " + n + " u h * :real" : ":srv 318 ann " + n + " :End";
      case 13: return ":srv RENAME " + c + " " + pick(channels) + " :moved";
      default: return chance(50) ? ":" + n + "!u@h PRIVMSG " + c + " :hi" : ":" + n + "!u@h PRIVMSG ann :hi";
    }
  }
};

class MapOrder : public EngineTest {};

TEST_F(MapOrder, RandomLinesNeverLeakAStorageOrder) {
  // The stream must reach the cases that could show an order: departures
  // over several channels and big member maps.
  int multi_channel_reports = 0;
  std::size_t most_members = 0;
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    reset(config_for("ann"));
    register_now();
    Stream stream{std::mt19937(seed)};
    const Casemapping cm = engine.isupport.casemapping;
    Json before = model_json(engine);
    for (int step = 0; step < 600; ++step) {
      const bool reconnect = stream.chance(2);
      const std::string line = reconnect ? "(reconnect)" : stream.line();
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step) + ": " + line;
      if (reconnect) {
        handle_disconnected(engine);
        drain();
        connect();
        server(":srv 001 ann :Welcome");
        std::vector<std::string> joins;
        for (const std::string& sent_line : sent()) {
          if (sent_line.starts_with("JOIN ")) joins.push_back(sent_line.substr(5));
        }
        events();
        ASSERT_EQ(joins, all_channel_names(before)) << where;
      } else {
        server(line);
        sent();
        const std::vector<Event> got = events();
        const bool presence = line.find(" QUIT") != std::string::npos || line.find(" AWAY") != std::string::npos ||
                              line.find(" ACCOUNT ") != std::string::npos;
        if (presence) {
          const std::string nick = line.substr(1, line.find('!') - 1);
          const std::vector<std::string> want = channels_holding(before, irc_casefold(cm, nick));
          ASSERT_EQ(members_changed(got), want) << where;
          if (want.size() > 1) ++multi_channel_reports;
        }
      }
      Json after = model_json(engine);
      expect_maps_ascend(after, "", where);
      for (const auto& [_, channel] : after.field("channels")->fields) {
        most_members = std::max(most_members, channel.field("members")->fields.size());
      }
      if (::testing::Test::HasFatalFailure()) return;
      before = std::move(after);
    }
  }
  EXPECT_GT(multi_channel_reports, 100);
  EXPECT_GE(most_members, 8u);
}

}  // namespace
}  // namespace plovik::test
