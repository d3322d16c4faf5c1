#include "uno_runtime.h"

#include <mutex>

#include <cppuhelper/bootstrap.hxx>
#include <osl/file.hxx>
#include <rtl/bootstrap.hxx>

namespace velumar::office {

css::uno::Reference<css::uno::XComponentContext> localContext() {
  // Never released: tearing a UNO runtime down at process exit is not safe,
  // and one per process is all that is needed.
  static auto* context = new css::uno::Reference<css::uno::XComponentContext>();
  static std::once_flag once;
  std::call_once(once, [] {
    // Found this way instead of by the environment or a file beside the
    // executable. cppu::bootstrap() is no use: it starts or joins an office
    // on the user's own profile.
    rtl::Bootstrap::set("URE_BOOTSTRAP",
                        "vnd.sun.star.pathname:" + OUString::createFromAscii(kOfficeProgramDir) + "/fundamentalrc");
    // No user profile either: the runtime would look for the user's own
    // extensions in it, and make the user's configuration folder (~/.config)
    // to find it. A place where nothing can ever be.
    rtl::Bootstrap::set("UserInstallation", "file:///dev/null/velumar-no-profile");
    *context = cppu::defaultBootstrap_InitialComponentContext();
  });
  return *context;
}

OUString toOUString(const std::string& utf8) {
  return OUString(utf8.data(), static_cast<sal_Int32>(utf8.size()), RTL_TEXTENCODING_UTF8);
}

std::string toUtf8(const OUString& s) {
  const OString bytes = OUStringToOString(s, RTL_TEXTENCODING_UTF8);
  return std::string(bytes.getStr(), static_cast<size_t>(bytes.getLength()));
}

OUString fileUrl(const std::string& absolutePath) {
  OUString url;
  if (osl::FileBase::getFileURLFromSystemPath(toOUString(absolutePath), url) != osl::FileBase::E_None) return {};
  return url;
}

css::beans::PropertyValue property(const char* name, const css::uno::Any& value) {
  css::beans::PropertyValue p;
  p.Name = OUString::createFromAscii(name);
  p.Value = value;
  return p;
}

}  // namespace velumar::office
