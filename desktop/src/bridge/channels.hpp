#pragma once

// The one way large and streamed results cross to the page: a call's reply carries a channel
// reference {"channel":{"url","bytes"}} instead of the text, and the page reads the text from the
// channel's address in order, part by part, off its main thread. The core writes a channel whole
// (put) or part by part as the parts come (open, write, close). An address is unguessable (128
// random bits) and is served only to the window's own page, each part once.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/desktop/origin.hpp"

namespace corvane::desktop::bridge {

class Channels {
 public:
  // Bytes of a part at most: the page's main thread dispatches at most this much of a load in one
  // task (128 WebKit messages), and each part costs a request.
  static constexpr std::size_t kPieceBytes = 1 << 20;

  // Bytes written and not yet read, at most: a page that never reads cannot hold memory without
  // end. Nothing is dropped before it is read; a producer waits instead.
  static constexpr std::size_t kMaxBytes = std::size_t{256} << 20;

  // A channel whose reference went out and that no read has touched for this long while a
  // producer waits for room was given up by the page (a superseded refresh, a read abandoned part
  // way): it is dropped then, so that such leftovers cannot hold every later producer until a
  // reload.
  static constexpr std::chrono::milliseconds kAbandonedAfter{60'000};

  explicit Channels(std::size_t piece_bytes = kPieceBytes, std::size_t max_bytes = kMaxBytes,
                    std::chrono::milliseconds abandoned_after = kAbandonedAfter)
      : piece_bytes_(piece_bytes < 4 ? 4 : piece_bytes),
        max_bytes_(max_bytes),
        abandoned_after_(abandoned_after) {}

  // Where channels are served: kAppOrigin + kPathPrefix + token, a part at <address>/<offset>.
  static constexpr std::string_view kPathPrefix = kChannelPath;
  // Results shorter than this still travel in the reply: they cost the main threads little.
  static constexpr std::size_t kMinBytes = 128 * 1024;
  static constexpr std::string_view kJson = "application/json; charset=utf-8";
  static constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

  // The channels of one call's result: no one can read them before its reply goes out, so they
  // count against the bound only from publish on (waiting for their own reads could never end).
  using Call = std::uint64_t;
  static constexpr Call kGivenOut = 0;
  Call open_call();

  // A channel holding text whole: takes the text and returns the channel's address; nullopt, with
  // the text left in place, when no random address can be made, or when the page went away while
  // it waited. A channel given out at once (kGivenOut) waits here until the bytes not yet read
  // leave room for it; one of a call waits in publish.
  std::optional<std::string> put(std::string& text, std::string_view type = kJson,
                                 Call call = kGivenOut);
  // A channel written part by part, given out at once: returns its address, or nullopt.
  std::optional<std::string> open(std::string_view type);
  // Appends a part, waiting while the bytes not yet read leave no room for it (at once when
  // nothing else waits to be read). False when no one will read it any more: the page went away,
  // gave the channel up, or it was closed; the producer stops then.
  bool write(std::string_view url, std::string_view part);
  // No more parts: the reader gets the rest and then the end. Closing twice does nothing.
  void close(std::string_view url);
  // The call's reply goes out: returns once its channels fit under the bound along with those
  // given out before (at once when nothing else is waiting to be read, or when the page went
  // away). Never call it on the window's main thread with channels kept: the reads that free room
  // come through there.
  void publish(Call call);
  // The text of a whole channel at an address path ("/_channel/…"), given out once; nullopt for
  // any other, for one being read, and for one still being written.
  std::optional<ChannelText> take(std::string_view path);

  using Deliver = std::function<void(std::optional<ChannelPiece>)>;
  // The part at <address path>/<offset>: what was written from offset on, up to piece_bytes, cut
  // before a UTF-8 sequence rather than inside one, so that each part is text on its own. Parts
  // are given out once and in order: nullopt for an offset other than where the last part ended
  // (0 at first). A channel is dropped with its last part. deliver is called once, at once when
  // the part (or the end) is there, else from the producer's thread when it comes; with nullopt
  // for an address not served, or when the page goes away first.
  void read(std::string_view path, Deliver deliver);
  // The same without waiting: nullopt also when nothing new was written yet.
  std::optional<ChannelPiece> take_piece(std::string_view path);
  // The page went away: what it did not read is dropped, no producer waits for it any more, and
  // a waiting read ends.
  void clear();

 private:
  struct Kept {
    std::shared_ptr<std::string> text;  // whole, or the bytes of a stream from base on
    std::string_view type;
    std::size_t base = 0;     // offset of text[0] in what was written
    std::size_t read = 0;     // bytes given out in parts
    std::size_t counted = 0;  // bytes that count against the bound
    bool open = false;        // still being written
    bool streamed = false;    // written part by part (a part is then a copy)
    Call call = kGivenOut;    // the call whose reply has yet to go out
    std::chrono::steady_clock::time_point touched{};  // given out, written, or a part read
    Deliver waiting;                                  // a read that came before its bytes
  };
  using Map = std::map<std::string, Kept, std::less<>>;
  struct Ready {
    Deliver deliver;
    std::optional<ChannelPiece> piece;
    void operator()() {
      if (deliver) deliver(std::move(piece));
    }
  };
  // Waits until bytes more fit under the bound; false when the page went away meanwhile.
  bool wait_for_room(std::unique_lock<std::mutex>& lock, std::size_t bytes);
  void drop(Map::iterator it);
  // Drops the channels given out that no read touched for abandoned_after_; true when any went.
  bool drop_abandoned();
  Map::iterator find_url(std::string_view url);
  // The part from kept.read when one can be given out now (something new, or the end).
  std::optional<ChannelPiece> next_piece(Map::iterator it);
  // Hands a waiting read its part, when one is there now.
  Ready wake(Map::iterator it);

  const std::size_t piece_bytes_;
  const std::size_t max_bytes_;
  const std::chrono::milliseconds abandoned_after_;
  std::mutex mutex_;
  std::condition_variable freed_;
  Map kept_;
  std::size_t given_out_bytes_ = 0;  // of the channels whose references went out
  Call next_call_ = 1;
  std::uint64_t page_ = 0;  // counts the pages that went away
};

// The reference to a channel: {"channel":{"url":"app://localhost/_channel/…","bytes":N}}, bytes
// null for one whose length is not known yet.
std::string channel_reference(std::string_view url, std::optional<std::size_t> bytes);

}  // namespace corvane::desktop::bridge
