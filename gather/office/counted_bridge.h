// The bridge to a private office, over a connection that counts what goes
// over it (see remoteTraffic).
#pragma once

#include <string>
#include <vector>

#include <com/sun/star/uno/XComponentContext.hpp>

#include "office_application.h"
#include "uno_runtime.h"

namespace velumar::office {

// The office's component context through the first of its pipe's possible
// paths where it listens. Throws NoConnectException while it listens on
// none yet.
css::uno::Reference<css::uno::XComponentContext> connectToOffice(const std::vector<std::string>& pipePaths);

}  // namespace velumar::office
