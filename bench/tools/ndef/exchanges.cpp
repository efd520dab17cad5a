#include "ndef/exchanges.hpp"

#include <cstdio>
#include <initializer_list>
#include <string_view>

namespace bench {
namespace {

bool isRead(const Command& c) { return c.size() == 5 && c[0] == 0xFF && c[1] == 0xB0; }

std::size_t readPage(const Command& c) { return std::size_t{c[2]} << 8 | c[3]; }

std::string hexOf(const Command& c) {
    std::string out;
    char pair[4];
    for (std::size_t i = 0; i < c.size(); ++i) {
        std::snprintf(pair, sizeof pair, i ? " %02X" : "%02X", c[i]);
        out += pair;
    }
    return out;
}

std::string joined(std::initializer_list<std::string_view> pieces) {
    std::string out;
    for (std::string_view piece : pieces) out += piece;
    return out;
}

// A READ of other than four pages is named with its Le.
std::string nameOf(const Command& c) {
    if (c.size() >= 2 && c[0] == 0xFF && c[1] == 0xCA) return "GET DATA";
    if (isRead(c)) return joined({"READ ", std::to_string(readPage(c)), " Le ", std::to_string(c[4])});
    if (c.size() == 9 && c[0] == 0xFF && c[1] == 0xD6) return "UPDATE " + std::to_string(readPage(c));
    return hexOf(c);
}

}  // namespace

std::string describeCommands(const std::vector<Command>& commands) {
    std::string out;
    auto add = [&out](const std::string& piece) { out += (out.empty() ? "" : ", ") + piece; };
    std::size_t i = 0;
    while (i < commands.size()) {
        if (!isRead(commands[i]) || commands[i][4] != 0x10) {
            add(nameOf(commands[i]));
            ++i;
            continue;
        }
        // A run of 16-byte READs, each four pages after the one before.
        std::size_t j = i + 1;
        while (j < commands.size() && isRead(commands[j]) && commands[j][4] == 0x10 &&
               readPage(commands[j]) == readPage(commands[j - 1]) + 4) {
            ++j;
        }
        const std::size_t run = j - i;
        const std::string first = std::to_string(readPage(commands[i]));
        const std::string last = std::to_string(readPage(commands[j - 1]));
        if (run == 1) {
            add("READ " + first);
        } else if (run == 2) {
            add(joined({"READ ", first, ", ", last}));
        } else {
            add(joined({"READ ", first, ", ", std::to_string(readPage(commands[i + 1])), ", ..., ", last, " (",
                        std::to_string(run), ")"}));
        }
        i = j;
    }
    return out.empty() ? "none" : out;
}

PageReads pageReads(const std::vector<Command>& commands) {
    PageReads reads;
    for (const Command& c : commands) {
        if (!isRead(c)) continue;
        const std::size_t start = readPage(c);
        reads.starts.push_back(start);
        for (std::size_t page = start; page < start + c[4] / 4; ++page) ++reads.covered[page];
    }
    return reads;
}

std::string pageRanges(const std::vector<std::size_t>& pages) {
    std::string out;
    std::size_t i = 0;
    while (i < pages.size()) {
        std::size_t j = i + 1;
        while (j < pages.size() && pages[j] == pages[j - 1] + 1) ++j;
        out += (out.empty() ? "" : ", ") + std::to_string(pages[i]);
        if (j - i > 1) {
            out += '-';
            out += std::to_string(pages[j - 1]);
        }
        i = j;
    }
    return out.empty() ? "none" : out;
}

std::vector<std::size_t> pagesNotIn(const PageReads& reads, const PageReads& other) {
    std::vector<std::size_t> pages;
    for (const auto& [page, times] : reads.covered) {
        if (other.covered.count(page) == 0) pages.push_back(page);
    }
    return pages;
}

std::vector<std::size_t> pagesReadTwice(const PageReads& reads) {
    std::vector<std::size_t> pages;
    for (const auto& [page, times] : reads.covered) {
        if (times > 1) pages.push_back(page);
    }
    return pages;
}

std::vector<std::size_t> startsBeyond(const PageReads& reads, std::size_t lastPage) {
    std::vector<std::size_t> pages;
    for (std::size_t start : reads.starts) {
        if (start > lastPage) pages.push_back(start);
    }
    return pages;
}

}  // namespace bench
