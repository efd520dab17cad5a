// TCP helpers and the blocking HTTP/1.1 client over a real socket, for
// end-to-end tests of the service.
#pragma once

#include "http-client/http_client.hpp"
#include "rig/process.hpp"

#include <cstdint>
#include <string>

namespace rig {

// True when a socket of this network namespace listens on the TCP port
// (IPv4 or IPv6), read from /proc/net/tcp{,6}. Makes no connection, so it is
// safe for vpcd ports (a connection there would be taken for a card).
bool tcpPortListening(std::uint16_t port);

// Connects repeatedly until the port accepts (then closes), or the timeout
// passes. Do not use it on a vpcd port: use tcpPortListening().
bool waitTcpPort(std::uint16_t port, Millis timeout, const std::string& host = "127.0.0.1");

// The HTTP client of tools/http-client, part of the rig for the tests.
using httpc::formEncode;
using httpc::Headers;
using httpc::HttpClient;
using httpc::HttpError;
using httpc::httpRequest;
using httpc::HttpResponse;
using httpc::percentEncode;

}  // namespace rig
