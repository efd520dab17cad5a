#include "platform/listener.hpp"

namespace platform {

void setListenerOptions(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
    // SO_REUSEADDR only lets a restart bind while old connections sit in
    // TIME_WAIT; without SO_REUSEPORT a second instance still fails to bind.
    acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
}

bool isTemporaryAcceptError(const boost::system::error_code&) { return false; }

}  // namespace platform
