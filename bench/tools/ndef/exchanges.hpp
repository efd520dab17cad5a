// What one operation's commands to a Type 2 tag say: their names in short
// ("GET DATA, READ 3, READ 4, 8, ..., 76 (19)") and the pages its READ BINARY
// commands (FF B0 00 p Le) covered, to compare the service's reads with the
// bare loop's.
#pragma once

#include "ndef/tag_log.hpp"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace bench {

// The commands in order, a run of READs four pages apart written as its
// first two, an ellipsis, its last and its count.
std::string describeCommands(const std::vector<Command>& commands);

struct PageReads {
    std::vector<std::size_t> starts;             // the READs' start pages, in order
    std::map<std::size_t, std::size_t> covered;  // page: how many READs brought it
};

// The pages each READ brought: Le / 4 from its start page.
PageReads pageReads(const std::vector<Command>& commands);

// Pages as ranges: "4-6, 84"; "none" for no page.
std::string pageRanges(const std::vector<std::size_t>& pages);

// The pages of `reads` that `other` did not bring, and those `reads` brought more than once.
std::vector<std::size_t> pagesNotIn(const PageReads& reads, const PageReads& other);
std::vector<std::size_t> pagesReadTwice(const PageReads& reads);
// The READs that start beyond `lastPage`.
std::vector<std::size_t> startsBeyond(const PageReads& reads, std::size_t lastPage);

}  // namespace bench
