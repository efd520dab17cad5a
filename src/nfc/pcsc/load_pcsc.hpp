// Loading the system PC/SC library at start-up (dlopen or LoadLibrary), which
// the card session (card_session.hpp) then runs the card operations over.
#pragma once

#include "nfc/pcsc/pcsc.hpp"
#include "nfc/result.hpp"

#include <memory>
#include <optional>
#include <string>

namespace nfc {

// Loads the system PC/SC library and looks up every function and protocol
// control record the card operations use; call at start-up, before the first
// card operation. On success `library` holds it and none is returned;
// otherwise a one-line text naming the library or symbol that is missing,
// with the loader's message.
std::optional<std::string> loadPcsc(std::unique_ptr<Pcsc>& library);

}  // namespace nfc
