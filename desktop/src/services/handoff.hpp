#pragma once

// Large results that cross to the page apart from the call's reply. The reply then carries a small
// record with an address; the page reads the text from there once, off its main thread, so neither
// main thread handles the text. An address is unguessable (128 random bits) and is served only to
// the window's own page.

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/navigation.hpp"

namespace corvane::desktop::services {

class Handoff {
 public:
  // Where the texts are served: kOrigin + kPathPrefix + token.
  static constexpr std::string_view kPathPrefix = shell::kHandoffPath;
  // Results shorter than this still travel in the reply: they cost the main threads little.
  static constexpr std::size_t kMinBytes = 128 * 1024;
  // Texts kept at once: a page that never reads its texts cannot hold memory without end.
  static constexpr std::size_t kMaxKept = 8;

  // Takes the text and returns the address that serves it once; nullopt, with the text left in
  // place, when no random address can be made.
  std::optional<std::string> put(std::string& text);
  // The text kept under an address path ("/_handoff/…"), given out once; nullopt for any other.
  std::optional<std::string> take(std::string_view path);
  // The page went away: what it did not read is dropped.
  void clear();

 private:
  std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> kept_;
  std::deque<std::string> order_;  // tokens, oldest first
};

// The reply that refers to a kept text: {"handoff":{"url":"app://localhost/_handoff/…","bytes":N}}.
std::string handoff_reply(std::string_view url, std::size_t bytes);

}  // namespace corvane::desktop::services
