#pragma once

// How the HTTP server hands an accepted upgrade of the event stream to the events socket: the session runs
// on the server's thread until the connection ends.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "fake_service/events_socket.hpp"

namespace quorvel::fake {

using UpgradeRequest = boost::beast::http::request<boost::beast::http::string_body>;

boost::asio::awaitable<void> events_socket_serve(EventsSocket& socket, boost::asio::ip::tcp::socket& stream,
                                                 const UpgradeRequest& request, Request recorded);
boost::asio::awaitable<void> events_socket_serve(
    EventsSocket& socket, boost::asio::ssl::stream<boost::asio::ip::tcp::socket>& stream,
    const UpgradeRequest& request, Request recorded);

}  // namespace quorvel::fake
