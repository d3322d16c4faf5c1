#include "lock_owners.h"

#include <algorithm>
#include <vector>

namespace velumar::files {

namespace {

constexpr size_t kMostShown = 80;  // bytes of a field

// The field as a message may show it: whole characters of valid UTF-8, no
// control character, not too long; empty when it is not UTF-8.
std::string shown(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size();) {
    const auto c = static_cast<unsigned char>(field[i]);
    const size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > field.size()) return {};
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(field[i + k]) & 0xC0) != 0x80) return {};
    if (out.size() + length > kMostShown) break;
    out += c < 0x20 || c == 0x7F ? std::string(" ") : field.substr(i, length);
    i += length;
  }
  const size_t first = out.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// "DD.MM.YYYY HH:MM", as the office writes it, as "YYYY/MM/DD HH:MM".
std::string timeShown(const std::string& time) {
  const auto digits = [&](size_t at, size_t n) {
    for (size_t i = at; i < at + n; ++i)
      if (i >= time.size() || time[i] < '0' || time[i] > '9') return false;
    return true;
  };
  if (time.size() == 16 && digits(0, 2) && time[2] == '.' && digits(3, 2) && time[5] == '.' && digits(6, 4) &&
      time[10] == ' ' && digits(11, 2) && time[13] == ':' && digits(14, 2))
    return time.substr(6, 4) + "/" + time.substr(3, 2) + "/" + time.substr(0, 2) + time.substr(10);
  return shown(time);
}

}  // namespace

sheets::LockFileOwner officeLockOwner(const std::string& fileName, const std::string& contents) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < contents.size() && contents[i] != ';'; ++i) {
    if (contents[i] == '\\' && i + 1 < contents.size())
      fields.back() += contents[++i];
    else if (contents[i] == ',')
      fields.emplace_back();
    else
      fields.back() += contents[i];
  }
  fields.resize(std::max<size_t>(fields.size(), 4));
  // The office's user name where one is set, with the system's beside it.
  const std::string name = shown(fields[0]), account = shown(fields[1]);
  std::string user = account;
  if (!name.empty() && name != account) user = account.empty() ? name : name + "（" + account + "）";
  return {fileName, user, shown(fields[2]), timeShown(fields[3])};
}

}  // namespace velumar::files
