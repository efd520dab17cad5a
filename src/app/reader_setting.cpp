#include "app/reader_setting.hpp"

#include <cstdlib>

namespace app {

std::string readerSetting() {
    const char* value = std::getenv(kReaderVariable);
    return value ? value : "";
}

}  // namespace app
