// Base64 with the standard alphabet (letters, digits, "+" and "/") and "="
// padding: the form in which backups carry BLOBs and requests carry bytes.
//
// The decoder is strict: it accepts exactly what the encoder writes. A text
// whose length is not a multiple of four, any character outside the
// alphabet (white space and line breaks included), "=" anywhere but at the
// end, a missing or surplus "=", and non-zero bits left over in the last
// character are all refused, so that every byte string has one Base64 text
// and every accepted text one byte string.
#pragma once

#include <string>
#include <string_view>

#include "result.h"

namespace base64 {

// The Base64 text of `bytes`, padded; empty bytes give the empty text.
std::string encode(std::string_view bytes);
// Appends the Base64 text of `bytes` to `out`.
void encode_into(std::string& out, std::string_view bytes);

// The bytes of a canonical Base64 text, or a message naming the first fault
// and its offset in the text.
Result<std::string> decode(std::string_view text);

}  // namespace base64
