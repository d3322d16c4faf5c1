// What of a target workbook the office does not keep when it saves it, so
// that a job this engine hands over to the office is refused where it would
// lose part of the target. As LibreOffice Calc 7.4 saves an Excel 97-2003
// workbook: a VBA project is written anew from its modules' text (forms,
// compiled code and other storages gone), streams beside the workbook that
// it does not know are dropped, drawings are re-anchored and written from its
// own model (charts, shapes, notes), and each built-in name (a print area,
// print titles, a filter range) is written a second time under a name of its
// own ("Excel_BuiltIn_Print_Area"). Page margins are no such part: it keeps
// every margin in effect and writes, where the file has none, its defaults,
// within half a millimetre of Excel's.
#pragma once

#include <cstdint>
#include <span>

namespace velumar::xls {

// The sheets::TargetPart bits of what the workbook file holds of the above;
// 0 for a file that is no compound file or has no workbook stream.
unsigned partsTheOfficeLoses(std::span<const std::uint8_t> file);

}  // namespace velumar::xls
