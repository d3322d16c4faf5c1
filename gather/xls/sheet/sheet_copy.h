// A worksheet copied into another workbook, record by record. A sheet's
// substream reaches the workbook's shared tables (formats, fonts, strings,
// palette, names, drawing ids) only through indices; a copy is the same
// records with those indices renumbered in place, each record as the record
// catalogue (record_catalogue.h) says. Every renumbering keeps the record's
// length, so DBCELL's offsets stay right (INDEX's absolute positions are the
// writer's business). Only a date whose serial number no RK can hold once
// shifted lengthens the sheet, and moves INDEX's positions by as much (see
// CopyMaps::dayShift).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "biff_records.h"
#include "drawing_group.h"
#include "formula_tokens.h"

namespace velumar::xls {

// How the indices of a copied sheet are renumbered. Every function is called
// once per occurrence (it may add entries to the target's tables on first
// use); an empty function leaves its fields as they are.
struct CopyMaps {
  std::function<std::uint16_t(std::uint16_t)> xf;            // cell, row and column formats
  std::function<std::uint32_t(std::uint32_t)> sharedString;  // LABELSST's isst
  std::function<std::uint16_t(std::uint16_t)> font;          // RSTRING and TXO runs, chart FONTX/FBI/ALRUNS, ...
  std::function<std::uint16_t(std::uint16_t)> numberFormat;  // chart IFMT and BRAI, CF number formats
  // Palette indices as stored, system colours (0x40, 0x41, 0x7FFF, ...)
  // included: tab colour, WINDOW2 and custom view gridlines, CF colours,
  // chart colours.
  std::function<std::uint16_t(std::uint16_t)> colour;
  TokenMap tokens;  // every token array
  // One OfficeArtDgContainer (the joined data of the drawing records of the
  // sheet or of an embedded chart), patched in place, length kept; returns
  // how its shape ids were renumbered, for the shape selection beside it.
  std::function<ShapeIdMap(std::span<std::uint8_t>)> drawing;
  // Days added to the dates of cells whose source XF `isDate` (NUMBER, RK,
  // MULRK, a FORMULA's cached number), for a target that counts from another
  // year: +1462 from 1904 into 1900, -1462 back. Values below 1 are times or
  // durations and keep their value. An RK keeps its kind of encoding where
  // the shifted value fits it; where it does not, the cell becomes a NUMBER
  // record (a MULRK is split around it), and DBCELL's offsets and INDEX's
  // positions follow the longer records.
  std::int32_t dayShift = 0;
  std::function<bool(std::uint16_t)> isDate;
};

// The records of a copy of the substream `sheet` (BOF ... EOF of a
// worksheet, embedded chart substreams included), every index renumbered
// and every date shifted through `maps`, every other byte as it was. Throws FormatError for records
// that do not parse, LimitError for a renumbered index its field cannot hold.
Records copySheet(const Records& sheet, const CopyMaps& maps);
Records copySheet(Records&& sheet, const CopyMaps& maps);  // the copy made in the records given
// The same copy made in a copy of the sheet's bytes, without a record
// apiece, for a sheet of whole records from its BOF to its EOF where no
// date is shifted and no shapeless drawing of its own is to be left out
// (see DrawingGroup::shapeless); nullopt for any other sheet. Throws as
// copySheet does.
std::optional<Bytes> copySheetStream(std::span<const std::uint8_t> sheet, const CopyMaps& maps);

// Why copySheet cannot copy this sheet faithfully, or nullopt: records the
// catalogue refuses (pivot tables, tables, ...) and records it does not know.
std::optional<std::string> uncopyable(const Records& sheet);
std::optional<std::string> uncopyable(std::span<const std::uint8_t> sheet);  // of the sheet's bytes

}  // namespace velumar::xls
