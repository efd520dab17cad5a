// What a session needs of a TCP socket beyond reading and writing.
#pragma once

#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "http/asio.hpp"

namespace http {

// The peer's IP address without the port; an IPv4-mapped address as IPv4.
std::string peerAddress(const asio::ip::tcp::socket& socket);
void shutdownSend(asio::ip::tcp::socket& socket, error_code& ec);
void cancelReads(asio::ip::tcp::socket& socket);
// Ends every pending read and write with operation_aborted.
void cancelStream(asio::ip::tcp::socket& socket);
void closeStream(asio::ip::tcp::socket& socket);

}  // namespace http
