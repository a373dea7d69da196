#pragma once

// What the web view may load. Only the app's own origin ever loads in the window (any page there
// could call the bridge); links meant for a browser go to the system's handler.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace corvane::desktop::shell {

inline constexpr std::string_view kAppOrigin = "app://localhost";
// Path of the app's origin under which the channels of calls are read (services::Channels).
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

struct NavigationRequest {
  std::string_view url;
  bool main_frame = true;
  bool new_window = false;     // target "_blank", window.open, or a click the view would open apart
  bool ctrl_or_shift = false;  // modifiers of the click that started it
  bool meta_or_alt = false;
};

enum class NavigationDecision { Allow, Refuse, OpenExternally };

NavigationDecision decide_navigation(const NavigationRequest& request);

bool is_app_url(std::string_view url);

// Addresses the system's handler may be given: http, https, mailto and tel.
bool is_openable_url(std::string_view url);

}  // namespace corvane::desktop::shell
