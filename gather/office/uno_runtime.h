// The process's own UNO runtime and small helpers for talking to the office.
// Internal to the office engine and its test kit.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/uno/Any.hxx>
#include <com/sun/star/uno/Reference.hxx>
#include <com/sun/star/uno/Sequence.hxx>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <rtl/ustring.hxx>

namespace velumar::office {

namespace css = ::com::sun::star;
using ::rtl::OString;
using ::rtl::OUString;

// The office's program folder; everything UNO is loaded from there.
inline constexpr char kOfficeProgramDir[] = "/usr/lib/libreoffice/program";

// The in-process component context, made once per process from the office's
// own bootstrap file. It only serves to reach the private office.
css::uno::Reference<css::uno::XComponentContext> localContext();

OUString toOUString(const std::string& utf8);
std::string toUtf8(const OUString& s);

// The file URL of an absolute path.
OUString fileUrl(const std::string& absolutePath);

css::beans::PropertyValue property(const char* name, const css::uno::Any& value);

// The items of a vector as a sequence, as the office's calls take them.
template <class T>
css::uno::Sequence<T> sequenceOf(const std::vector<T>& items) {
  css::uno::Sequence<T> seq(static_cast<sal_Int32>(items.size()));
  std::copy(items.begin(), items.end(), seq.getArray());
  return seq;
}

// A sequence of property values, as the office's load and store calls take.
template <class... P>
css::uno::Sequence<css::beans::PropertyValue> properties(const P&... values) {
  css::uno::Sequence<css::beans::PropertyValue> seq(static_cast<sal_Int32>(sizeof...(values)));
  auto* out = seq.getArray();
  ((*out++ = values), ...);
  return seq;
}

}  // namespace velumar::office
