// The contract of the engine's own CSV reading: the office's reading of
// today, field spelling by field spelling (value, kind and number format),
// both read back from the workbooks they saved; where they differ, the
// engine reads the field as Excel does on a Japanese system.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csv_workbook.h"
#include "office_application.h"
#include "office_testkit.h"
#include "paths.h"
#include "xls_application.h"

namespace velumar {
namespace {

using namespace testkit;

// A field as Excel reads it.
struct Reading {
  bool text = false;
  double value = 0;
  std::string format = {};  // as the office shows it
  std::string shown = {};   // a text's text, where given
};

struct Spelling {
  std::string field;  // as the file has it, quotes and all
  // Where the engine reads it otherwise than the office: as Excel does.
  std::optional<Reading> excel = std::nullopt;
  // A formula outside the engine's subset: the office evaluates it, and
  // the engine leaves the file to it.
  bool formula = false;
};

const Reading kText{true};
const Reading kExcelDate1{false, 1, "YYYY/M/D"};    // Excel counts from 1900/1/1; the office from 1899/12/30
const Reading kExcelLeapDay{false, 60, "YYYY/M/D"};  // Excel's 1900/2/29, which the office does not have

const Spelling kSpellings[] = {
    // numbers, signs and leading zeros
    {"0"}, {"1"}, {"-1"}, {"+1"}, {"123"}, {"0123"}, {"007"}, {"000"}, {"-0"}, {"1.5"}, {".5"}, {"-.5"}, {"5."},
    {"1 234"}, {"12-"}, {"12+"}, {"(12)"}, {"-(12)"}, {"123456789012345678"}, {"0.1"}, {"3.14159265358979323"},
    {" 12 "}, {R"~(" 12")~"}, {R"~("12 ")~"}, {"\"\t12\""}, {"20240115"}, {"1.0"}, {"1.50"}, {"0.0001"},
    {"123456789012"}, {"1234567890123456"}, {"99999999999999999999"}, {"-0.0"}, {"--1"}, {"+-1"}, {"(-12)"}, {"(12"},
    {"12)"}, {"( 12 )"}, {"- 12"}, {"12 -"}, {"+ 12"}, {R"~("1.5")~"}, {R"~("0123")~"}, {"0.00"}, {"-.0"}, {"　12　"},
    {"12　"},
    // thousands separators, right and wrong
    {R"~("1,234")~"}, {R"~("1,23")~"}, {R"~("12,34,567")~"}, {R"~("1,2345")~"}, {R"~("1,234.5")~"}, {R"~("-1,234")~"},
    {R"~("1,,234")~"}, {R"~(",123")~"}, {R"~("123,")~"}, {R"~("1,234,567")~"}, {R"~("+1,234")~"}, {R"~("(1,234)")~"},
    {"1,5"}, {R"~("1,234,56")~"}, {R"~("1,23,456")~"}, {R"~("12,345,678.9")~"}, {"1234,567"}, {"12,3456"},
    {R"~("1,234,5678")~"},
    // exponents
    {"1e5"}, {"1E5"}, {"1e-5"}, {"1.5e+3"}, {"1e"}, {"e5"}, {"-1.5e-3"}, {"1e+"}, {"1.e5"}, {".e5"},
    {R"~("1,234e3")~"}, {"1.5e3.5"}, {"1e-400"}, {"1e308"}, {"9.99999999999999E+307"}, {"4.9e-324"},
    {"1e05"}, {"1E+05"}, {"1e+005"}, {"-1e5"}, {"(1e5)"}, {"1e5-"}, {"1000e3"},
    // beyond Excel's largest number, 9.99999999999999E+307: text in Excel, the largest double in the office
    {"1e400", kText}, {"2e308", kText},
    // full-width digits and signs
    {"－１"}, {"－1"}, {"１－１"}, {"1．5"}, {"１,２３４"}, {"１２３"}, {"１．５"}, {"＋５"}, {"１，２３４"}, {"１Ｅ５"}, {"－１，２３４"}, {"（１２）"}, {"１２－"}, {"１．"}, {"．５"},
    {R"~("１２３")~"},
    // percentages
    {"50%"}, {"5.5%"}, {"-10%"}, {"%"}, {"50 %"}, {"５０％"}, {R"~("1,000%")~"}, {"%50"}, {"1e5%"}, {"50%%"}, {"(50%)"},
    {"-50%"}, {"50%-"}, {"1,234.5%"}, {".5%"}, {"5.%"}, {"2 3/4%"},
    // yen amounts and other currency signs
    {"￥1000"}, {"¥1000"}, {R"~(\1000)~"}, {R"~("￥1,234")~"}, {"￥-100"}, {"-￥100"}, {"￥ 100"}, {"1000円"}, {"$100"},
    {R"~("￥1,234.5")~"}, {"￥0"}, {R"~(\-100)~"}, {"(￥100)"}, {"￥１００"}, {"￥1e3"}, {"1000￥"}, {"€100"},
    {R"~("$1,000")~"}, {R"~("1,234円")~"}, {"¥-1,000"}, {R"~(\1,000)~"}, {"￥-1,234.56"}, {"-￥1,234"},
    {R"~("￥ 1,234")~"}, {"￥－１００"}, {"￥50%"}, {"￥"}, {"￥-"}, {"￥(100)"}, {"￥100-"}, {"100-￥"},
    // fractions
    {"1 1/2"}, {"１ １/２"}, {"1 3/16"}, {"-1 1/2"}, {"0 1/2"}, {"1 1/0"}, {"1 2/3"}, {"12 1/2"},
    {"1  1/2"}, {"1 1/2 "}, {"-1/2"}, {"+1/2"}, {"1 -1/2"}, {"4 1/3"}, {"5 10/16"}, {"1 12/100"},
    // dates
    {"1.2.3"}, {"2024/01/15"}, {"2024/1/15"}, {"2024-01-15"}, {"2024.01.15"}, {"24/1/15"}, {"1/15"}, {"1/2"}, {"3-4"},
    {"2026/2/30"}, {"2024/2/29"}, {"2023/2/29"}, {"2024/13/1"}, {"2024/0/1"}, {"9999/12/31"}, {"2024年1月15日"},
    {"1月15日"}, {R"~("Jan 15, 2024")~"}, {"15-Jan-2024"}, {"2024/1/15(月)"}, {"01/15/2024"}, {"15/01/2024"},
    {"2024-1"}, {"1-2-3"}, {"2024/1/15/1"}, {"#N/A"}, {"#DIV/0!"}, {"3/4"}, {"1/0"}, {"0/0"}, {"1/32"}, {"12/31"},
    {"13/1"}, {"2/30"}, {"1.5.2024"}, {"2024年1月"}, {"1月"}, {"1日"}, {"2024年"}, {"3-4-5"}, {"2024/1/15 10"},
    {"２０２４／１／１５"}, {"２０２４－０１－１５"}, {"１／２"}, {"２０２４年１月１５日"}, {"99/1/1"}, {"29/1/1"}, {"30/1/1"}, {"0/1/1"},
    {"2024/1-15"}, {R"~("2024/1/15")~"}, {"1/1/1"}, {"12/1/1"}, {"12.3.4"}, {"2024.13.1"}, {"2001.2.3.4"},
    {R"~("2024/1/15 ")~"}, {"2024/01"},
    // Excel's dates run from 1900/1/1 (serial 1), with a 29 February in 1900, to 9999/12/31; before and
    // after that the office has dates of its own, which Excel cannot show
    {"1900/1/1", kExcelDate1}, {"1900/2/29", kExcelLeapDay}, {"1899/12/31", kText}, {"0001/1/1", kText},
    {"100/1/1", kText}, {"999/1/1", kText}, {"1000/1/1", kText}, {"-2024/1/15", kText}, {"10000/1/1", kText},
    // Japanese era dates
    {"令和6年1月15日"}, {"R6/1/15"}, {"平成31年4月30日"}, {"H31.4.30"}, {"令和元年5月1日"}, {"H1.1.8"}, {"S64.1.7"}, {"明治45年7月30日"},
    // times
    {"10:30"}, {"9:05"}, {"12:60"}, {"25:00"}, {"10:30:15"}, {"10:30:15.5"}, {"0:00"}, {"24:00"}, {"10:30 AM"},
    {"10:30PM"}, {"午前10:30"}, {"10時30分"}, {"1:2:3"}, {"99:99"}, {"-1:00"}, {"10:"}, {":30"}, {"12:30:60"}, {"100:00"},
    {"１０：３０"}, {"0:30:00"}, {"15:30:00 2024"}, {"12:30 午後"}, {"00:00:00"}, {"23:59:59"}, {"1:30:45 PM"}, {"1:30 午後"},
    {"午後1:30"}, {"1:30午後"}, {"13:30 午後"}, {"10:30:15.123456"}, {"0:0"}, {"0:0:0"}, {"1:1"},
    {"10:5"}, {"10:05:5"}, {"123:45:67"}, {"-0:30"}, {"-10:30:00"}, {"+10:30"}, {"1:30:30.5"}, {"24:00:00"},
    {"23:59:59.999"}, {"23:59:59.9999"}, {"12:00 午前"}, {"0:30 午前"}, {"12:30 午前"}, {"10:30 "}, {" 10:30"},
    {"12:30:15 午後"},
    // dates with times
    {"2024/01/15 10:30"}, {"2024/2/1 9:05"}, {"2024/1/15 10:30:15"}, {"2024-01-15 10:30"}, {"2024/1/15 25:00"},
    {"2024/1/15T10:30"}, {"2024-01-15T10:30:00"}, {"2024/1/15 10:30 PM"}, {"2024/1/15  10:30"}, {"10:30 2024/1/15"},
    {"2024/1/15 10:30:15.25"}, {"2024/1/15 0:00"}, {"2024/1/1 24:00"}, {"2024/1/15 10:30:"}, {"2024-1-15 10:30"},
    {"2024-01-15T10:30"}, {"2024/1/15 1:30 午後"}, {"2024/01/15 9:05:00"}, {"2024年1月15日 10:30"}, {"2024年1月15日10時30分"},
    {"1月15日 10:30"}, {"1/15 10:30"}, {"2024/1/15 23:59:59.9999"}, {"2024/12/31 24:00"}, {"2024/1/15 10:30:15.5"},
    {"2024/1/15 10:30 "}, {"2024-01-15 10:30:15"}, {"2024-01-15 9:05"}, {"2024-01-15 10:30:15.5"},
    {"2024/2/30 10:30"}, {"2024.1.15 10:30"},
    // truth values
    {"TRUE"}, {"true"}, {"True"}, {"FALSE"}, {"false"}, {R"~("TRUE")~"}, {"yes"}, {"真"}, {"ＴＲＵＥ"}, {R"~(" TRUE")~"},
    {"TRUE1"}, {"-TRUE"},
    // formulas and what only looks like one
    {"=SUM(1;2)", {}, true}, {"'=1"}, {"="}, {"+1+1"}, {"-1-1"}, {"@SUM(1)"}, {"=TODAY()", {}, true},
    {"=A1 + 1", {}, true}, {"=B1=1", {}, true}, {"=TRUE", {}, true}, {"=total", {}, true}, {"=f!A1", {}, true},
    // text
    {"−1"}, {"1d"}, {"0x10"}, {"1_000"}, {"abc"}, {"日本語"}, {R"~(" padded ")~"}, {"'quoted"}, {R"~("a""b")~"}, {"ｶﾅ"},
    {R"~(" ")~"}, {"#VALUE!"}, {"NaN"}, {"inf"}, {"Infinity"}, {"."}, {"-"}, {"+"}, {R"~("ab"cd)~"}, {R"~(ab"cd")~"},
    // what ledgers and address lists hold
    {"03-1234-5678"}, {"090-1234-5678"}, {"100-0001"}, {"〒100-0001"}, {"1-1"}, {"12-31"}, {"0000123"}, {"ABC-123"},
    {"1.23E-10"}, {"2024/02/29 00:00:00"}, {"2024/1/1 9:00:00"}, {"R06.01.15"}, {"2024/1/1～2024/1/31"}, {"No.1"},
    {"1-1-1"}, {"10.5.3"}, {"5/5/5"}, {"9:00-18:00"}, {"3月"}, {"１月１日"}, {"2024年01月05日"}, {"24年1月5日"},
    // NUL characters
    {std::string("a\0b", 3)}, {std::string("1\0", 2)}, {std::string("\0", 1)}, {std::string("\"\0\"", 3)},
    // a field over lines, and quoted separators
    {"\"a\r\nb\""}, {"\"x\ny\""}, {"\"みかん、箱\""}, {"\"1,2\",\"3\""}, {"a,,b"}, {",,c"},
};

// The cells the formulas below read, in row 1; each formula then has a row
// of its own in column A.
const std::string kFormulaCells = "1,2,abc,3.5,,-4,\" x  y \"\r\n";

// A text a formula gives, as Excel caches it (the office engine too, which
// works such formulas out again before it saves them).
Reading excelText(const std::string& text) { return {true, 0, {}, text}; }

// Formulas the engine works out itself, as the file has them.
const Spelling kFormulas[] = {
    // arithmetic, its errors, and precedence
    {"=A1+B1"}, {"=A1-B1*D1"}, {"=(A1-B1)*D1"}, {"=A1/0"}, {"=C1+1"}, {"=C1/0"}, {"=-2^2"}, {"=2^10"}, {"=2^3^2"},
    {"=1/3"}, {"=A1*10%"}, {"=-5%"}, {"=+A1"}, {"=E1"}, {"=E1+1"}, {"=$A$1+B$1+$D1"}, {"=1E+3"}, {"=.5"},
    {"=F1*F1*F1"}, {"=D1/7"},
    // a formula read by another, above and below it (the SUM two rows down)
    {"=A2*2"}, {"=A24+1"},
    // functions of numbers
    {"=SUM(A1:G1)"}, {R"~("=SUM(A1,B1,10)")~"}, {"=AVERAGE(A1:G1)"}, {"=MIN(A1:G1)"}, {"=MAX(A1:G1)"},
    {"=COUNT(A1:G1)"}, {"=COUNTA(A1:G1)"}, {R"~("=PRODUCT(A1:B1,D1)")~"}, {R"~("=ROUND(D1*1.08,0)")~"},
    {R"~("=ROUNDUP(D1/3,2)")~"}, {R"~("=ROUNDDOWN(-D1,0)")~"}, {"=INT(F1/3)"}, {"=ABS(F1)"}, {R"~("=MOD(F1,3)")~"},
    {"=SIGN(F1)"}, {"=LEN(C1)"}, {"=LEN(G1)+LEN(E1)"}, {R"~("=AVERAGE(C1,A1)")~"},
    // conditions and truth values
    {R"~("=IF(A1>1,1,2)")~"}, {R"~("=IF(A1<B1,A1,B1)")~"}, {R"~("=IF(C1=""ABC"",1,0)")~"}, {R"~("=IF(E1,1,0)")~"},
    {R"~("=AND(A1>0,B1>0)")~"}, {R"~("=OR(A1>5,B1>5)")~"}, {"=NOT(A1)"}, {"=NOT(E1)"}, {R"~("=IF(ISBLANK(E1),1,0)")~"},
    // texts
    {R"~(="x"&A1)~", excelText("x1")}, {R"~("=C1&""-""&D1")~", excelText("abc-3.5")},
    {R"~("=IF(A1>0,""pos"",""neg"")")~", excelText("pos")}, {"=UPPER(C1)", excelText("ABC")},
    {R"~("=LEFT(C1,2)")~", excelText("ab")}, {R"~("=MID(C1,2,1)")~", excelText("b")}, {"=RIGHT(C1)", excelText("c")},
    {R"~("=CONCATENATE(C1,""/"",A1)")~", excelText("abc/1")}, {"=TRIM(G1)", excelText("x y")},
    {R"~("=LOWER(""ÀB"")")~", {}, true}, {R"~("=REPT(""ab"",3)")~", excelText("ababab")},
    {R"~(=F1&"")~", excelText("-4")}, {R"~(="日本"&C1)~", excelText("日本abc")},
    // an empty cell reached through parentheses or IF, and a plus, which
    // leaves a text or an empty cell as it is
    {"=COUNTA((E1))"}, {R"~("=COUNTA(IF(1,E1),C1)")~"}, {"=+C1", excelText("abc")}, {R"~(=+E1&"x")~", excelText("x")},
    {"=LEN(+C1)"},
};

// Sheets read back from a target the engine copied the CSV file's sheet into.
class CsvReading : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { OfficeKit::shutdown(); }

  // The copy of the file's sheet in a saved target, through `app`.
  SheetData copied(sheets::Application& app, const std::string& csv) {
    const std::string target = dir / ("target" + std::to_string(++targets_) + ".xls");
    OfficeKit::instance().makeXls(target, {{"t1", {{"A1", "t"}}}});
    app.workbooks()->open(target);
    auto book = app.bind(csv);
    auto targetBook = app.workbooks()->item(files::fileName(target));
    book->sheets()->item(1)->asWorksheet()->copyAfter(*targetBook->sheets()->item(1));
    book->close();
    targetBook->save();
    app.quit();
    return OfficeKit::instance().read(target).sheet(files::stem(csv));
  }
  SheetData office(const std::string& csv) {
    office::OfficeOptions options;
    options.profilePrefix = uniquePrefix("csv-reading");
    return copied(*office::startApplication(options), csv);
  }
  SheetData native(const std::string& csv) { return copied(*xls::startApplication({uniquePrefix("csv-reading")}), csv); }

  TempFolder dir;

 private:
  int targets_ = 0;
};

std::string described(const CellData& c) {
  char value[40];
  std::snprintf(value, sizeof value, "%.17g", c.value);
  return (c.isText ? "text " : "number ") + std::string(value) + " [" + c.shown + "] " + c.numberFormat;
}

// The cells of one row of the sheet, by address.
std::vector<std::pair<std::string, const CellData*>> rowOf(const SheetData& sheet, int row) {
  std::vector<std::pair<std::string, const CellData*>> cells;
  for (const auto& [address, cell] : sheet.cells) {
    const size_t digits = address.find_first_of("0123456789");
    if (std::stoi(address.substr(digits)) == row) cells.emplace_back(address, &cell);
  }
  return cells;
}

TEST_F(CsvReading, EverySpellingReadsAsTheOfficeReadsItOrAsExcelDoes) {
  std::string csv;
  std::vector<const Spelling*> rows;
  for (const Spelling& s : kSpellings) {
    if (s.formula) continue;
    rows.push_back(&s);
    csv += s.field + "\r\n";
  }
  // In Shift_JIS what the code page lacks (¥, €) becomes another character
  // for both readings alike.
  const struct {
    const char* name;
    std::string bytes;
  } encodings[] = {{"UTF-8", csv}, {"Shift_JIS", shiftJis(csv)}, {"UTF-16", utf16(csv, false)}};
  for (const auto& encoding : encodings) {
    SCOPED_TRACE(encoding.name);
    writeBytes(dir / "fields.csv", encoding.bytes);
    const SheetData byOffice = office(dir / "fields.csv");
    const SheetData byEngine = native(dir / "fields.csv");
    int row = 1;
    for (const Spelling* s : rows) {
      SCOPED_TRACE("field " + s->field);
      const auto theirs = rowOf(byOffice, row), ours = rowOf(byEngine, row);
      ++row;
      if (s->excel) {
        ASSERT_EQ(ours.size(), 1u);
        EXPECT_EQ(ours[0].second->isText, s->excel->text) << described(*ours[0].second);
        if (!s->excel->text) {
          EXPECT_EQ(ours[0].second->value, s->excel->value) << described(*ours[0].second);
          EXPECT_EQ(ours[0].second->numberFormat, s->excel->format);
        }
        continue;
      }
      ASSERT_EQ(ours.size(), theirs.size());
      for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(ours[i].first, theirs[i].first);
        EXPECT_EQ(described(*ours[i].second), described(*theirs[i].second));
        EXPECT_EQ(ours[i].second->font, theirs[i].second->font);
      }
    }
  }
}

// A sheet of formulas the engine takes: each reads back with the office's
// formula and value, and a text as Excel caches it.
TEST_F(CsvReading, FormulasReadAsTheOfficeReadsThemOrAsExcelDoes) {
  std::string csv = kFormulaCells;
  std::vector<const Spelling*> rows;
  for (const Spelling& s : kFormulas) {
    if (s.formula) continue;
    rows.push_back(&s);
    csv += s.field + "\r\n";
  }
  // Taken by the engine, not handed on to the office.
  EXPECT_NO_THROW(xls::csvWorkbookStream(csv, "f.csv", {"f"}));
  writeBytes(dir / "formulas.csv", csv);
  const SheetData byOffice = office(dir / "formulas.csv");
  const SheetData byEngine = native(dir / "formulas.csv");
  int row = 2;
  for (const Spelling* s : rows) {
    SCOPED_TRACE("formula " + s->field);
    const std::string address = "A" + std::to_string(row++);
    ASSERT_TRUE(byEngine.cells.count(address));
    ASSERT_TRUE(byOffice.cells.count(address));
    const CellData& ours = byEngine.cells.at(address);
    const CellData& theirs = byOffice.cells.at(address);
    EXPECT_EQ(ours.formula, theirs.formula);
    if (s->excel) {
      // A formula cell reads as neither text nor number: its text shows.
      EXPECT_EQ(ours.shown, s->excel->shown) << described(ours);
    }
    EXPECT_EQ(described(ours), described(theirs));
  }
}

TEST_F(CsvReading, FormulasAreLeftToTheOffice) {
  for (const Spelling& s : kSpellings) {
    if (!s.formula) continue;
    EXPECT_THROW(xls::csvWorkbookStream("a,1\r\n" + s.field + "\r\n", "f.csv", {"f"}), xls::CsvFormulaError) << s.field;
  }
  for (const Spelling& s : kFormulas) {
    if (!s.formula) continue;
    EXPECT_THROW(xls::csvWorkbookStream(kFormulaCells + s.field + "\r\n", "f.csv", {"f"}), xls::CsvFormulaError)
        << s.field;
  }
}

}  // namespace
}  // namespace velumar
