#include "platform/listener.hpp"

#include <winsock2.h>

#include <boost/asio/detail/socket_option.hpp>

namespace platform {

void setListenerOptions(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
    // On Windows SO_REUSEADDR would let another process bind the same port and
    // take over its connections. SO_EXCLUSIVEADDRUSE keeps the port ours; a
    // restart still binds at once, as Windows lets a port in TIME_WAIT be bound
    // again by a socket with this option.
    using exclusive = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
    acceptor.set_option(exclusive(true), ec);
}

bool isTemporaryAcceptError(const boost::system::error_code& ec) {
    if (ec.category() != boost::system::system_category()) return false;
    // Winsock's own codes for what the POSIX list covers: out of sockets or
    // buffers, a client that left before its accept, an interrupted call.
    switch (ec.value()) {
        case WSAEMFILE:
        case WSAENOBUFS:
        case WSAECONNABORTED:
        case WSAECONNRESET:
        case WSAEINTR:
        case WSAEWOULDBLOCK:
        case WSAETIMEDOUT:
        case WSAENETDOWN:
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_NETNAME_DELETED: return true;
        default: return false;
    }
}

}  // namespace platform
