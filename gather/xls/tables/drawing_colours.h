// The palette colours a drawing's shapes name: the OfficeArtCOLORREF values
// of their property tables (fill, line, shadow, 3-D, picture and border
// colours, and a shaded fill's colour stops) that are indices into the
// workbook's palette, so that a copy renumbers them with its cells' colours.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace velumar::xls {

// Maps a palette index of one workbook to one of another (0-7 and system
// colours from 64 on as they are).
using ColourMap = std::function<std::uint16_t(std::uint16_t)>;

// Offsets (in `table`) of the colours that may name a palette entry in a
// property table: the data of an OfficeArtFOPT, secondary or tertiary FOPT
// record holding `count` properties, complex data behind them. Throws
// FormatError for a table that runs beyond its data.
std::vector<std::size_t> colourFields(std::span<const std::uint8_t> table, std::size_t count);

// An OfficeArtCOLORREF with its palette index, if it names one, renumbered
// through `map`: Excel's own form (fSchemeIndex, the index in the red byte)
// and a palette index (fPaletteIndex, the index in the low 16 bits); RGB and
// system colours stay. Throws LimitError for an index its field cannot hold.
std::uint32_t renumberedColour(std::uint32_t colour, const ColourMap& map);

}  // namespace velumar::xls
