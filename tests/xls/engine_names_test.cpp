// Defined names a copied sheet takes with it into the target, as Excel
// copies them, on workbooks Apache POI writes: the sheet's own names, the
// workbook's names that refer to it whether or not a formula uses them, and
// a name the target has of its own, which the copy must not take for its
// own. Read back by xlrd and POI (which computes the formulas), and by the
// office.
#include <gtest/gtest.h>

#include "modGather.h"
#include "office_testkit.h"
#include "recording_host.h"
#include "xls_application.h"

namespace velumar {
namespace {

using namespace testkit;

// Writes the source (argument "source") or the target ("target") to the
// path behind it, its formulas computed.
const char kBooks[] = R"(
import java.io.FileOutputStream;
import org.apache.poi.hssf.usermodel.*;
public class NamedBooks {
  static void name(HSSFWorkbook wb, String text, int sheet, String formula) {
    HSSFName n = wb.createName();
    n.setNameName(text);
    if (sheet >= 0) n.setSheetIndex(sheet);
    n.setRefersToFormula(formula);
  }
  public static void main(String[] a) throws Exception {
    HSSFWorkbook wb = new HSSFWorkbook();
    if (a[0].equals("source")) {
      HSSFSheet s = wb.createSheet("Data");
      for (int r = 0; r < 3; ++r) s.createRow(r).createCell(0).setCellValue(new double[] {100, 2, 3}[r]);
      name(wb, "Unused", -1, "Data!$A$1:$A$3");
      name(wb, "Rate", -1, "Data!$A$1");
      name(wb, "Local", 0, "Data!$A$2");
      s.getRow(0).createCell(1).setCellFormula("Rate*2");
      s.getRow(1).createCell(1).setCellFormula("Local*10");
    } else {
      HSSFSheet s = wb.createSheet("Own");
      s.createRow(0).createCell(0).setCellValue(7);
      name(wb, "Rate", -1, "Own!$A$1");
      s.getRow(0).createCell(1).setCellFormula("Rate*2");
    }
    HSSFFormulaEvaluator.evaluateAllFormulaCells(wb);
    try (FileOutputStream out = new FileOutputStream(a[1])) { wb.write(out); }
  }
}
)";

void writeBook(const TempFolder& dir, const std::string& which, const std::string& path) {
  writeBytes(dir / "NamedBooks.java", kBooks);
  const std::string command = "java -cp /usr/share/java/poi.jar:/usr/share/java/commons-collections4.jar:"
                              "/usr/share/java/commons-codec.jar:/usr/share/java/commons-math3.jar " +
                              dir / "NamedBooks.java" + " " + which + " " + path;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(NamesEndToEnd, ACopyTakesItsNamesAndKeepsItsValues) {
  if (!poiInstalled()) GTEST_SKIP() << "Apache POI is not installed";
  modGather::PositionMode = 0;
  modGather::NamingMode = 0;
  TempFolder dir;
  testing::RecordingHost host;
  host.target = dir / "target.xls";
  host.sources = {dir / "source.xls"};
  writeBook(dir, "source", host.sources[0]);
  writeBook(dir, "target", host.target);
  const std::string prefix = uniquePrefix("xlsnames");
  ASSERT_TRUE(modGather::GatherSheets(host, [&] { return xls::startApplication({prefix}); }, xls::kEngineName))
      << (host.messages.empty() ? "" : host.messages[0].text);

  // The copy stands in front. The target's Rate stays the target's; the
  // copy has the source's Rate as a name of its own, its local name and the
  // unused one, and its values.
  const std::string poi = runPoi({host.target});
  EXPECT_NE(poi.find("\nok\n"), std::string::npos) << poi;
  for (const char* line : {"name\t-1\tRate\tOwn!$A$1\n", "name\t0\tRate\tData!$A$1\n", "name\t0\tLocal\tData!$A$2\n",
                           "name\t-1\tUnused\tData!$A$1:$A$3\n", "Data!B1\t=Rate*2\t200.0\n",
                           "Data!B2\t=Local*10\t20.0\n", "Own!B1\t=Rate*2\t14.0\n"})
    EXPECT_NE(poi.find(line), std::string::npos) << line << " in\n" << poi;
  EXPECT_EQ(runPython("import sys, xlrd\nb = xlrd.open_workbook(sys.argv[1])\n"
                      "for n in sorted(b.name_obj_list, key=lambda n: (n.name, n.scope)):\n"
                      "  print(n.name, n.scope, n.result.text)\n"
                      "s = b.sheet_by_name('Data')\nprint(s.cell_value(0, 1), s.cell_value(1, 1))\n",
                      {host.target}),
            "Local 0 Data!$A$2\nRate -1 Own!$A$1\nRate 0 Data!$A$1\nUnused -1 Data!$A$1:$A$3\n200.0 20.0\n");
  const BookData saved = OfficeKit::instance().read(host.target);
  EXPECT_EQ(saved.sheet("Data").cell("B1").shown, "200");
  EXPECT_EQ(saved.sheet("Own").cell("B1").shown, "14");
  OfficeKit::shutdown();
}

}  // namespace
}  // namespace velumar
