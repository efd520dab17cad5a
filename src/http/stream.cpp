#include "http/stream.hpp"

namespace http {

std::string peerAddress(const asio::ip::tcp::socket& socket) {
    error_code ec;
    auto endpoint = socket.remote_endpoint(ec);
    if (ec) return "";
    auto address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    return address.to_string();
}

void shutdownSend(asio::ip::tcp::socket& socket, error_code& ec) {
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
}

void cancelReads(asio::ip::tcp::socket& socket) {
    error_code ignored;
    socket.cancel(ignored);
}

void cancelStream(asio::ip::tcp::socket& socket) {
    error_code ignored;
    socket.cancel(ignored);
}

void closeStream(asio::ip::tcp::socket& socket) {
    error_code ignored;
    socket.close(ignored);
}

}  // namespace http
