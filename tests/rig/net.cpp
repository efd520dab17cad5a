#include "rig/net.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace rig {

namespace {

bool listeningIn(const char* file, std::uint16_t port) {
    std::ifstream f(file);
    std::string line;
    std::getline(f, line);  // header
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string slot, local, remote, state;
        in >> slot >> local >> remote >> state;
        auto colon = local.rfind(':');
        if (colon == std::string::npos) continue;
        unsigned long p = std::strtoul(local.c_str() + colon + 1, nullptr, 16);
        if (p == port && state == "0A") return true;
    }
    return false;
}

}  // namespace

bool tcpPortListening(std::uint16_t port) {
    return listeningIn("/proc/net/tcp", port) || listeningIn("/proc/net/tcp6", port);
}

bool waitTcpPort(std::uint16_t port, Millis timeout, const std::string& host) {
    HttpClient probe(port, host);
    try {
        probe.connect(timeout);
    } catch (const HttpError&) {
        return false;
    }
    return true;
}

}  // namespace rig
