// The workbook's drawing group (MSODRAWINGGROUP): the id clusters of its
// sheets' drawings and its picture store, and the taking in of drawings from
// sheets copied out of other workbooks.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <vector>

#include "biff_records.h"
#include "drawing_colours.h"

namespace velumar::xls {

// The workbook's drawing group cannot number another drawing: its drawing
// ids (4,094), shape ids or picture store are used up.
class DrawingsFullError : public LimitError {
 public:
  using LimitError::LimitError;
};

// How the shape ids of an adopted drawing were renumbered: the id a shape
// of it has now, for the id it had; 0 for an id that names none of them.
using ShapeIdMap = std::function<std::uint32_t(std::uint32_t)>;

// The workbook's drawing group: its drawings' id clusters and its picture store.
class DrawingGroup {
 public:
  // `data`: MSODRAWINGGROUP's data joined with its CONTINUE records; empty for a workbook without drawings.
  // Throws FormatError for data that does not parse.
  static DrawingGroup read(std::span<const std::uint8_t> data);
  bool empty() const;  // no drawing group at all
  // Whether anything was adopted since read (the caller writes the original records back otherwise).
  bool changed() const;
  // The OfficeArtDggContainer to be written (the caller splits it: splitContinued(kMsoDrawingGroup, data, kContinue)).
  Bytes write() const;
  // Takes in one drawing of a sheet copied from a workbook whose drawing group is `from`. `drawing` is the joined
  // data of one OfficeArtDgContainer (the copied sheet's MSODRAWING records joined) and is patched in place, its
  // length kept: a drawing id new in this group, shape ids renumbered into clusters new in this group (spidCur,
  // every FSP, every property and connector rule that names a shape of the drawing), picture indices into this
  // group's store (the BSE taken over from `from`, or one already here with the same picture, its cRef counted),
  // palette colours through `colour` (the drawing's, and those of `from`'s defaults where this group is new).
  // Returns how its shape ids were renumbered, for the records outside it that name its shapes.
  // Throws FormatError for a drawing that does not parse, DrawingsFullError beyond what the format can number.
  ShapeIdMap adopt(std::span<std::uint8_t> drawing, const DrawingGroup& from, const ColourMap& colour);
  // Calls `keep` with each palette index the group's own default shape properties name.
  void keepColours(const ColourMap& keep) const;
  // A drawing of this workbook's own sheets (one OfficeArtDgContainer): `keep` is called with each palette index
  // its shapes name, and its drawing id is not given to a copy. Throws FormatError for data that does not parse.
  void keepOwn(std::span<const std::uint8_t> drawing, const ColourMap& keep);
  // Whether `drawing` (one OfficeArtDgContainer) holds no shape but its patriarch group, as LibreOffice writes on
  // every sheet: such a drawing shows nothing and needs no drawing id. False for data that does not parse.
  static bool shapeless(std::span<const std::uint8_t> drawing);

 private:
  // A cluster of 1,024 shape ids: cluster k (ids k*1024 to k*1024+1023) is
  // entry k-1 of the FDGG's list.
  struct Cluster {
    std::uint32_t drawingId = 0;
    std::uint32_t nextShape = 0;  // cspidCur: one past the highest shape number used
  };
  // The container's children in their order; the FDGG and the picture store
  // are kept parsed and written anew, everything else as it was read.
  enum class Part { kRaw, kFdgg, kStore };
  struct Child {
    Part part = Part::kRaw;
    Bytes raw;  // header included
  };

  std::size_t storeIndex(std::span<const std::uint8_t> entry) const;
  std::uint32_t newDrawingId() const;

  Bytes original_;
  bool present_ = false;
  bool changed_ = false;
  std::vector<Child> children_;
  Bytes trailing_;  // bytes behind the container, written back as they were
  std::uint32_t maxShapeId_ = 0;
  std::uint32_t shapesSaved_ = 0;
  std::uint32_t drawingsSaved_ = 0;
  std::vector<Cluster> clusters_;
  std::set<std::uint32_t> ownDrawingIds_;  // of the workbook's own sheets' drawings
  std::vector<Bytes> store_;  // the picture store's entries (FBSE records), header included
};

}  // namespace velumar::xls
