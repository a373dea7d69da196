#pragma once

// Large results that cross to the page apart from the call's reply. The reply then carries a small
// record with an address; the page reads the text from there once, off its main thread, so neither
// main thread handles the text. An address is unguessable (128 random bits) and is served only to
// the window's own page.

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/navigation.hpp"

namespace corvane::desktop::services {

class Handoff {
 public:
  // Bytes of a piece at most: the page's main thread dispatches at most this much of a load in one
  // task (128 WebKit messages), and each piece costs a request.
  static constexpr std::size_t kPieceBytes = 1 << 20;

  explicit Handoff(std::size_t piece_bytes = kPieceBytes)
      : piece_bytes_(piece_bytes < 4 ? 4 : piece_bytes) {}

  // Where the texts are served: kOrigin + kPathPrefix + token.
  static constexpr std::string_view kPathPrefix = shell::kHandoffPath;
  // Results shorter than this still travel in the reply: they cost the main threads little.
  static constexpr std::size_t kMinBytes = 128 * 1024;
  // Texts kept at once: a page that never reads its texts cannot hold memory without end.
  static constexpr std::size_t kMaxKept = 8;
  static constexpr std::string_view kJson = "application/json; charset=utf-8";
  static constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

  // Takes the text and returns the address that serves it once, as type; nullopt, with the text
  // left in place, when no random address can be made.
  std::optional<std::string> put(std::string& text, std::string_view type = kJson);
  // The text kept under an address path ("/_handoff/…"), given out once; nullopt for any other, and
  // for one whose pieces are being read.
  std::optional<shell::HandedOff> take(std::string_view path);
  // The piece at <address path>/<offset>: up to piece_bytes from offset, cut before a UTF-8
  // sequence rather than inside one, so that each piece is text on its own. Pieces are given out
  // once and in order: nullopt for an offset other than where the last piece ended (0 at first).
  // The text is dropped with its last piece.
  std::optional<shell::HandedOffPiece> take_piece(std::string_view path);
  // The page went away: what it did not read is dropped.
  void clear();

 private:
  struct Kept {
    std::shared_ptr<std::string> text;
    std::string_view type;
    std::size_t read = 0;  // bytes given out in pieces
  };
  const std::size_t piece_bytes_;
  std::mutex mutex_;
  std::map<std::string, Kept, std::less<>> kept_;
  std::deque<std::string> order_;  // tokens, oldest first
};

// The reply that refers to a kept text: {"handoff":{"url":"app://localhost/_handoff/…","bytes":N}}.
std::string handoff_reply(std::string_view url, std::size_t bytes);

}  // namespace corvane::desktop::services
