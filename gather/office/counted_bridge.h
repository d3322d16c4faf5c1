// The bridge to a private office, over a connection that counts what goes
// over it (see remoteTraffic).
#pragma once

#include <string>

#include <com/sun/star/uno/XComponentContext.hpp>

#include "office_application.h"
#include "uno_runtime.h"

namespace velumar::office {

// The office's component context through the pipe of that name. Throws
// NoConnectException while nothing listens there yet.
css::uno::Reference<css::uno::XComponentContext> connectToOffice(const std::string& pipeName);

}  // namespace velumar::office
