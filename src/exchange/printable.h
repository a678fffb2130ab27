#pragma once
// Bytes from a bot or a file shown in a one-line message.

#include <string>
#include <string_view>

// Printable ASCII as it is, `"` and `\` after a `\`, then `\r`, `\n`, and `\xNN` for any other byte.
std::string Printable(std::string_view bytes);
