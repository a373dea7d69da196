/*
 * Holds texts in memory under random addresses until the page has read them, in order and piece by
 * piece. A text arrives whole through put, or grows through open, write and close; texts put under
 * a call number stay uncounted until publish hands them out. One mutex guards the map and the
 * count of unread bytes given out, and writers wait on freed_ while that count is too high.
 * Readers' callbacks run only after the mutex is released, because they may call back into this
 * class.
 */
#include "bridge/channels.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <iterator>
#include <utility>
#include <vector>

#include "corvane/schema/json.hpp"

namespace corvane::desktop::bridge {

namespace {

std::optional<std::string> random_token() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  // getrandom may be interrupted by a signal or return fewer bytes than asked, so the loop goes on
  // until all 16 are filled. They become 32 hex digits.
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

// UTF-8 continuation bytes have the form 10xxxxxx.
bool continues(unsigned char c) { return (c & 0xC0) == 0x80; }

// Where a part of at most max bytes from begin ends: before the sequence that would be cut, if
// one would be. Text that is not UTF-8 there is cut at max.
std::size_t piece_end(std::string_view text, std::size_t begin, std::size_t max) {
  if (text.size() - begin <= max) return text.size();
  std::size_t end = begin + max;
  // For "aé" (61 C3 A9) with max 2, the cut would fall on A9; one step back finds the lead byte
  // C3, so the part is just "a". Stopping above begin keeps a part from being empty, which would
  // stall the reader.
  for (std::size_t back = 0; back < 4 && end - back > begin; ++back) {
    if (!continues(static_cast<unsigned char>(text[end - back]))) return end - back;
  }
  return end;
}

// The end of the whole characters of a text still being written: a sequence whose last bytes
// have not come yet waits for them.
std::size_t complete_end(std::string_view text) {
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    auto c = static_cast<unsigned char>(text[text.size() - back]);
    if (continues(c)) continue;
    // The lead byte tells the length of its sequence. With E2 82 at the end, E2 is found at back 2
    // and needs 3 bytes, so both bytes are held back.
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > back ? text.size() - back : text.size();
  }
  return text.size();
}

// "<token>/<offset>" of a part's address path; offset in plain decimal digits, no leading zero,
// so that each part has one address.
std::optional<std::pair<std::string_view, std::size_t>> piece_address(std::string_view path) {
  if (!path.starts_with(Channels::kPathPrefix)) return std::nullopt;
  std::string_view rest = path.substr(Channels::kPathPrefix.size());
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view digits = rest.substr(slash + 1);
  std::size_t offset = 0;
  auto [at, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), offset);
  // Refuses an empty offset, one that overflows, trailing characters as in "12a", and leading
  // zeros as in "01"; "0" alone is valid.
  if (digits.empty() || ec != std::errc() || at != digits.data() + digits.size() ||
      (digits.size() > 1 && digits[0] == '0'))
    return std::nullopt;
  return std::pair{rest.substr(0, slash), offset};
}

}  // namespace

Channels::Call Channels::open_call() {
  std::lock_guard lock(mutex_);
  return next_call_++;
}

// Needs the lock held, but releases it while waiting, so callers must look up their iterators
// again afterwards. With a bound of 100 and 80 bytes given out, 30 more must wait until 10 have
// been read. False means clear ran meanwhile and the text belongs to a page that is gone.
bool Channels::wait_for_room(std::unique_lock<std::mutex>& lock, std::size_t bytes) {
  const std::uint64_t page = page_;
  // A text larger than the bound still goes once nothing else waits to be read.
  auto room = [&] {
    return page_ != page || given_out_bytes_ == 0 || given_out_bytes_ + bytes <= max_bytes_;
  };
  while (!room()) {
    // When nothing was freed in time, texts that nobody reads any more are dropped, so they cannot
    // block writers for good.
    if (!freed_.wait_for(lock, abandoned_after_, room)) drop_abandoned();
  }
  return page_ == page;
}

bool Channels::drop_abandoned() {
  const auto before = std::chrono::steady_clock::now() - abandoned_after_;
  bool dropped = false;
  for (auto it = kept_.begin(); it != kept_.end();) {
    auto next = std::next(it);
    const Kept& k = it->second;
    // Unpublished texts are spared, as they take no counted room yet, and so is a stream whose
    // reader is waiting for more.
    if (k.call == kGivenOut && !k.waiting && k.touched <= before) {
      drop(it);
      dropped = true;
    }
    it = next;
  }
  return dropped;
}

// Single removals must go through here, so that the count shrinks with the map and waiting writers
// wake.
void Channels::drop(Map::iterator it) {
  if (it->second.call == kGivenOut) {
    given_out_bytes_ -= it->second.counted;
    freed_.notify_all();
  }
  kept_.erase(it);
}

Channels::Map::iterator Channels::find_url(std::string_view url) {
  if (!url.starts_with(kAppOrigin)) return kept_.end();
  std::string_view path = url.substr(kAppOrigin.size());
  if (!path.starts_with(kPathPrefix)) return kept_.end();
  return kept_.find(path.substr(kPathPrefix.size()));
}

// Both refusals come before the text is moved, so on nullopt the caller still has it and can send
// it another way.
std::optional<std::string> Channels::put(std::string& text, std::string_view type, Call call) {
  auto made = random_token();
  if (!made) return std::nullopt;
  std::string token = std::move(*made);
  const std::size_t bytes = text.size();
  std::unique_lock lock(mutex_);
  // A text of an open call does not wait here: the page learns its address only with the reply, so
  // it could not yet read anything to make room.
  if (call == kGivenOut) {
    if (!wait_for_room(lock, bytes)) return std::nullopt;
    given_out_bytes_ += bytes;
  }
  Kept kept;
  kept.text = std::make_shared<std::string>(std::move(text));
  kept.type = type;
  kept.counted = bytes;
  kept.call = call;
  kept.touched = std::chrono::steady_clock::now();
  kept_.emplace(token, std::move(kept));
  return std::string(kAppOrigin) + std::string(kPathPrefix) + token;
}

std::optional<std::string> Channels::open(std::string_view type) {
  auto made = random_token();
  if (!made) return std::nullopt;
  std::lock_guard lock(mutex_);
  Kept kept;
  kept.text = std::make_shared<std::string>();
  kept.type = type;
  kept.open = true;
  kept.streamed = true;
  kept.touched = std::chrono::steady_clock::now();
  auto [it, added] = kept_.emplace(std::move(*made), std::move(kept));
  return std::string(kAppOrigin) + std::string(kPathPrefix) + it->first;
}

bool Channels::write(std::string_view url, std::string_view part) {
  Ready ready;
  {
    std::unique_lock lock(mutex_);
    auto it = find_url(url);
    // A stream that was closed, cleared or dropped as abandoned refuses further parts, which tells
    // the producer to stop.
    if (it == kept_.end() || !it->second.open) return false;
    if (!wait_for_room(lock, part.size())) return false;
    // Given up, or closed, while this waited.
    it = find_url(url);
    if (it == kept_.end() || !it->second.open) return false;
    Kept& k = it->second;
    k.text->append(part);
    k.counted += part.size();
    given_out_bytes_ += part.size();
    k.touched = std::chrono::steady_clock::now();
    ready = wake(it);
  }
  ready();
  return true;
}

void Channels::close(std::string_view url) {
  Ready ready;
  {
    std::lock_guard lock(mutex_);
    auto it = find_url(url);
    if (it == kept_.end() || !it->second.open) return;
    // Closing first lets a waiting reader get what is left, including a character that was never
    // completed. If nothing is left, it gets an empty last piece that ends its reading.
    it->second.open = false;
    ready = wake(it);
  }
  ready();
}

void Channels::publish(Call call) {
  if (call == kGivenOut) return;
  std::unique_lock lock(mutex_);
  auto of_call = [&](auto&& each) {
    for (auto& [token, kept] : kept_)
      if (kept.call == call) each(kept);
  };
  std::size_t bytes = 0;
  of_call([&](const Kept& kept) { bytes += kept.counted; });
  // The call's texts are admitted together: two of 3 and 5 MB wait for room for 8.
  if (bytes == 0 || !wait_for_room(lock, bytes)) return;
  const auto now = std::chrono::steady_clock::now();
  of_call([&](Kept& kept) {
    kept.call = kGivenOut;
    // The time spent in the call or waiting here does not count towards being abandoned.
    kept.touched = now;
  });
  given_out_bytes_ += bytes;
}

std::optional<ChannelText> Channels::take(std::string_view path) {
  if (!path.starts_with(kPathPrefix)) return std::nullopt;
  std::string_view token = path.substr(kPathPrefix.size());
  std::lock_guard lock(mutex_);
  auto it = kept_.find(token);
  if (it == kept_.end()) return std::nullopt;
  const Kept& k = it->second;
  // Only an untouched, finished text can be taken whole. As no piece of it has gone out, nothing
  // else shares the string that is moved away below.
  if (k.read > 0 || k.open || k.waiting) return std::nullopt;
  ChannelText text{std::move(*k.text), k.type};
  drop(it);
  return text;
}

// Offsets in addresses count from the start of the text, while the buffer starts at base. With
// base 100 and read 130, reading resumes at index 30; if the part ends at index 50, it covers 130
// to 150. Nullopt means an open stream has no whole character ready yet.
std::optional<ChannelPiece> Channels::next_piece(Map::iterator it) {
  Kept& k = it->second;
  std::string_view held(*k.text);
  const std::size_t from = k.read - k.base;
  std::size_t available = k.open ? complete_end(held) : held.size();
  // piece_end subtracts from from this length, which would wrap around if it were smaller.
  if (available < from) available = from;
  if (available == from && k.open) return std::nullopt;
  const std::size_t end = piece_end(held.substr(0, available), from, piece_bytes_);
  ChannelPiece piece{k.text, k.read, k.base + end, k.type, false, k.base};
  // Must be settled before the erase below, which shifts the bytes that held looks at.
  piece.last = !k.open && end == held.size();
  if (k.streamed) {
    // The stream's buffer grows and moves: a part goes out as a copy of its own.
    piece.text = std::make_shared<const std::string>(held.substr(from, end - from));
    piece.text_base = k.read;
    const std::size_t freed = end - from;
    // A stream frees its room part by part, whereas a whole text stays counted in full until its
    // last piece drops it.
    k.counted -= freed;
    if (k.call == kGivenOut) {
      given_out_bytes_ -= freed;
      freed_.notify_all();
    }
    // The bytes read go once they are half of what is held, so a long stream moves each byte
    // a bounded number of times.
    if (end * 2 >= held.size()) {
      k.text->erase(0, end);
      k.base += end;
    }
  }
  k.read = piece.end;
  k.touched = std::chrono::steady_clock::now();
  if (piece.last) drop(it);
  return piece;
}

Channels::Ready Channels::wake(Map::iterator it) {
  if (!it->second.waiting) return {};
  // Taken out of the entry first, because next_piece erases the entry along with the last piece.
  // If no piece is ready the entry still exists, and the reader is put back.
  Deliver deliver = std::move(it->second.waiting);
  it->second.waiting = nullptr;
  auto piece = next_piece(it);
  if (!piece) {
    it->second.waiting = std::move(deliver);
    return {};
  }
  return Ready{std::move(deliver), std::move(piece)};
}

void Channels::read(std::string_view path, Deliver deliver) {
  std::optional<ChannelPiece> piece;
  {
    std::lock_guard lock(mutex_);
    auto address = piece_address(path);
    auto it = address ? kept_.find(address->first) : kept_.end();
    // The offset must be exactly where reading stands, so each piece goes out once: a repeated or
    // skipped offset gets nullopt, as does a second reader while one is waiting.
    if (it != kept_.end() && it->second.read == address->second && !it->second.waiting) {
      piece = next_piece(it);
      if (!piece) {
        // The reader is parked, and is answered later by a write, by close or by clear.
        it->second.waiting = std::move(deliver);
        it->second.touched = std::chrono::steady_clock::now();
        return;
      }
    }
  }
  deliver(std::move(piece));
}

// Like read, but it does not wait: an open stream with nothing ready gives nullopt, just as an
// unknown address does.
std::optional<ChannelPiece> Channels::take_piece(std::string_view path) {
  auto address = piece_address(path);
  if (!address) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto it = kept_.find(address->first);
  if (it == kept_.end() || it->second.read != address->second || it->second.waiting)
    return std::nullopt;
  return next_piece(it);
}

void Channels::clear() {
  std::vector<Deliver> waiting;
  {
    std::lock_guard lock(mutex_);
    for (auto& [token, kept] : kept_)
      if (kept.waiting) waiting.push_back(std::move(kept.waiting));
    kept_.clear();
    given_out_bytes_ = 0;
    // Tells writers still blocked in wait_for_room that their page is gone, so they give up rather
    // than store text for the next one.
    ++page_;
    freed_.notify_all();
  }
  for (auto& deliver : waiting) deliver(std::nullopt);
}

// The shape must stay an object with "channel" as its only member, since that is how the bridge
// recognises a reference among a command's arguments. A size not known in advance is written as
// null.
std::string channel_reference(std::string_view url, std::optional<std::size_t> bytes) {
  std::string out = "{\"channel\":{\"url\":";
  schema::append_json_string(out, url);
  out += ",\"bytes\":" + (bytes ? std::to_string(*bytes) : std::string("null")) + "}}";
  return out;
}

}  // namespace corvane::desktop::bridge
