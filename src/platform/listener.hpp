// The listening socket's options and the accept errors that pass, as each
// system has them.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace platform {

// Sets the address-sharing option of a listening socket before it binds: a
// restart binds at once while old connections linger, and a second running
// instance still fails to bind.
void setListenerOptions(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec);

// An accept error of this system that passes with time (beyond the POSIX
// codes the server checks itself).
bool isTemporaryAcceptError(const boost::system::error_code& ec);

}  // namespace platform
