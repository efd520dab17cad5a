// Where the server listens: the address the settings read and the server
// opens, on its own so that parsing it needs none of the server.
#pragma once

#include <cstdint>
#include <string>

namespace http {

// Where the server listens.
struct ListenAddress {
    enum class Kind {
        Every,     // every interface, both IP versions
        Loopback,  // 127.0.0.1 and ::1, or the one of them that exists
        Ip,        // one IP address
    };
    Kind kind = Kind::Every;
    std::string ip;  // Kind::Ip: the address, an IPv6 one without brackets
    std::uint16_t port = 8088;

    // As written: ":8088", "localhost:8088", "127.0.0.1:8088", "[::1]:8088".
    std::string text() const;
    // Only this machine can connect.
    bool loopbackOnly() const;
};

}  // namespace http
