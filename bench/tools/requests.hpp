// The request texts the benchmark and soak drivers send, byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace bench {

// `extraHeaders`: whole header lines, each ending in "\r\n".
std::string getRequest(std::string_view target, std::string_view host, std::string_view extraHeaders = {});
std::string preflightRequest(std::string_view target, std::string_view host);
std::string formPost(std::string_view target, std::string_view host, std::string_view urlEncodedBody,
                     std::string_view extraHeaders = {});
std::string multipartPost(std::string_view target, std::string_view host, std::string_view field,
                          std::string_view value, std::string_view extraHeaders = {});

}  // namespace bench
