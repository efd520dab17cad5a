// What a request head and a chunked body's framing may cost before they are
// parsed: the parser keeps a head (and a trailer) whole in the read buffer until
// it ends, and makes every field line an allocation of its own, so the bytes
// and the lines are counted as they arrive.
//
//  - A head: at most kHeaderLimit bytes (431) and kFieldLimit field lines (431
//    too: 1 MiB of "a:" lines would be a quarter of a million fields, some
//    20 MiB once parsed). Browsers send a few dozen.
//  - A chunk-size line with its extensions: at most kChunkLineLimit bytes.
//  - The trailer after the last chunk: what the head left of both limits.
// Past a body's bound the request is refused (400) and the connection closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace http {

inline constexpr std::uint32_t kHeaderLimit = 1 << 20;  // request line and header fields, 1 MiB
inline constexpr std::size_t kFieldLimit = 1000;
inline constexpr std::size_t kChunkLineLimit = 4096;

// Counts the bytes and lines of a head as they arrive, up to the empty line
// that ends it. Each call passes the bytes that arrived since the last (the
// parser may already have taken earlier ones: it parses the fields that are
// whole and keeps only the rest, so its own limit sees only that rest).
class HeadScan {
public:
    enum class Outcome : std::uint8_t { More, Whole, TooLarge, TooManyFields };

    void reset() { *this = HeadScan(); }
    Outcome scan(std::string_view arrived);
    // The head's bytes up to its end (or so far) and its field lines.
    std::size_t bytes() const { return seen_; }
    std::size_t fields() const { return lines_ > 0 ? lines_ - 1 : 0; }

private:
    std::size_t seen_ = 0;        // the head's bytes so far
    std::size_t lineLength_ = 0;  // bytes of the current line before its "\n"
    bool lineIsCr_ = false;       // the current line is a lone "\r" so far
    std::size_t lines_ = 0;       // whole lines so far, the request line among them
    bool whole_ = false;
};

// The bytes a chunked body's parser holds back (it waits for a line end, or
// for the end of the trailer) break the bounds above. `trailerRoom` and
// `fieldRoom` are what the head left.
bool framingOverBound(std::string_view pending, std::size_t trailerRoom, std::size_t fieldRoom);

}  // namespace http
