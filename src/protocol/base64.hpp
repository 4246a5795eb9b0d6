#pragma once
// Base64, standard alphabet with padding.

#include <optional>
#include <string>
#include <string_view>

namespace plovik {

std::string base64_encode(std::string_view bytes);
// Strict: length a multiple of 4, "=" only as the last one or two characters,
// no other characters, no white space; the empty text decodes to no bytes.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace plovik
