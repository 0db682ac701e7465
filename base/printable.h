// Text from files and command lines made safe to print on a terminal.
//
// A table's name, a path or a name read from a table's header may hold control characters
// (ESC, BEL, CR, LF, ...). Printed raw, they can move the cursor, rewrite what the terminal
// shows or fake a second message line. Every line the command-line program prints goes through
// EscapeControlCharacters, which writes such bytes as git and ls do: \a \b \t \n \v \f \r for
// those, a backslash and three octal digits for the others (ESC is \033, DEL \177). Backslashes
// themselves are left as they are: a name keeps its usual spelling.
#pragma once

#include <string>
#include <string_view>

namespace corvell {

// `text` with its control characters escaped. With `utf8` (the terminal reads UTF-8), the C1
// controls U+0080..U+009F and bytes that are no part of a valid UTF-8 sequence are escaped too
// (each of their bytes); otherwise the bytes 0x80..0x9F are (the C1 controls of the ISO 8859
// character sets), and every other byte is kept.
std::string EscapeControlCharacters(std::string_view text, bool utf8 = true);

// Whether EscapeControlCharacters would change `text`.
bool HasControlCharacters(std::string_view text, bool utf8 = true);

}  // namespace corvell
