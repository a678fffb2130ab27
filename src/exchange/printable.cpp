/*
 * Escapes byte by byte, so the result has no line breaks and can stand between double quotes.
 */
#include "exchange/printable.h"

std::string Printable(std::string_view bytes) {
    static constexpr char Hex[] = "0123456789abcdef";
    std::string text;
    for (const char ch : bytes) {
        // Unsigned, since a negative char would index Hex out of range; byte 0xE9 gives digits 14
        // and 9, "\xe9".
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '\r') {
            text += "\\r";
        } else if (ch == '\n') {
            text += "\\n";
        } else if (ch == '"' || ch == '\\') {
            text += '\\';
            text += ch;
        } else if (byte >= 0x20 && byte < 0x7f) {
            text += ch;
        } else {
            text += "\\x";
            text += Hex[byte >> 4];
            text += Hex[byte & 15];
        }
    }
    return text;
}
