#include "bridge/bridge_doctor.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bridge/bridge_platform.h"
#include "bridge/settings.h"
#include "tool_platform.h"

namespace quendal_bridge {

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

enum class PortHolder { kNobody, kQuendal, kOther };

// Asks whoever listens on 127.0.0.1:`port` for /v1/health, within two seconds.
PortHolder who_holds(long port) {
  net::io_context ioc;
  tcp::socket socket(ioc);
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"),
                               static_cast<unsigned short>(port));
  const std::string request = "GET /v1/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  std::string answer(4096, '\0');
  size_t got = 0;
  bool connected = false;
  socket.async_connect(endpoint, [&](const boost::system::error_code& ec) {
    if (ec) return;
    connected = true;
    net::async_write(socket, net::buffer(request), [&](const boost::system::error_code& e, size_t) {
      if (e) return;
      net::async_read(socket, net::buffer(&answer[0], answer.size()),
                      [&](const boost::system::error_code&, size_t n) { got = n; });
    });
  });
  ioc.run_for(std::chrono::seconds(2));
  if (!connected) return PortHolder::kNobody;
  answer.resize(got);
  const bool ours = answer.rfind("HTTP/1.1 200", 0) == 0 &&
                    answer.find("\r\nServer: quendal\r\n") != std::string::npos &&
                    answer.find("{\"ok\":true}") != std::string::npos;
  return ours ? PortHolder::kQuendal : PortHolder::kOther;
}

}  // namespace

std::string settings_path_in_use() {
  const char* given = std::getenv("QUENDAL_SERVE_SETTINGS");
  return given != nullptr && *given != '\0' ? std::string(given) : default_settings_path();
}

BridgeFinding examine_bridge(const std::string& settings_path, const std::string& token_path) {
  BridgeFinding f;
  const std::string native = quendal_tool::native_path(settings_path);
  if (quendal_tool::file_size(native) < 0) {
    f.detail = "no settings at " + settings_path + ": quendal serve is not set up on this till";
    return f;
  }
  f.set_up = true;
  std::string why;
  if (!only_admins_may_write(native, &why)) {
    f.detail = settings_path + ": " + why + "; quendal serve refuses to start with it";
    return f;
  }
  std::ifstream in(native, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  Settings settings;
  if (!parse_settings(text.str(), &settings, &why)) {
    f.detail = settings_path + ": " + why;
    return f;
  }
  const quendal_tool::FileFacts token =
      quendal_tool::file_facts(quendal_tool::native_path(token_path));
  if (token.exists && token.others_may_read) {
    f.detail = "the token file " + token_path + " may be read by other users (" + token.access +
               "): quendal serve --new-token, then enter the new token in the web application";
    return f;
  }
  const std::string where = "127.0.0.1:" + std::to_string(settings.port);
  switch (who_holds(settings.port)) {
    case PortHolder::kNobody:
      f.healthy = true;
      f.detail =
          settings_path + " ok; nothing listens on " + where + ": quendal serve is not running";
      break;
    case PortHolder::kQuendal:
      f.healthy = true;
      f.detail = settings_path + " ok; quendal serve answers on " + where;
      break;
    case PortHolder::kOther:
      f.detail = where +
                 " is held by a program that is not quendal serve: it could collect the "
                 "token the web application sends (another user's program?); find it and "
                 "stop it before quendal serve starts";
      break;
  }
  return f;
}

}  // namespace quendal_bridge
