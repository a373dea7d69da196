#pragma once

// Large results that cross to the page apart from the call's reply. The reply then carries a small
// record with an address; the page reads the text from there once, off its main thread, so neither
// main thread handles the text. An address is unguessable (128 random bits) and is served only to
// the window's own page.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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

  // Bytes of texts given out and not yet read, at most: a page that never reads its texts cannot
  // hold memory without end. A text is never dropped before it is read; its producer waits instead.
  static constexpr std::size_t kMaxBytes = std::size_t{256} << 20;

  // A text whose reply went out and that no read has touched for this long while a producer waits
  // for room was given up by the page (a superseded refresh, a body read abandoned part way): it
  // is dropped then, so that such leftovers cannot hold every later producer until a reload.
  static constexpr std::chrono::milliseconds kAbandonedAfter{60'000};

  explicit Handoff(std::size_t piece_bytes = kPieceBytes, std::size_t max_bytes = kMaxBytes,
                   std::chrono::milliseconds abandoned_after = kAbandonedAfter)
      : piece_bytes_(piece_bytes < 4 ? 4 : piece_bytes),
        max_bytes_(max_bytes),
        abandoned_after_(abandoned_after) {}

  // Where the texts are served: kOrigin + kPathPrefix + token.
  static constexpr std::string_view kPathPrefix = shell::kHandoffPath;
  // Results shorter than this still travel in the reply: they cost the main threads little.
  static constexpr std::size_t kMinBytes = 128 * 1024;
  static constexpr std::string_view kJson = "application/json; charset=utf-8";
  static constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

  // The texts of one call's result: no one can read them before its reply goes out, so they count
  // against the bound only from publish on (waiting for their own reads could never end).
  using Call = std::uint64_t;
  static constexpr Call kGivenOut = 0;
  Call open_call();

  // Takes the text and returns the address that serves it once, as type; nullopt, with the text
  // left in place, when no random address can be made, or when the page went away while it
  // waited. A text given out at once (kGivenOut) waits here until the texts not yet read leave
  // room for it; one of a call waits in publish.
  std::optional<std::string> put(std::string& text, std::string_view type = kJson,
                                 Call call = kGivenOut);
  // The call's reply goes out: returns once its texts fit under the bound along with those given
  // out before (at once when nothing else is waiting to be read, or when the page went away).
  // Never call it on the window's main thread with texts kept: the reads that free room come
  // through there.
  void publish(Call call);
  // The text kept under an address path ("/_handoff/…"), given out once; nullopt for any other, and
  // for one whose pieces are being read.
  std::optional<shell::HandedOff> take(std::string_view path);
  // The piece at <address path>/<offset>: up to piece_bytes from offset, cut before a UTF-8
  // sequence rather than inside one, so that each piece is text on its own. Pieces are given out
  // once and in order: nullopt for an offset other than where the last piece ended (0 at first).
  // The text is dropped with its last piece.
  std::optional<shell::HandedOffPiece> take_piece(std::string_view path);
  // The page went away: what it did not read is dropped, and no producer waits for it any more.
  void clear();

 private:
  struct Kept {
    std::shared_ptr<std::string> text;
    std::string_view type;
    std::size_t read = 0;  // bytes given out in pieces
    std::size_t bytes = 0;
    Call call = kGivenOut;                            // the call whose reply has yet to go out
    std::chrono::steady_clock::time_point touched{};  // given out, or a piece read
  };
  using Map = std::map<std::string, Kept, std::less<>>;
  // Waits until bytes more fit under the bound; false when the page went away meanwhile.
  bool wait_for_room(std::unique_lock<std::mutex>& lock, std::size_t bytes);
  void drop(Map::iterator it);
  // Drops the texts given out that no read touched for abandoned_after_; true when any went.
  bool drop_abandoned();

  const std::size_t piece_bytes_;
  const std::size_t max_bytes_;
  const std::chrono::milliseconds abandoned_after_;
  std::mutex mutex_;
  std::condition_variable freed_;
  Map kept_;
  std::size_t given_out_bytes_ = 0;  // of the texts whose replies went out
  Call next_call_ = 1;
  std::uint64_t page_ = 0;  // counts the pages that went away
};

// The reply that refers to a kept text: {"handoff":{"url":"app://localhost/_handoff/…","bytes":N}}.
std::string handoff_reply(std::string_view url, std::size_t bytes);

}  // namespace corvane::desktop::services
