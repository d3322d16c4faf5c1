// A first look at a file the user chose, long before a job: whether a job
// of it will surely need the office, so that a window can start one ahead.
// The job itself decides (engine_choice.h); this only reads a file's start.
#pragma once

#include <string>

namespace velumar::xls {

// True for a file named .xls whose workbook is not of Excel 97-2003 (an
// older Excel's, or no compound file at all: the office reads other kinds
// under that name). False for CSV files, workbooks of Excel 97-2003, and
// files that cannot be read or are no regular file (a FIFO, a device).
bool surelyForTheOffice(const std::string& path);

}  // namespace velumar::xls
