// Reading a headless face's request from standard input.
//
// Both headless faces take their request as the whole of standard input,
// bounded in size and required to be UTF-8. The reader never takes more than
// one byte past the bound, so an oversized input is never read in full.
#pragma once

#include <cstddef>
#include <string>

#include "result.h"

namespace request_input {

inline constexpr const char* kTooLarge = "Request too large";
// The read error for bytes that are not UTF-8.
inline constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

// Reads file descriptor `fd` to its end or to `limit` + 1 bytes, whichever
// comes first. Fails with the system's text for a read error, with kNotUtf8
// when the bytes read are not UTF-8 (checked before the size, so a character
// cut by the bound reads as malformed), and with kTooLarge when more than
// `limit` bytes arrived.
Result<std::string> read_all(int fd, size_t limit);

}  // namespace request_input
