// The names taken in a workbook, as the office engine keeps a new sheet's
// name apart from them without asking the office: names that compare equal
// found by key, and whether the office folds a name's letters as Excel's
// rules here do. Internal to the office engine; no UNO.
#pragma once

#include <set>
#include <string>
#include <unordered_map>

namespace velumar::office {

// A key under which names that sameSheetName takes as equal fall together
// (their folded forms).
std::string nameKey(const std::string& name);

// Whether the office compares the name with others as sameSheetName does:
// both fold the case of every letter, and in these letters (ASCII, kana,
// ideographs, full-width forms) they are known to fold alike.
bool foldsAlike(const std::string& name);

// The names of a workbook's sheets, to keep a new one apart from. Many
// copies of one name make many candidates: they are looked up by key.
class TakenNames {
 public:
  void add(std::string name);
  bool operator()(const std::string& candidate) const;
  // The office ignores case in every letter, as Excel and sameSheetName
  // do, by tables of its own: where every name concerned is of letters
  // that both are known to fold alike, what the office names a copy, and
  // whether it takes a name, is known without asking it.
  bool foreseen(const std::string& wanted, const std::string& sourceName) const {
    return allFoldAlike_ && foldsAlike(wanted) && foldsAlike(sourceName);
  }
  void refuse(const std::string& name) { refused_.insert(name); }

 private:
  std::unordered_multimap<std::string, std::string> existing_;
  std::set<std::string> refused_;
  bool allFoldAlike_ = true;
};

}  // namespace velumar::office
