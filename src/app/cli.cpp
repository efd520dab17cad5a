#include "app/cli.hpp"

#include "app/settings.hpp"
#include "app/status.hpp"
#include "app/texts.hpp"
#include "console/write.hpp"

namespace app {

std::string usage() {
    return texts::usage(kListenVariable, kOriginsVariable, kHostsVariable, kReaderVariable, kCardTimeoutVariable,
                        kMaxConnectionsVariable);
}

std::optional<int> commandLine(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return std::nullopt;
    if (arguments.size() == 1 && arguments[0] == "--version") {
        console::writeOut(texts::versionLine(version()));
        return 0;
    }
    if (arguments.size() == 1 && arguments[0] == "--help") {
        console::writeOut(usage());
        return 0;
    }
    console::writeErr(texts::unexpectedArguments(arguments) + usage());
    return 2;
}

}  // namespace app
