// A connection to a private office over its pipe, a Unix socket found by
// its path: the office's pipe may lie in a folder of its own, where the
// connector of the UNO runtime does not look (office_pipes.h). Internal to
// the office engine.
#pragma once

#include <string>
#include <vector>

#include <com/sun/star/connection/XConnection.hpp>

#include "uno_runtime.h"

namespace velumar::office {

// The first of the sockets that accepts a connection. Throws
// NoConnectException while none does (the office is not listening yet).
css::uno::Reference<css::connection::XConnection> connectToSocket(const std::vector<std::string>& paths);

}  // namespace velumar::office
