// The spreadsheet interface implemented by the engine's own reading and
// writing of Excel 97-2003 (BIFF8) workbooks: no office, no process, sheets
// copied record by record.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "spreadsheet.h"

namespace velumar::files {
class PrivateFolder;
}

namespace velumar::xls {

// A source this engine does not read itself (a CSV file with formulas beyond
// the ones it works out) as
// another engine opened it: that engine copied the source's sheets behind the sheets of a copy of
// the job's target and saved it as an Excel 97-2003 workbook.
struct ConvertedSource {
  std::string path;          // the workbook written, in the job's private folder
  std::size_t firstSheet = 0;  // from 0: where the source's sheets begin in it
  std::vector<std::string> names;  // the source's sheets' names as that engine gave them
};
// Makes a ConvertedSource of `source` (named `shownPath` in failures) into
// the folder `folder` of the job's private folder, from the target `target`;
// throws EngineError.
using SourceConverter =
    std::function<ConvertedSource(const std::string& source, const std::string& shownPath,
                                  const files::PrivateFolder& privateFolder, const std::string& folder,
                                  const std::string& target)>;

struct XlsOptions {
  // Name prefix of the job's private folder in the temporary folder.
  std::string privatePrefix = "velumar-xls-";
  // CSV sources are read by the engine itself; where given, those with
  // formulas it does not work out are opened through this and copied as it wrote them, and
  // without it they are refused.
  SourceConverter convertSource = {};
};

// An application instance of the job's own. Throws EngineError: NoTempSpace
// or EngineUnavailable when its private folder cannot be made.
std::unique_ptr<sheets::Application> startApplication(const XlsOptions& options = {});

// What the job's messages call this engine: nothing of its own, as it is
// part of the program; they speak of the spreadsheet program in general.
inline constexpr char kEngineName[] = "";

}  // namespace velumar::xls
