/*
 * Keeps large texts under random tokens until the page reads them, whole through take or in order
 * through take_piece. A text put for an open call stays uncounted until publish marks it as given
 * out; from then on its bytes count against the bound until it is dropped. Producers wait on
 * freed_ for room, and reads, clear and the dropping of abandoned texts wake them. One mutex
 * guards the map, the byte count and the page counter, so given_out_bytes_ must change together
 * with the entries it sums.
 */
#include "services/handoff.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <iterator>

#include "corvane/schema/json.hpp"
#include "shell/navigation.hpp"

namespace corvane::desktop::services {

namespace {

std::optional<std::string> random_token() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked for, so the loop goes on until all 16 are there;
  // they become 32 hex digits.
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

// Where a piece of at most max bytes from begin ends: before the sequence that would be cut, if
// one would be. Text that is not UTF-8 there is cut at max.
std::size_t piece_end(std::string_view text, std::size_t begin, std::size_t max) {
  // Needs begin <= text.size(), or the subtraction would wrap; take_piece passes the end of the
  // last piece, which meets this.
  if (text.size() - begin <= max) return text.size();
  std::size_t end = begin + max;
  auto continues = [&](std::size_t i) {
    return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  // Steps back over continuation bytes. With begin 0 and max 4, "abcé" followed by more text would
  // be cut inside the é (bytes 3 and 4), so the piece ends at 3. Stopping above begin keeps a
  // piece from being empty, which would stall the reader.
  for (std::size_t back = 0; back < 4 && end - back > begin; ++back) {
    if (!continues(end - back)) return end - back;
  }
  return end;
}

}  // namespace

Handoff::Call Handoff::open_call() {
  std::lock_guard lock(mutex_);
  // Numbers start at 1, so no call is mistaken for kGivenOut, which is 0.
  return next_call_++;
}

bool Handoff::wait_for_room(std::unique_lock<std::mutex>& lock, std::size_t bytes) {
  const std::uint64_t page = page_;
  // A text larger than the bound still goes once nothing else waits to be read.
  auto room = [&] {
    return page_ != page || given_out_bytes_ == 0 || given_out_bytes_ + bytes <= max_bytes_;
  };
  while (!room()) {
    // The wait releases the lock, so that reads can free room. Only a full abandoned_after_
    // without room leads to dropping, and the loop then checks again.
    if (!freed_.wait_for(lock, abandoned_after_, room)) drop_abandoned();
  }
  return page_ == page;
}

bool Handoff::drop_abandoned() {
  const auto before = std::chrono::steady_clock::now() - abandoned_after_;
  bool dropped = false;
  for (auto it = kept_.begin(); it != kept_.end();) {
    // Taken first, because drop erases the entry that it points to.
    auto next = std::next(it);
    if (it->second.call == kGivenOut && it->second.touched <= before) {
      drop(it);
      dropped = true;
    }
    it = next;
  }
  return dropped;
}

void Handoff::drop(Map::iterator it) {
  // Only texts given out were counted, so only they return bytes. The full size goes back at once,
  // even when some pieces had been read.
  if (it->second.call == kGivenOut) {
    given_out_bytes_ -= it->second.bytes;
    freed_.notify_all();
  }
  kept_.erase(it);
}

std::optional<std::string> Handoff::put(std::string& text, std::string_view type, Call call) {
  // Made before the text is moved or the lock taken, so a failure leaves the caller's text whole.
  auto made = random_token();
  if (!made) return std::nullopt;
  std::string token = std::move(*made);
  const std::size_t bytes = text.size();
  std::unique_lock lock(mutex_);
  if (call == kGivenOut) {
    if (!wait_for_room(lock, bytes)) return std::nullopt;
    given_out_bytes_ += bytes;
  }
  // Only a view of type is kept: it must outlive the entry, as the constants kJson and kPlainText
  // do.
  kept_.emplace(token, Kept{std::make_shared<std::string>(std::move(text)), type, 0, bytes, call,
                            std::chrono::steady_clock::now()});
  return std::string(shell::kAppOrigin) + std::string(kPathPrefix) + token;
}

void Handoff::publish(Call call) {
  if (call == kGivenOut) return;
  std::unique_lock lock(mutex_);
  auto of_call = [&](auto&& each) {
    for (auto& [token, kept] : kept_)
      if (kept.call == call) each(kept);
  };
  std::size_t bytes = 0;
  of_call([&](const Kept& kept) { bytes += kept.bytes; });
  // Zero bytes means that the call kept nothing or that clear has dropped it. After a failed wait
  // there is nothing left to mark either.
  if (bytes == 0 || !wait_for_room(lock, bytes)) return;
  const auto now = std::chrono::steady_clock::now();
  of_call([&](Kept& kept) {
    kept.call = kGivenOut;
    kept.touched = now;
  });
  given_out_bytes_ += bytes;
}

std::optional<shell::HandedOff> Handoff::take(std::string_view path) {
  if (!path.starts_with(kPathPrefix)) return std::nullopt;
  std::string_view token = path.substr(kPathPrefix.size());
  std::lock_guard lock(mutex_);
  auto it = kept_.find(token);
  // Once a piece has gone out, the whole text is refused, since part of it has already been
  // delivered.
  if (it == kept_.end() || it->second.read > 0) return std::nullopt;
  shell::HandedOff text{std::move(*it->second.text), it->second.type};
  drop(it);
  return text;
}

std::optional<shell::HandedOffPiece> Handoff::take_piece(std::string_view path) {
  if (!path.starts_with(kPathPrefix)) return std::nullopt;
  std::string_view rest = path.substr(kPathPrefix.size());
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view token = rest.substr(0, slash);
  std::string_view digits = rest.substr(slash + 1);
  std::size_t offset = 0;
  auto [at, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), offset);
  // One address per piece: plain decimal digits, no leading zero.
  if (digits.empty() || ec != std::errc() || at != digits.data() + digits.size() ||
      (digits.size() > 1 && digits[0] == '0'))
    return std::nullopt;
  std::lock_guard lock(mutex_);
  auto it = kept_.find(token);
  if (it == kept_.end() || it->second.read != offset) return std::nullopt;
  Kept& kept = it->second;
  // The piece shares the text through its pointer, so the bytes survive the drop below. A 2.5 MiB
  // ASCII text in 1 MiB pieces is read at offsets 0, 1048576 and 2097152.
  shell::HandedOffPiece piece{kept.text, offset, piece_end(*kept.text, offset, piece_bytes_),
                              kept.type, false};
  kept.read = piece.end;
  kept.touched = std::chrono::steady_clock::now();
  // An empty text is last at offset 0, so its first read drops it.
  piece.last = piece.end == kept.text->size();
  if (piece.last) drop(it);
  return piece;
}

void Handoff::clear() {
  std::lock_guard lock(mutex_);
  // Texts of calls still open go too. next_call_ is not reset, so a late publish from the old page
  // cannot match a text of the new one.
  kept_.clear();
  given_out_bytes_ = 0;
  ++page_;
  freed_.notify_all();
}

std::string handoff_reply(std::string_view url, std::size_t bytes) {
  std::string out = "{\"handoff\":{\"url\":";
  schema::append_json_string(out, url);
  out += ",\"bytes\":" + std::to_string(bytes) + "}}";
  return out;
}

}  // namespace corvane::desktop::services
