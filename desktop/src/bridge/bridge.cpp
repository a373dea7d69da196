#include "bridge/bridge.hpp"

#include "corvane/desktop/runtime.hpp"
#include "corvane/schema/json_unique.hpp"

namespace corvane::desktop::bridge {

namespace {

// The address of a channel reference {"channel":{"url":…,"bytes":…}}, or nullptr when v is not one.
const std::string* channel_url(const Json& v) {
  if (!v.is_object() || v.size() != 1) return nullptr;
  const Json* c = v.find("channel");
  const Json* url = c != nullptr && c->is_object() ? c->find("url") : nullptr;
  return url != nullptr && url->is_string() ? &url->as_string() : nullptr;
}

std::optional<std::string> take_channel(Channels& channels, Json& value) {
  const std::string* url = channel_url(value);
  if (url == nullptr) return std::nullopt;
  std::optional<ChannelText> kept;
  if (url->starts_with(kAppOrigin)) kept = channels.take(url->substr(kAppOrigin.size()));
  if (!kept) return "the channel " + *url + " is no longer kept";
  value = Json(std::move(kept->text));
  return std::nullopt;
}

}  // namespace

std::optional<std::string> take_channel_values(Channels& channels, Json& args) {
  Json* values = args.find("values");
  if (values == nullptr || !values->is_array()) return std::nullopt;
  for (Json& v : values->as_array()) {
    if (auto refused = take_channel(channels, v)) return refused;
  }
  return std::nullopt;
}

std::optional<std::string> take_channel_args(Channels& channels, Json& args) {
  if (!args.is_object()) return std::nullopt;
  for (auto& member : args.as_object()) {
    if (auto refused = take_channel(channels, member.value)) return refused;
  }
  return std::nullopt;
}

ChannelFn Bridge::channel_for(std::string_view type, Channels::Call call) const {
  return [channels = &channels_, type, call](std::string& text) -> std::optional<std::string> {
    if (text.size() < Channels::kMinBytes) return std::nullopt;
    return channels->put(text, type, call);
  };
}

void Bridge::handle(const std::string& window, std::string message, ReplyFn reply) const {
  // Reading a large message takes long: it happens here rather than on the caller's thread, and one
  // queue keeps the calls in the order they came.
  intake_.post([this, window, message = std::move(message), reply = std::move(reply)]() mutable {
    route(window, message, std::move(reply));
  });
}

void Bridge::run_core(const std::string& window, const CommandInfo& info, Json args,
                      ReplyFn reply) const {
  ChannelFn to_channel;
  OpenStreamFn open_stream;
  if (const Json* c = args.find("channel"); c != nullptr && c->is_bool() && c->as_bool()) {
    open_stream = [channels = &channels_]() -> std::optional<StreamChannel> {
      auto url = channels->open(Channels::kPlainText);
      if (!url) return std::nullopt;
      return StreamChannel{
          *url, [channels, u = *url](std::string_view part) { return channels->write(u, part); },
          [channels, u = *url] { channels->close(u); }};
    };
    // A command may put a large part of its result in a channel itself (a response body, as raw
    // text).
    const Channels::Call call = channels_.open_call();
    to_channel = channel_for(Channels::kPlainText, call);
    reply = [channels = &channels_, call, reply = std::move(reply)](CommandReply r) {
      std::size_t bytes = r.text.size();
      if (r.kind == CommandReply::Kind::Ok && bytes >= Channels::kMinBytes) {
        if (auto url = channels->put(r.text, Channels::kJson, call))
          r.text = channel_reference(*url, bytes);
      }
      channels->publish(call);
      reply(std::move(r));
    };
  }
  if (info.mode == CommandMode::Async) {
    app_.dispatch(info.name, std::move(args), std::move(reply), window, std::move(to_channel),
                  std::move(open_stream));
    return;
  }
  // Work on collection files completes in call order (a read after a write sees the write); the
  // rest may take seconds and gets a thread of its own.
  auto run = [app = &app_, window, name = info.name, args = std::move(args),
              reply = std::move(reply), to_channel = std::move(to_channel)]() mutable {
    app->dispatch(name, std::move(args), std::move(reply), window, std::move(to_channel));
  };
  if (info.pure)
    spawn(std::move(run));
  else
    files_.post(std::move(run));
}

void Bridge::route(const std::string& window, std::string_view message, ReplyFn reply) const {
  // A repeated key would otherwise let its last value win unseen, dropping the first.
  auto parsed = schema::parse_json_unique_keys(message);
  if (!parsed)
    return reply(CommandReply::error(ErrorKind::InvalidArgs, "invalid message: " + parsed.error()));
  const Json* cmd = parsed->find("cmd");
  if (cmd == nullptr || !cmd->is_string()) {
    return reply(CommandReply::error(ErrorKind::InvalidArgs,
                                     "invalid message: expected an object with a string \"cmd\""));
  }
  std::string name = cmd->as_string();
  Json args = Json::object();
  if (const Json* a = parsed->find("args"); a != nullptr && !a->is_null()) {
    if (!a->is_object()) {
      return reply(CommandReply::invalid_args("invalid args for command `" + name +
                                              "`: expected an object, found " +
                                              std::string(a->type_name())));
    }
    args = std::move(*parsed->find("args"));
  }

  // The core's commands are the dispatcher's table; they are allowed in every window.
  if (const CommandInfo* info = find_command(name)) {
    if (auto refused = take_channel_args(channels_, args))
      return reply(CommandReply::invalid_args(std::move(*refused)));
    return run_core(window, *info, std::move(args), std::move(reply));
  }
  const ServiceHandler* service = services_.find(name);
  if (!allow_.allows(window, name)) {
    if (service == nullptr && name.find('.') == std::string::npos) {
      return reply(CommandReply::error(ErrorKind::UnknownCommand, command_not_found(name)));
    }
    return reply(CommandReply::error(ErrorKind::Permission, not_allowed(window, name)));
  }
  if (service == nullptr)
    return reply(CommandReply::error(ErrorKind::UnknownCommand, command_not_found(name)));
  if (auto refused = take_channel_values(channels_, args))
    return reply(CommandReply::invalid_args(std::move(*refused)));
  // A service may put large texts of its result in channels too (sql.select's channelColumns,
  // which replies from its own thread: publishing may wait for the page's reads).
  const Channels::Call call = channels_.open_call();
  ChannelFn to_channel = channel_for(Channels::kPlainText, call);
  reply = [channels = &channels_, call, reply = std::move(reply)](CommandReply r) {
    channels->publish(call);
    reply(std::move(r));
  };
  if (!on_services_) return (*service)(Call{window, args, std::move(to_channel)}, std::move(reply));
  on_services_([service, window, args = std::move(args), reply = std::move(reply),
                to_channel = std::move(to_channel)]() mutable {
    (*service)(Call{window, args, std::move(to_channel)}, std::move(reply));
  });
}

}  // namespace corvane::desktop::bridge
