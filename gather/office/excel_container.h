// Recognising an Excel 97-2003 workbook by its first bytes, without asking
// the office: its type detection reads much more of the file, and a job may
// open a hundred workbooks.
#pragma once

#include <string>

namespace velumar::office {

// Whether the file is named .xls and is, plainly, an Excel 97-2003 workbook:
// an OLE2 compound file whose first directory sector holds a large
// "Workbook" stream that starts with the BIFF8 record of a workbook. Any
// file that is not plainly one (a smaller stream, another layout, another
// name) gets false and goes through the office's detection.
bool plainExcelWorkbook(const std::string& path);

}  // namespace velumar::office
