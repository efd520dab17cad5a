#include "arguments.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace bench {

std::optional<Arguments> Arguments::parse(int argc, char** argv, int first, const std::vector<std::string>& known) {
    Arguments args;
    for (int i = first; i < argc; i += 2) {
        if (i + 1 >= argc) return std::nullopt;
        const std::string name = argv[i];
        if (std::find(known.begin(), known.end(), name) == known.end()) return std::nullopt;
        args.values_[name].emplace_back(argv[i + 1]);
    }
    return args;
}

std::string Arguments::text(const std::string& name, const std::string& fallback) const {
    auto it = values_.find(name);
    // The last one given counts.
    return it == values_.end() ? fallback : it->second.back();
}

long Arguments::number(const std::string& name, long fallback) const {
    auto it = values_.find(name);
    return it == values_.end() ? fallback : std::strtol(it->second.back().c_str(), nullptr, 10);
}

std::vector<std::string> Arguments::all(const std::string& name) const {
    auto it = values_.find(name);
    return it == values_.end() ? std::vector<std::string>{} : it->second;
}

int usage() {
    std::fprintf(stderr,
                 "usage: bench-client wait|seq|idle|listen|upload|queue|soak [options]; see the source's header\n");
    return 2;
}

}  // namespace bench
