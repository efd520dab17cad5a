// The status word that ends every card answer (ISO 7816-4: SW1 SW2).
#pragma once

#include <cstdint>
#include <span>

namespace nfc {

// The answer ends in 90 00: the command succeeded.
inline bool endsWithSuccess(std::span<const std::uint8_t> answer) {
    const std::size_t n = answer.size();
    return n >= 2 && answer[n - 2] == 0x90 && answer[n - 1] == 0x00;
}

}  // namespace nfc
