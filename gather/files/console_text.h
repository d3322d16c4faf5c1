// Text for the user on standard output and error, UTF-8 inside the program.
// On Linux the bytes go as they are; on Windows a console is written in
// UTF-16 (WriteConsoleW), which shows Japanese whatever its code page, and
// a pipe or a file gets UTF-8.
#pragma once

#include <string_view>

namespace velumar::files {

enum class StandardStream { Output, Error };

// Writes all of `utf8` at once, unbuffered; a closed or failing stream is
// passed over.
void writeText(StandardStream stream, std::string_view utf8);

// Whether the stream is a terminal or console, where a progress bar may be
// drawn.
bool onTerminal(StandardStream stream);

}  // namespace velumar::files
