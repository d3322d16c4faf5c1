#include "record_catalogue.h"

#include <vector>

#include "biff_ids.h"
#include "record_renumbering.h"

namespace velumar::xls {
namespace {

using namespace holds;
namespace r = renumber;

constexpr Where kInSheet = Where::kSheet;
constexpr Where kInChart = Where::kChart;
constexpr Where kInBoth = Where::kBoth;

// Notes: what a record belongs to where it is refused, and why what it
// holds may stay as it is.
const char kPivotTable[] = "a pivot table";
const char kListObject[] = "a table (list object)";
const char kFormattedFilter[] = "an Excel 2007 filter or sort with formats";
const char kContinuesFrt[] = "continues the future record before it, which says what both hold";
const char kOlderBiff[] = "a record [MS-XLS] leaves out of BIFF8, which some writers still put in sheets";
const char kGlobalsRecord[] = "a record of the workbook's globals that some writers put in sheets";
const char kSeriesCache[] = "a chart's cache of its series' values: its format field is no workbook format";
const char kCustomView[] =
    "its tab id names the sheet in a custom view of the source's workbook, a view the copy does not bring";
const char kQueryTable[] =
    "a query table's record: the query meets its range's name by the name's text, which the copy's names keep";
const char kByNameText[] = "names the ranges it consolidates by their text, which the copy's names keep";

// clang-format off
const RecordKind kCatalogue[] = {
    // The substream's frame, and the records that carry others on.
    {rid::kBof, "BOF", kInBoth, kNothing, Copy::kSubstream},
    {rid::kEof, "EOF", kInBoth, kNothing, Copy::kSubstream},
    {rid::kContinue, "Continue", kInBoth, kNothing, Copy::kContinued},
    {rid::kContinueFrt, "ContinueFrt", kInSheet, kNothing, Copy::kAsIs, nullptr, kContinuesFrt},
    {rid::kContinueFrt11, "ContinueFrt11", kInSheet, kNothing, Copy::kAsIs, nullptr, kContinuesFrt},
    {rid::kContinueFrt12, "ContinueFrt12", kInBoth, kNothing, Copy::kAsIs, nullptr, kContinuesFrt},

    // Positions in the stream: INDEX's are the writer's, DBCELL's the copy's
    // where shifted dates lengthen the sheet.
    {rid::kIndex, "Index", kInSheet, kPositions, Copy::kAsIs},
    {rid::kDbCell, "DBCell", kInSheet, kPositions, Copy::kAsIs},

    // The cell table, rows and columns.
    {rid::kDimensions, "Dimensions", kInSheet, kCells, Copy::kAsIs},
    {rid::kRow, "Row", kInSheet, kXf | kCells, Copy::kRenumbered, r::row},
    {rid::kBlank, "Blank", kInSheet, kXf | kCells, Copy::kRenumbered, r::cellXf},
    {rid::kNumber, "Number", kInSheet, kXf | kCells, Copy::kRenumbered, r::cellXf},
    {rid::kLabel, "Label", kInSheet, kXf | kCells, Copy::kRenumbered, r::cellXf},
    {rid::kBoolErr, "BoolErr", kInSheet, kXf | kCells, Copy::kRenumbered, r::cellXf},
    {rid::kRk, "RK", kInSheet, kXf | kCells, Copy::kRenumbered, r::cellXf},
    {rid::kLabelSst, "LabelSst", kInSheet, kXf | kString | kCells, Copy::kRenumbered, r::labelSst},
    {rid::kMulRk, "MulRk", kInSheet, kXf | kCells, Copy::kRenumbered, r::mulRk},
    {rid::kMulBlank, "MulBlank", kInSheet, kXf | kCells, Copy::kRenumbered, r::mulBlank},
    {rid::kRString, "RString", kInSheet, kXf | kFont | kCells, Copy::kRenumbered, r::rString, kOlderBiff},
    {rid::kFormula, "Formula", kInSheet, kXf | kFormula | kCells, Copy::kRenumbered, r::formula},
    {rid::kShrFmla, "ShrFmla", kInSheet, kFormula | kCells, Copy::kRenumbered, r::formulas<rid::kShrFmla>},
    {rid::kArray, "Array", kInSheet, kFormula | kCells, Copy::kRenumbered, r::formulas<rid::kArray>},
    {rid::kTable, "Table", kInSheet, kCells, Copy::kAsIs},
    {rid::kString, "String", kInSheet, kNothing, Copy::kAsIs},
    {rid::kUncalced, "Uncalced", kInSheet, kNothing, Copy::kAsIs},
    {rid::kEntExU2, "EntExU2", kInSheet, kNothing, Copy::kAsIs},
    {rid::kDefColWidth, "DefColWidth", kInSheet, kNothing, Copy::kAsIs},
    {rid::kColInfo, "ColInfo", kInSheet, kXf | kCells, Copy::kRenumbered, r::colInfo},
    {rid::kDxGCol, "DxGCol", kInSheet, kNothing, Copy::kAsIs},
    {rid::kDefaultRowHeight, "DefaultRowHeight", kInSheet, kNothing, Copy::kAsIs},
    {rid::kGcw, "GCW", kInSheet, kNothing, Copy::kAsIs, nullptr, kOlderBiff},

    // The sheet's calculation settings and how it prints.
    {rid::kCalcCount, "CalcCount", kInSheet, kNothing, Copy::kAsIs},
    {rid::kCalcMode, "CalcMode", kInSheet, kNothing, Copy::kAsIs},
    {rid::kCalcPrecision, "CalcPrecision", kInSheet, kNothing, Copy::kAsIs},
    {rid::kCalcRefMode, "CalcRefMode", kInSheet, kNothing, Copy::kAsIs},
    {rid::kCalcDelta, "CalcDelta", kInSheet, kNothing, Copy::kAsIs},
    {rid::kCalcIter, "CalcIter", kInSheet, kNothing, Copy::kAsIs},
    {rid::kCalcSaveRecalc, "CalcSaveRecalc", kInSheet, kNothing, Copy::kAsIs},
    {rid::kPrintRowCol, "PrintRowCol", kInSheet, kNothing, Copy::kAsIs},
    {rid::kPrintGrid, "PrintGrid", kInSheet, kNothing, Copy::kAsIs},
    {rid::kGridSet, "GridSet", kInSheet, kNothing, Copy::kAsIs},
    {rid::kGuts, "Guts", kInSheet, kNothing, Copy::kAsIs},
    {rid::kWsBool, "WsBool", kInSheet, kNothing, Copy::kAsIs},
    {rid::kSync, "Sync", kInSheet, kCells, Copy::kAsIs},
    {rid::kLPr, "LPr", kInSheet, kNothing, Copy::kAsIs},
    {rid::kHorizontalPageBreaks, "HorizontalPageBreaks", kInBoth, kCells, Copy::kAsIs},
    {rid::kVerticalPageBreaks, "VerticalPageBreaks", kInBoth, kCells, Copy::kAsIs},
    {rid::kHeader, "Header", kInBoth, kNothing, Copy::kAsIs},
    {rid::kFooter, "Footer", kInBoth, kNothing, Copy::kAsIs},
    {rid::kHCenter, "HCenter", kInBoth, kNothing, Copy::kAsIs},
    {rid::kVCenter, "VCenter", kInBoth, kNothing, Copy::kAsIs},
    {rid::kLeftMargin, "LeftMargin", kInBoth, kNothing, Copy::kAsIs},
    {rid::kRightMargin, "RightMargin", kInBoth, kNothing, Copy::kAsIs},
    {rid::kTopMargin, "TopMargin", kInBoth, kNothing, Copy::kAsIs},
    {rid::kBottomMargin, "BottomMargin", kInBoth, kNothing, Copy::kAsIs},
    {rid::kPls, "Pls", kInBoth, kNothing, Copy::kAsIs},
    {rid::kSetup, "Setup", kInBoth, kNothing, Copy::kAsIs},
    {rid::kPrintSize, "PrintSize", kInBoth, kNothing, Copy::kAsIs},
    {rid::kHeaderFooter, "HeaderFooter", kInBoth, kNothing, Copy::kAsIs},
    {rid::kBkHim, "BkHim", kInBoth, kNothing, Copy::kAsIs},
    {rid::kBigName, "BigName", kInSheet, kNothing, Copy::kAsIs},
    {rid::kContinueBigName, "ContinueBigName", kInSheet, kNothing, Copy::kAsIs},

    // Protection.
    {rid::kProtect, "Protect", kInBoth, kNothing, Copy::kAsIs},
    {rid::kScenarioProtect, "ScenarioProtect", kInBoth, kNothing, Copy::kAsIs},
    {rid::kObjProtect, "ObjProtect", kInBoth, kNothing, Copy::kAsIs},
    {rid::kPassword, "Password", kInBoth, kNothing, Copy::kAsIs},
    {rid::kWinProtect, "WinProtect", kInBoth, kNothing, Copy::kAsIs, nullptr, kGlobalsRecord},
    {rid::kWindow1, "Window1", kInSheet, kNothing, Copy::kAsIs, nullptr, kGlobalsRecord},
    {rid::kForceFullCalculation, "ForceFullCalculation", kInSheet, kNothing, Copy::kAsIs, nullptr, kGlobalsRecord},
    {rid::kWriteProtect, "WriteProtect", kInChart, kNothing, Copy::kAsIs},
    {rid::kLhRecord, "LHRecord", kInSheet, kNothing, Copy::kAsIs, nullptr, kOlderBiff},
    {rid::kImData, "IMDATA", kInSheet, kNothing, Copy::kAsIs, nullptr, kOlderBiff},
    {rid::kDdeObjName, "DDEObjName", kInSheet, kNothing, Copy::kAsIs, nullptr, kOlderBiff},

    // Scenarios, sorting and filtering.
    {rid::kScenMan, "ScenMan", kInSheet, kCells, Copy::kAsIs},
    {rid::kScenario, "SCENARIO", kInSheet, kCells, Copy::kAsIs},
    {rid::kSort, "Sort", kInSheet, kNothing, Copy::kAsIs},
    {rid::kFilterMode, "FilterMode", kInSheet, kNothing, Copy::kAsIs},
    {rid::kAutoFilterInfo, "AutoFilterInfo", kInBoth, kNothing, Copy::kAsIs},
    {rid::kAutoFilter, "AutoFilter", kInBoth, kNothing, Copy::kAsIs},
    {rid::kDropDownObjIds, "DropDownObjIds", kInSheet, kObjects, Copy::kAsIs},
    {rid::kSortData, "SortData", kInBoth, kStyles | kColour | kCells, Copy::kRefused, nullptr, kFormattedFilter},
    {rid::kAutoFilter12, "AutoFilter12", kInBoth, kStyles | kColour | kCells, Copy::kRefused, nullptr, kFormattedFilter},

    // The drawing, its objects and text objects, the shape selection.
    {rid::kMsoDrawing, "MsoDrawing", kInBoth, kShapes | kColour, Copy::kDrawing},
    {rid::kObj, "Obj", kInBoth, kFormula | kObjects, Copy::kObject, r::formulas<rid::kObj>},
    {rid::kTxo, "TxO", kInBoth, kFont | kFormula, Copy::kTextObject},
    {rid::kMsoDrawingSelection, "MsoDrawingSelection", kInBoth, kShapes, Copy::kSelection},
    {rid::kHfPicture, "HFPicture", kInBoth, kShapes, Copy::kRefused, nullptr, "a header or footer picture"},
    {rid::kNote, "Note", kInSheet, kCells | kObjects, Copy::kAsIs},

    // Data consolidation.
    {rid::kDCon, "DCon", kInSheet, kNothing, Copy::kAsIs},
    {rid::kDConRef, "DConRef", kInSheet, kCells, Copy::kAsIs},
    {rid::kDConName, "DConName", kInSheet, kNothing, Copy::kAsIs, nullptr, kByNameText},
    {rid::kDConBin, "DConBin", kInSheet, kNothing, Copy::kAsIs, nullptr, kByNameText},

    // The window, its panes and selection; custom views.
    {rid::kWindow2, "Window2", kInBoth, kColour, Copy::kRenumbered, r::window2},
    {rid::kPlv, "PLV", kInBoth, kNothing, Copy::kAsIs},
    {rid::kScl, "Scl", kInBoth, kNothing, Copy::kAsIs},
    {rid::kPane, "Pane", kInBoth, kCells, Copy::kAsIs},
    {rid::kSelection, "Selection", kInBoth, kCells, Copy::kAsIs},
    {rid::kUserSViewBegin, "UserSViewBegin", kInSheet, kColour | kSheet | kCells, Copy::kRenumbered, r::userSViewBegin,
     kCustomView},
    {rid::kUserSViewBegin, "UserSViewBegin_Chart", kInChart, kSheet, Copy::kAsIs, nullptr, kCustomView},
    {rid::kUserSViewEnd, "UserSViewEnd", kInBoth, kNothing, Copy::kAsIs},

    // Ranges of the sheet's own: merged cells, label ranges, hyperlinks,
    // validations, watches, protected ranges and other features.
    {rid::kMergeCells, "MergeCells", kInSheet, kCells, Copy::kAsIs},
    {rid::kLRng, "LRng", kInSheet, kCells, Copy::kAsIs},
    {rid::kHLink, "HLink", kInSheet, kCells, Copy::kAsIs},
    {rid::kHLinkTooltip, "HLinkTooltip", kInSheet, kCells, Copy::kAsIs},
    {rid::kDval, "DVal", kInSheet, kObjects, Copy::kAsIs},
    {rid::kDv, "Dv", kInSheet, kFormula | kCells, Copy::kJoined, r::formulas<rid::kDv>},
    {rid::kCellWatch, "CellWatch", kInSheet, kCells, Copy::kAsIs},
    {rid::kWebPub, "WebPub", kInBoth, kCells, Copy::kAsIs},
    {rid::kFeatHdr, "FeatHdr", kInSheet, kNothing, Copy::kAsIs},
    {rid::kFeat, "Feat", kInSheet, kCells, Copy::kAsIs},

    // Query tables.
    {rid::kQsi, "Qsi", kInSheet, kNothing, Copy::kAsIs, nullptr, kQueryTable},
    {rid::kDbOrParamQry, "DbOrParamQry", kInSheet, kNothing, Copy::kAsIs, nullptr, kQueryTable},
    {rid::kSxString, "SXString", kInSheet, kNothing, Copy::kAsIs, nullptr, kQueryTable},
    {rid::kQsiSxTag, "QsiSXTag", kInSheet, kNothing, Copy::kAsIs, nullptr, kQueryTable},
    {rid::kDbQueryExt, "DBQueryExt", kInSheet, kNothing, Copy::kAsIs, nullptr, kQueryTable},
    {rid::kExtString, "ExtString", kInSheet, kNothing, Copy::kAsIs, nullptr, kQueryTable},
    {rid::kOleDbConn, "OleDbConn", kInSheet, kNothing, Copy::kAsIs, nullptr, kQueryTable},
    {rid::kTxtQry, "TxtQry", kInSheet, kNothing, Copy::kAsIs, nullptr, kQueryTable},
    {rid::kQsir, "Qsir", kInSheet, kNothing, Copy::kAsIs, nullptr, kQueryTable},
    {rid::kQsif, "Qsif", kInSheet, kNothing, Copy::kAsIs, nullptr, kQueryTable},

    // Phonetic text and conditional formats.
    {rid::kPhoneticInfo, "PhoneticInfo", kInSheet, kFont | kCells, Copy::kRenumbered, r::phoneticInfo},
    {rid::kCondFmt, "CondFmt", kInSheet, kCells, Copy::kAsIs},
    {rid::kCf, "CF", kInSheet, kFormat | kColour | kFormula, Copy::kJoined, r::cf},
    {rid::kCondFmt12, "CondFmt12", kInSheet, kCells, Copy::kAsIs},
    {rid::kCf12, "CF12", kInSheet, kFormat | kColour | kFormula, Copy::kJoined, r::cf12},
    {rid::kCfEx, "CFEx", kInSheet, kFormat | kColour, Copy::kJoined, r::cfEx},

    // The sheet's tab and its VBA module.
    {rid::kSheetExt, "SheetExt", kInBoth, kColour, Copy::kRenumbered, r::sheetExt},
    {rid::kCodeName, "CodeName", kInSheet, kNothing, Copy::kAsIs, nullptr,
     "names the sheet's VBA module, which the copy does not bring: the copy's writer leaves it out"},
    {rid::kCodeName, "CodeName", kInChart, kNothing, Copy::kRefused, nullptr, "a chart with a VBA module of its own"},

    // Tables (list objects), a shared workbook's revisions, pivot tables.
    {rid::kFeatHdr11, "FeatHdr11", kInBoth, kStyles | kCells, Copy::kRefused, nullptr, kListObject},
    {rid::kFeature11, "Feature11", kInBoth, kStyles | kCells, Copy::kRefused, nullptr, kListObject},
    {rid::kFeature12, "Feature12", kInBoth, kStyles | kCells, Copy::kRefused, nullptr, kListObject},
    {rid::kList12, "List12", kInBoth, kStyles | kCells, Copy::kRefused, nullptr, kListObject},
    {rid::kRrSort, "RRSort", kInBoth, kSheet | kCells, Copy::kRefused, nullptr, "a shared workbook's revision"},
    {rid::kSxView, "SxView", kInBoth, kPivotCache | kCells, Copy::kRefused, nullptr, kPivotTable},
    {rid::kSxvd, "Sxvd", kInBoth, kPivotCache, Copy::kRefused, nullptr, kPivotTable},
    {rid::kSxvi, "SXVI", kInBoth, kPivotCache, Copy::kRefused, nullptr, kPivotTable},
    {rid::kSxvdEx, "SXVDEx", kInBoth, kPivotCache | kFormat, Copy::kRefused, nullptr, kPivotTable},
    {rid::kSxIvd, "SxIvd", kInBoth, kPivotCache, Copy::kRefused, nullptr, kPivotTable},
    {rid::kSxpi, "SXPI", kInBoth, kPivotCache, Copy::kRefused, nullptr, kPivotTable},
    {rid::kSxdi, "SXDI", kInBoth, kPivotCache | kFormat, Copy::kRefused, nullptr, kPivotTable},
    {rid::kSxli, "SXLI", kInBoth, kPivotCache, Copy::kRefused, nullptr, kPivotTable},
    {rid::kSxEx, "SXEx", kInBoth, kPivotCache, Copy::kRefused, nullptr, kPivotTable},
    {rid::kSxSelect, "SxSelect", kInBoth, kPivotCache | kCells, Copy::kRefused, nullptr, kPivotTable},
    {rid::kSxRule, "SxRule", kInBoth, kPivotCache, Copy::kRefused, nullptr, kPivotTable},
    {rid::kSxFilt, "SxFilt", kInBoth, kPivotCache, Copy::kRefused, nullptr, kPivotTable},
    {rid::kSxItm, "SxItm", kInBoth, kPivotCache, Copy::kRefused, nullptr, kPivotTable},
    {rid::kSxFormat, "SxFormat", kInBoth, kPivotCache, Copy::kRefused, nullptr, kPivotTable},
    {rid::kSxDxf, "SxDXF", kInBoth, kFont | kFormat | kColour, Copy::kRefused, nullptr, kPivotTable},
    {rid::kSxName, "SxName", kInBoth, kPivotCache, Copy::kRefused, nullptr, kPivotTable},
    {rid::kSxPair, "SXPair", kInBoth, kPivotCache, Copy::kRefused, nullptr, kPivotTable},
    {rid::kSxFmla, "SxFmla", kInBoth, kPivotCache | kFormula, Copy::kRefused, nullptr, kPivotTable},
    {rid::kSxFormula, "SXFormula", kInBoth, kPivotCache, Copy::kRefused, nullptr, kPivotTable},
    {rid::kSxViewEx, "SXViewEx", kInBoth, kPivotCache, Copy::kRefused, nullptr, kPivotTable},
    {rid::kSxth, "SXTH", kInBoth, kPivotCache, Copy::kRefused, nullptr, kPivotTable},
    {rid::kSxpiEx, "SXPIEx", kInBoth, kPivotCache, Copy::kRefused, nullptr, kPivotTable},
    {rid::kSxvdtEx, "SXVDTEx", kInBoth, kPivotCache, Copy::kRefused, nullptr, kPivotTable},
    {rid::kSxViewEx9, "SXViewEx9", kInBoth, kPivotCache, Copy::kRefused, nullptr, kPivotTable},
    {rid::kSxAddl, "SXAddl", kInBoth, kPivotCache | kStyles, Copy::kRefused, nullptr, kPivotTable},
    {rid::kSxViewLink, "SXViewLink", kInBoth, kPivotCache, Copy::kRefused, nullptr, kPivotTable},
    {rid::kPivotChartBits, "PivotChartBits", kInBoth, kPivotCache, Copy::kRefused, nullptr, kPivotTable},

    // Charts: records that name the workbook's fonts, formats and palette.
    {rid::kFontX, "FontX", kInChart, kFont, Copy::kRenumbered, r::fontX},
    {rid::kFbi, "Fbi", kInChart, kFont, Copy::kRenumbered, r::fbi},
    {rid::kFbi2, "Fbi2", kInChart, kFont, Copy::kRenumbered, r::fbi},
    {rid::kAlRuns, "AlRuns", kInChart, kFont, Copy::kRenumbered, r::alRuns},
    {rid::kFrtFontList, "FrtFontList", kInChart, kFont, Copy::kRenumbered, r::frtFontList},
    {rid::kIFmtRecord, "IFmtRecord", kInChart, kFormat, Copy::kRenumbered, r::iFmt},
    {rid::kBrai, "BRAI", kInChart, kFormat | kFormula, Copy::kRenumbered, r::brai},
    {rid::kLineFormat, "LineFormat", kInChart, kColour, Copy::kRenumbered, r::lineFormat},
    {rid::kAreaFormat, "AreaFormat", kInChart, kColour, Copy::kRenumbered, r::areaFormat},
    {rid::kMarkerFormat, "MarkerFormat", kInChart, kColour, Copy::kRenumbered, r::areaFormat},
    {rid::kText, "Text", kInChart, kColour, Copy::kRenumbered, r::textColour},
    {rid::kTick, "Tick", kInChart, kColour, Copy::kRenumbered, r::textColour},
    {rid::kGelFrame, "GelFrame", kInChart, kColour, Copy::kAsIs, nullptr,
     "its fill's palette colours lie in OfficeArt properties, which the copy leaves as they are"},
    {rid::kFont, "Font", kInChart, kNothing, Copy::kRefused, nullptr, "a chart with fonts of its own"},
    {rid::kPalette, "Palette", kInChart, kColour, Copy::kRefused, nullptr, "a chart with a palette of its own"},
    {rid::kMsoDrawingGroup, "MsoDrawingGroup", kInChart, kShapes, Copy::kRefused, nullptr,
     "a chart with a drawing group of its own"},
    {rid::kFrtWrapper, "FrtWrapper", kInChart, kColour, Copy::kRefused, nullptr,
     "a chart with a record wrapped in a future record, which the copy does not look into"},

    // Charts: the series' cached values.
    {rid::kDimensions, "Dimensions", kInChart, kNothing, Copy::kAsIs, nullptr, kSeriesCache},
    {rid::kNumber, "Number", kInChart, kNothing, Copy::kAsIs, nullptr, kSeriesCache},
    {rid::kLabel, "Label", kInChart, kNothing, Copy::kAsIs, nullptr, kSeriesCache},
    {rid::kBoolErr, "BoolErr", kInChart, kNothing, Copy::kAsIs, nullptr, kSeriesCache},
    {rid::kBlank, "Blank", kInChart, kNothing, Copy::kAsIs, nullptr, kSeriesCache},
    {rid::kSiIndex, "SIIndex", kInChart, kNothing, Copy::kAsIs},

    // Charts: everything else, which holds nothing of the workbook's.
    {rid::kUnits, "Units", kInChart, kNothing, Copy::kAsIs},
    {rid::kChart, "Chart", kInChart, kNothing, Copy::kAsIs},
    {rid::kSeries, "Series", kInChart, kNothing, Copy::kAsIs},
    {rid::kDataFormat, "DataFormat", kInChart, kNothing, Copy::kAsIs},
    {rid::kPieFormat, "PieFormat", kInChart, kNothing, Copy::kAsIs},
    {rid::kAttachedLabel, "AttachedLabel", kInChart, kNothing, Copy::kAsIs},
    {rid::kSeriesText, "SeriesText", kInChart, kNothing, Copy::kAsIs},
    {rid::kChartFormat, "ChartFormat", kInChart, kNothing, Copy::kAsIs},
    {rid::kLegend, "Legend", kInChart, kNothing, Copy::kAsIs},
    {rid::kSeriesList, "SeriesList", kInChart, kNothing, Copy::kAsIs},
    {rid::kBar, "Bar", kInChart, kNothing, Copy::kAsIs},
    {rid::kLine, "Line", kInChart, kNothing, Copy::kAsIs},
    {rid::kPie, "Pie", kInChart, kNothing, Copy::kAsIs},
    {rid::kArea, "Area", kInChart, kNothing, Copy::kAsIs},
    {rid::kScatter, "Scatter", kInChart, kNothing, Copy::kAsIs},
    {rid::kCrtLine, "CrtLine", kInChart, kNothing, Copy::kAsIs},
    {rid::kAxis, "Axis", kInChart, kNothing, Copy::kAsIs},
    {rid::kValueRange, "ValueRange", kInChart, kNothing, Copy::kAsIs},
    {rid::kCatSerRange, "CatSerRange", kInChart, kNothing, Copy::kAsIs},
    {rid::kAxisLine, "AxisLine", kInChart, kNothing, Copy::kAsIs},
    {rid::kCrtLink, "CrtLink", kInChart, kNothing, Copy::kAsIs},
    {rid::kDefaultText, "DefaultText", kInChart, kNothing, Copy::kAsIs},
    {rid::kObjectLink, "ObjectLink", kInChart, kNothing, Copy::kAsIs},
    {rid::kFrame, "Frame", kInChart, kNothing, Copy::kAsIs},
    {rid::kBegin, "Begin", kInChart, kNothing, Copy::kAsIs},
    {rid::kEnd, "End", kInChart, kNothing, Copy::kAsIs},
    {rid::kPlotArea, "PlotArea", kInChart, kNothing, Copy::kAsIs},
    {rid::kChart3d, "Chart3d", kInChart, kNothing, Copy::kAsIs},
    {rid::kPicF, "PicF", kInChart, kNothing, Copy::kAsIs},
    {rid::kDropBar, "DropBar", kInChart, kNothing, Copy::kAsIs},
    {rid::kRadar, "Radar", kInChart, kNothing, Copy::kAsIs},
    {rid::kSurf, "Surf", kInChart, kNothing, Copy::kAsIs},
    {rid::kRadarArea, "RadarArea", kInChart, kNothing, Copy::kAsIs},
    {rid::kAxisParent, "AxisParent", kInChart, kNothing, Copy::kAsIs},
    {rid::kLegendException, "LegendException", kInChart, kNothing, Copy::kAsIs},
    {rid::kShtProps, "ShtProps", kInChart, kNothing, Copy::kAsIs},
    {rid::kSerToCrt, "SerToCrt", kInChart, kNothing, Copy::kAsIs},
    {rid::kAxesUsed, "AxesUsed", kInChart, kNothing, Copy::kAsIs},
    {rid::kSBaseRef, "SBaseRef", kInChart, kCells, Copy::kAsIs},
    {rid::kSerParent, "SerParent", kInChart, kNothing, Copy::kAsIs},
    {rid::kSerAuxTrend, "SerAuxTrend", kInChart, kNothing, Copy::kAsIs},
    {rid::kPos, "Pos", kInChart, kNothing, Copy::kAsIs},
    {rid::kSerAuxErrBar, "SerAuxErrBar", kInChart, kNothing, Copy::kAsIs},
    {rid::kClrtClient, "ClrtClient", kInChart, kNothing, Copy::kAsIs},
    {rid::kSerFmt, "SerFmt", kInChart, kNothing, Copy::kAsIs},
    {rid::kChart3DBarShape, "Chart3DBarShape", kInChart, kNothing, Copy::kAsIs},
    {rid::kBopPop, "BopPop", kInChart, kNothing, Copy::kAsIs},
    {rid::kAxcExt, "AxcExt", kInChart, kNothing, Copy::kAsIs},
    {rid::kDat, "Dat", kInChart, kNothing, Copy::kAsIs},
    {rid::kPlotGrowth, "PlotGrowth", kInChart, kNothing, Copy::kAsIs},
    {rid::kBopPopCustom, "BopPopCustom", kInChart, kNothing, Copy::kAsIs},
    {rid::kChartFrtInfo, "ChartFrtInfo", kInChart, kNothing, Copy::kAsIs},
    {rid::kStartBlock, "StartBlock", kInChart, kNothing, Copy::kAsIs},
    {rid::kEndBlock, "EndBlock", kInChart, kNothing, Copy::kAsIs},
    {rid::kStartObject, "StartObject", kInChart, kNothing, Copy::kAsIs},
    {rid::kEndObject, "EndObject", kInChart, kNothing, Copy::kAsIs},
    {rid::kCatLab, "CatLab", kInChart, kNothing, Copy::kAsIs},
    {rid::kYMult, "YMult", kInChart, kNothing, Copy::kAsIs},
    {rid::kDataLabExt, "DataLabExt", kInChart, kNothing, Copy::kAsIs},
    {rid::kDataLabExtContents, "DataLabExtContents", kInChart, kNothing, Copy::kAsIs},
    {rid::kCrtLayout12, "CrtLayout12", kInChart, kNothing, Copy::kAsIs},
    {rid::kCrtLayout12A, "CrtLayout12A", kInChart, kNothing, Copy::kAsIs},
    {rid::kCrtMlFrt, "CrtMlFrt", kInChart, kNothing, Copy::kAsIs},
    {rid::kCrtMlFrtContinue, "CrtMlFrtContinue", kInChart, kNothing, Copy::kAsIs},
    {rid::kShapePropsStream, "ShapePropsStream", kInChart, kNothing, Copy::kAsIs},
    {rid::kTextPropsStream, "TextPropsStream", kInChart, kNothing, Copy::kAsIs},
    {rid::kRichTextStream, "RichTextStream", kInChart, kNothing, Copy::kAsIs},
};
// clang-format on

bool standsIn(Where where, bool inChart) {
  return (static_cast<unsigned>(where) & static_cast<unsigned>(inChart ? Where::kChart : Where::kSheet)) != 0;
}

// Each substream's kinds by record id: 1 + the kind's place in the
// catalogue, 0 for none.
struct Lookup {
  std::vector<std::uint16_t> sheet, chart;
};

const Lookup& lookup() {
  static const Lookup built = [] {
    Lookup l{std::vector<std::uint16_t>(0x10000), std::vector<std::uint16_t>(0x10000)};
    for (std::size_t i = 0; i < std::size(kCatalogue); ++i) {
      const RecordKind& kind = kCatalogue[i];
      if (standsIn(kind.where, false)) l.sheet[kind.id] = static_cast<std::uint16_t>(i + 1);
      if (standsIn(kind.where, true)) l.chart[kind.id] = static_cast<std::uint16_t>(i + 1);
    }
    return l;
  }();
  return built;
}

}  // namespace

const RecordKind* recordKind(std::uint16_t id, bool inChart) {
  const Lookup& l = lookup();
  const std::uint16_t at = (inChart ? l.chart : l.sheet)[id];
  return at == 0 ? nullptr : &kCatalogue[at - 1];
}

std::span<const RecordKind> recordCatalogue() { return kCatalogue; }

}  // namespace velumar::xls
