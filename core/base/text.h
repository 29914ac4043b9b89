// Unicode properties of UTF-8 text, as the store's rules measure names and
// notes: trimming by the White_Space property, counting scalar values, and
// UTF-8 byte lengths; the schema's own length measure; and the cut with
// which messages echo outside values. The properties come from ICU, so they
// follow the Unicode version of the system's ICU rather than tables of our
// own.
//
// Texts reaching the core are well-formed UTF-8 (the JSON reader and the
// SQLite layer check it). Should malformed bytes slip through anyway, nothing
// here reads past the end of a text and no malformed sequence is taken for
// white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace text {

// True for a code point with the Unicode White_Space property (space, tab,
// line breaks, no-break space, the ideographic space, ...).
bool is_white_space(char32_t c);

// The text without leading and trailing White_Space characters; a view into
// `s`.
std::string_view trim(std::string_view s);

// The number of Unicode scalar values (code points) in well-formed UTF-8.
size_t scalar_count(std::string_view s);

// What SQLite's length(trim(x)) answers for the text x, which is how the
// schema's CHECK constraints measure names: trim() removes spaces (U+0020
// only) from both ends of the whole text, NULs included, and length()
// counts the scalar values before the first NUL. A name that begins with
// U+0000 thus measures 0 however long it is.
size_t sql_trimmed_length(std::string_view s);

// A text as a message echoes it: unchanged when it holds at most
// `max_scalars` scalar values, else its first `max_scalars` followed by "…".
// The cut falls on a character boundary, so the result stays UTF-8; only as
// much of the text as is kept is read.
inline constexpr size_t kEchoLength = 200;
std::string echo(std::string_view s, size_t max_scalars = kEchoLength);

// Length of the well-formed UTF-8 sequence that starts at p (1 to 4 bytes;
// n >= 1 bytes are readable), or 0 when it is ill-formed; then *bad is the
// length of its longest prefix that could have started a sequence (at least
// 1), which a writer replaces by one U+FFFD.
size_t utf8_sequence(const unsigned char* p, size_t n, size_t* bad);

// The length in bytes of the text's UTF-8 form (which is how it is held).
inline size_t utf8_bytes(std::string_view s) { return s.size(); }

}  // namespace text
