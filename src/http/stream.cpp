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

std::size_t writeNow(asio::ip::tcp::socket& socket, std::string_view bytes) {
    error_code ec;
    // Non-blocking for the caller's own sends too, so that one never waits; the
    // socket's asynchronous operations do not change.
    if (!socket.non_blocking()) {
        socket.non_blocking(true, ec);
        if (ec) return 0;
    }
    const std::size_t n = socket.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
    return ec ? 0 : n;
}

void closeStream(asio::ip::tcp::socket& socket) {
    error_code ignored;
    socket.close(ignored);
}

}  // namespace http
