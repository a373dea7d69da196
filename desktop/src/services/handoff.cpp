#include "services/handoff.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "corvane/schema/json.hpp"
#include "shell/navigation.hpp"

namespace corvane::desktop::services {

namespace {

std::optional<std::string> random_token() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without randomness an address could be guessed: better no address at all.
      return std::nullopt;
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 15]);
  }
  return token;
}

}  // namespace

std::optional<std::string> Handoff::put(std::string& text) {
  auto made = random_token();
  if (!made) return std::nullopt;
  std::string token = std::move(*made);
  std::lock_guard lock(mutex_);
  while (order_.size() >= kMaxKept) {
    kept_.erase(order_.front());
    order_.pop_front();
  }
  kept_.emplace(token, std::move(text));
  order_.push_back(token);
  return std::string(shell::kAppOrigin) + std::string(kPathPrefix) + token;
}

std::optional<std::string> Handoff::take(std::string_view path) {
  if (!path.starts_with(kPathPrefix)) return std::nullopt;
  std::string_view token = path.substr(kPathPrefix.size());
  std::lock_guard lock(mutex_);
  auto it = kept_.find(token);
  if (it == kept_.end()) return std::nullopt;
  std::string text = std::move(it->second);
  kept_.erase(it);
  order_.erase(std::find(order_.begin(), order_.end(), token));
  return text;
}

void Handoff::clear() {
  std::lock_guard lock(mutex_);
  kept_.clear();
  order_.clear();
}

std::string handoff_reply(std::string_view url, std::size_t bytes) {
  std::string out = "{\"handoff\":{\"url\":";
  schema::append_json_string(out, url);
  out += ",\"bytes\":" + std::to_string(bytes) + "}}";
  return out;
}

}  // namespace corvane::desktop::services
