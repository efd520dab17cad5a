#include "http/listen_address.hpp"

#include <boost/asio/ip/address.hpp>

namespace http {

std::string ListenAddress::text() const {
    std::string suffix = ":" + std::to_string(port);  // not const: returned, it moves
    switch (kind) {
        case Kind::Every: return suffix;
        case Kind::Loopback: return "localhost" + suffix;
        case Kind::Ip: return (ip.find(':') != std::string::npos ? "[" + ip + "]" : ip) + suffix;
    }
    return suffix;
}

bool ListenAddress::loopbackOnly() const {
    if (kind == Kind::Loopback) return true;
    if (kind == Kind::Every) return false;
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(ip, ec);
    return !ec && address.is_loopback();
}

}  // namespace http
