#include "console_text.h"

#include <unistd.h>

#include "owned_fd.h"

namespace velumar::files {

namespace {

int descriptorOf(StandardStream stream) { return stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO; }

}  // namespace

void writeText(StandardStream stream, std::string_view utf8) { (void)writeAll(descriptorOf(stream), utf8); }

bool onTerminal(StandardStream stream) { return ::isatty(descriptorOf(stream)) == 1; }

}  // namespace velumar::files
