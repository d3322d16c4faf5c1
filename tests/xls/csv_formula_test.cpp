// CSV formulas the engine takes itself: the tokens it writes for them, the
// values it works out, and what it leaves to the office.
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "biff_ids.h"
#include "csv_formula.h"
#include "csv_workbook.h"

namespace velumar::xls {
namespace {

std::u16string wide(const std::string& s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += c;
      ++i;
    } else {  // three-byte UTF-8, all the tests use
      out += static_cast<char16_t>((c & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F));
      i += 3;
    }
  }
  return out;
}

std::string hex(const Bytes& b) {
  std::string out;
  char two[3];
  for (std::uint8_t x : b) {
    std::snprintf(two, sizeof two, "%02x", x);
    out += two;
  }
  return out;
}

// Token arrays as Excel saves them; the office writes the same for these.
TEST(CsvFormulaTokens, AreWrittenAsExcelSavesThem) {
  const struct {
    const char* formula;
    const char* tokens;
  } cases[] = {
      {"=A1+B1", "44000000c044000001c003"},                // references as values of an operator
      {"=$A$1*B$2", "4400000000440100014005"},           // absolute column and row
      {"=1+70000", "1e01001f000000000017f14003"},        // PtgInt up to 65535, PtgNum beyond
      {"=1.0", "1e0100"},                                   // a whole number however written
      {"=-2^2", "1e0200131e020007"},                        // negation before the power
      {"=-5%", "1e05001314"},                               // and before the percent sign
      {"=2^3^2", "1e02001e0300071e020007"},                 // powers from the left
      {"=(1+2)*3", "1e01001e020003151e030005"},
      {"=\"a\"&\"\xE6\x97\xA5\"", "17010061170101e56508"},  // a text beyond Latin-1 in UTF-16
      {"=SUM(A1:B2)", "250000010000c001c0191000" "00"},     // one argument: PtgAttrSum, a range by reference
      {"=SUM(A1,2)", "24000000c01e020042020400"},           // more: PtgFuncVar
      {"=ROUND(A1,2)", "44000000c01e0200411b00"},           // a fixed count: PtgFunc
      {"=LEN(a1)", "44000000c0412000"},
      {"=AND(A1>0,B1)", "44000000c01e00000d24000001c042022400"},
      // IF skips the branch it does not take; a missing third argument.
      {"=IF(A1,\"y\",2)", "44000000c01902080017010079" "19080a00" "1e0200" "19080300" "42030100"},
      {"=IF(A1,B1)", "44000000c019020900" "24000001c0190803004202010" "0"},
      {"=SUM((E1))", "24000004c01519100000"},               // parentheses keep a reference a reference
      {"=AND(ISBLANK(12-D1))", "1e0c0044000003c00441810042012400"},  // functions of values inside take values
      {"=TRUE<>FALSE", "1d011d000e"},
      {"=COUNTA(IF(A1,B1))", "44000000c01902090024000001c019080300220201004201a900"},  // IF where a reference is wanted
      {"=MAX(A1:A3)-MIN(A1:A3)", "250000020000c000c04201070025000002" "0000c000c042010600" "04"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    const auto node = parseCsvFormula(wide(c.formula));
    ASSERT_TRUE(node);
    const auto tokens = formulaTokens(*node);
    ASSERT_TRUE(tokens);
    EXPECT_EQ(hex(*tokens), c.tokens);
  }
}

TEST(CsvFormulaTokens, WhatExcelReadsOtherwiseIsNotTaken) {
  // Not taken: what Excel reads otherwise than the office (a comparison of
  // joined texts), and what the engine leaves alone.
  for (const char* f : {"=SUM(1;2)", "=A1 + 1", "=Sheet1!A1", "=[book.xls]S!A1", "=total", "=TODAY()", "=RAND()",
                        "=VLOOKUP(1,A1:B2,2)", "=A:A", "=1:1", "=B2:A1", "=IW1", "=A65537", "=A0", "={1,2}", "=#N/A",
                        "=SUM(1,)", "=ROUND(1)", "=1+", "=(1", "=\"a", "=1e999", "=SUM(A1:B2,,1)", "=$$A1", "=A1:",
                        "=1A", "=TRUE()", "=A1&\"x\"=B1", "=A1=\"x\"&B1"}) {
    EXPECT_FALSE(parseCsvFormula(wide(f))) << f;
  }
  // Nesting deeper than Excel's.
  EXPECT_FALSE(parseCsvFormula(u"=" + std::u16string(100, '(') + u"1" + std::u16string(100, ')')));
  EXPECT_FALSE(parseCsvFormula(u"=" + std::u16string(100, '-') + u"1"));
  // A range where one value is wanted: Excel intersects it with the cell.
  for (const char* f : {"=A1:A3+1", "=LEN(A1:A2)", "=SUM(ABS(A1:A2))"}) {
    const auto node = parseCsvFormula(wide(f));
    ASSERT_TRUE(node) << f;
    EXPECT_FALSE(formulaTokens(*node)) << f;
  }
}

// The cached value of the formula cell at (row, column), as text: a number
// printed, "text:...", "bool:...", "error:0x..".
std::string cached(const Bytes& stream, int row, int column) {
  const Records records = readRecords(stream);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Bytes& d = records[i].data;
    if (records[i].id != rid::kFormula || u16(d, 0) != row || u16(d, 2) != column) continue;
    if (d[12] != 0xFF || d[13] != 0xFF) {
      double v;
      std::memcpy(&v, d.data() + 6, sizeof v);
      char buf[40];
      std::snprintf(buf, sizeof buf, "%.17g", v);
      return buf;
    }
    char buf[24];
    switch (d[6]) {
      case 0: {
        if (i + 1 >= records.size() || records[i + 1].id != rid::kString) return "text without STRING";
        const Bytes& s = records[i + 1].data;
        std::string t;
        for (std::size_t k = 0; k < u16(s, 0); ++k) t += static_cast<char>(s[2] ? s[3 + 2 * k] : s[3 + k]);
        return "text:" + t;
      }
      case 1: return d[8] ? "bool:TRUE" : "bool:FALSE";
      case 2: std::snprintf(buf, sizeof buf, "error:0x%02x", d[8]); return buf;
      case 3: return "text:";
      default: return "?";
    }
  }
  return "none";
}

// Row 1 of each case holds the cells; row 2, column A the formula, quoted.
TEST(CsvFormulaValues, AreExcelsWhereTheOfficeAgrees) {
  const struct {
    const char* cells;
    const char* formula;
    const char* value;
  } cases[] = {
      {"1,2", "=A1+B1", "3"},
      {"1,2", "=A1/B1*3", "1.5"},
      {"1,0", "=A1/B1", "error:0x07"},
      {"1,abc", "=A1+B1", "error:0x0f"},                      // a text that is no number
      {"1,abc", "=B1&A1&\"!\"", "text:abc1!"},
      {"1,", "=B1", "0"},                                      // an empty cell shows 0
      {"1,", "=B1&\"x\"", "text:x"},                           // and is an empty text
      {"1,", "=IF(A1,\"\")", "text:"},
      {"0.5,x", "=C1=0", "none"},                              // a truth value the office holds as a number: not taken
      {"2,x", "=IF(A1>1,\"big\",\"small\")", "text:big"},
      {"2,x", "=IF(A1>5,\"big\")", "none"},                    // FALSE left as a truth value
      {"1,2,3", "=SUM(A1:C1)/COUNT(A1:C1)", "2"},
      {"1,x,,3", "=COUNTA(A1:D1)&\"/\"&AVERAGE(A1:D1)", "text:3/2"},
      {",x", "=COUNTA((A1),IF(1,A1),B1,\"\")", "2"},            // an empty cell is no value, however reached
      {",abc", "=+B1&+A1&LEN(+B1)", "text:abc3"},             // a plus leaves its operand as it is
      {"x,y", "=AVERAGE(A1:B1)", "error:0x07"},
      {"x,y", "=MAX(A1:B1)", "0"},
      {"1,2,3", "=PRODUCT(A1:C1,2)", "12"},
      {"5,3", "=AND(A1>B1,B1>0)", "bool:TRUE"},
      {"5,3", "=NOT(OR(A1<B1,B1<0))", "bool:TRUE"},
      {"5,-3", "=MOD(A1,B1)&\",\"&MOD(-A1,-B1)", "text:-1,1"},
      {"2.5,-2.5", "=ROUND(A1,0)+ROUND(B1,0)*10", "-27"},    // ties away from zero
      {"1234.5678", "=ROUNDUP(A1,2)", "1234.5699999999999"},
      {"1234.5678", "=ROUNDDOWN(A1,-2)", "1200"},
      {"-2.5", "=INT(A1)", "-3"},
      {"  a  b ", "=\"[\"&TRIM(A1)&\"]\"", "text:[a b]"},
      {"Hello", "=UPPER(A1)&LOWER(A1)&LEN(A1)", "text:HELLOhello5"},
      {"abcdef", "=LEFT(A1,2)&MID(A1,3,2)&RIGHT(A1)&RIGHT(A1,9)", "text:abcdfabcdef"},
      {"100000000000000,0.125", "=A1&\"/\"&B1&\"/\"&-B1*8", "text:100000000000000/0.125/-1"},
      {"abc", "=CONCATENATE(A1,1.5,\"-\",A1=\"ABC\")", "none"},  // a truth value as text
      {"abc", "=IF(A1=\"ABC\",1,0)", "1"},                       // texts compared without case
      {"abc", "=IF(A1<\"abd\",1,0)", "1"},
      {"10", "=A1*10%", "1"},
      {"3", "=-A1^2", "9"},
      {"=1+1", "=A1*A1", "4"},                                   // a formula's value read by another
      {"=B1,=A1", "=1", "none"},                                 // a cycle
      {"=A1", "=1", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cells) + " / " + c.formula);
    std::string quoted = "\"";
    for (const char* p = c.formula; *p; ++p) quoted += *p == '"' ? std::string("\"\"") : std::string(1, *p);
    const std::string csv = std::string(c.cells) + "\r\n" + quoted + "\"\r\n";
    std::string value;
    try {
      value = cached(csvWorkbookStream(csv, "f.csv", {"f"}), 1, 0);
    } catch (const CsvFormulaError&) {
      value = "none";
    }
    EXPECT_EQ(value, c.value);
  }
}

// Where Excel and the office might differ, the file is the office's.
TEST(CsvFormulaValues, UncertainValuesLeaveTheFileToTheOffice) {
  for (const char* csv : {
           "TRUE,1\r\n=SUM(A1:B1)\r\n",             // Excel passes over a truth value in a range; the office adds it
           "TRUE\r\n=A1*1\r\n",                     // a truth value read from a cell
           "50%\r\n=A1*2\r\n",                      // a formatted number: the office gives the result its format
           "2024/1/15\r\n=A1+1\r\n",                // a date
           "No.1\r\n=A1+1\r\n",                    // a text each may read as a number
           "0.1,0.2,0.3\r\n=A1+B1-C1\r\n",          // a difference the office sets to 0
           "0.1,0.2,0.3\r\n=SUM(A1:C1)\r\n",        // a sum whose order of adding matters
           "2.675\r\n\"=ROUND(A1,2)\"\r\n",         // a tie in the decimal digits, not in the binary ones
           "1\r\n=A1=1\r\n",                        // a comparison's truth value
           "=2^0.5\r\n",                            // a power worked out by each in its own way
           "=1/3&\"\"\r\n",                         // more digits than Excel shows
           "ＡＢ\r\n=LOWER(A1)\r\n",                // a change of case beyond ASCII
           "\xE3\x80\x80x\r\n=TRIM(A1)\r\n",        // an ideographic space: Japanese Excel trims it
           "\"=A1/0+#N/A\"\r\n",                    // an error value written out
           "=B1,=C1,=A1\r\n",                       // a cycle through three cells
       }) {
    EXPECT_THROW(csvWorkbookStream(csv, "f.csv", {"f"}), CsvFormulaError) << csv;
  }
  // Formulas longer than Excel writes, and ranges read over and over.
  std::string longSum = "=1";
  while (longSum.size() < 3000) longSum += "+1";
  EXPECT_THROW(csvWorkbookStream(longSum + "\r\n", "f.csv", {"f"}), CsvFormulaError);
  std::string sums;
  for (int i = 1; i <= 3000; ++i) sums += std::to_string(i) + ",=SUM(A$1:A$3000)\r\n";
  EXPECT_THROW(csvWorkbookStream(sums, "f.csv", {"f"}), CsvFormulaError);
  // Many ranges of many columns, or very many formulas: beyond what is kept
  // in memory to work them out.
  std::string wide = "\"=SUM(" + std::string("B1:IV1,") + "B1:IV1)\"";
  std::string wideRows;
  for (int i = 0; i < 2500; ++i) wideRows += wide + "\r\n";
  EXPECT_THROW(csvWorkbookStream(wideRows, "f.csv", {"f"}), CsvFormulaError);
  std::string manyRows;
  std::string line = "=1";
  for (int c = 1; c < 250; ++c) line += ",=1";
  for (int r = 0; r < 1001; ++r) manyRows += line + "\r\n";
  EXPECT_THROW(csvWorkbookStream(manyRows, "f.csv", {"f"}), CsvFormulaError);
}

}  // namespace
}  // namespace velumar::xls
