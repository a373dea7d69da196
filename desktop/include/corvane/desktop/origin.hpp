#pragma once

// The app's own origin, where the window's pages load from and where the page reads what the
// calls left in channels. The shell serves it; the bridge hands out its channel addresses.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::desktop {

inline constexpr std::string_view kAppOrigin = "app://localhost";
// Path of the app's origin under which the channels of calls are read.
inline constexpr std::string_view kChannelPath = "/_channel/";

// The text of a channel taken whole, with the content type it is served as.
struct ChannelText {
  std::string text;
  std::string_view type;
};

// Bytes [begin, end) of what a channel carries, as served at <address>/<begin>. The page reads a
// channel part by part: WebKit delivers a load in 8 KB messages that the page's main thread
// dispatches up to 600 at a time, so a part bounds what one of its tasks can be handed.
struct ChannelPiece {
  std::shared_ptr<const std::string> text;
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string_view type;
  bool last = true;           // the address is gone once this part is out
  std::size_t text_base = 0;  // the offset in the channel of text's first byte
};

// Response header of a part that is not the last: the offset of the following part.
inline constexpr std::string_view kChannelNextHeader = "Corvane-Channel-Next";

// Whether an address is of the app's origin.
bool is_app_url(std::string_view url);

}  // namespace corvane::desktop
