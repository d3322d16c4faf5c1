// Apache POI for the engine's tests: workbooks with what only POI writes
// here (a palette straight behind BOF, shapes whose colours are palette
// indices) and each sheet's drawing read back as POI's model sees it.
#pragma once

#include <string>
#include <vector>

#include "office_testkit.h"

namespace velumar::testkit {

// The commands, taken in turn, act on the workbook at hand:
//   new | open PATH | save PATH      a new workbook, one read, the one at hand written
//   palette INDEX RRGGBB             a colour of its palette
//   sheet NAME                       a new sheet, now the one at hand (open: its first)
//   cell ROW COL INDEX               a text cell filled with that palette colour
//   shape FILL LINE                  a rectangle, its colours as OfficeArtCOLORREF (hex)
//   shapes PATH                      prints each sheet of a file: "NAME none" without a
//                                    drawing, else "NAME dg=ID" and "  fill=F line=L" a shape
inline const char kPoiKit[] = R"(
import java.io.*;
import org.apache.poi.ddf.*;
import org.apache.poi.hssf.record.EscherAggregate;
import org.apache.poi.hssf.usermodel.*;
import org.apache.poi.ss.usermodel.FillPatternType;

public class PoiKit {
  public static void main(String[] a) throws Exception {
    HSSFWorkbook wb = null;
    HSSFSheet sheet = null;
    for (int i = 0; i < a.length; ++i) {
      switch (a[i]) {
        case "new": wb = new HSSFWorkbook(); break;
        case "open":
          try (InputStream in = new FileInputStream(a[++i])) { wb = new HSSFWorkbook(in); }
          sheet = wb.getSheetAt(0);
          break;
        case "save":
          try (OutputStream out = new FileOutputStream(a[++i])) { wb.write(out); }
          break;
        case "palette": {
          short index = Short.parseShort(a[++i]);
          int rgb = Integer.parseInt(a[++i], 16);
          wb.getCustomPalette().setColorAtIndex(index, (byte) (rgb >> 16), (byte) (rgb >> 8), (byte) rgb);
          break;
        }
        case "sheet": sheet = wb.createSheet(a[++i]); break;
        case "cell": {
          int r = Integer.parseInt(a[++i]), c = Integer.parseInt(a[++i]);
          short index = Short.parseShort(a[++i]);
          HSSFRow row = sheet.getRow(r) != null ? sheet.getRow(r) : sheet.createRow(r);
          HSSFCellStyle style = wb.createCellStyle();
          style.setFillForegroundColor(index);
          style.setFillPattern(FillPatternType.SOLID_FOREGROUND);
          HSSFCell cell = row.createCell(c);
          cell.setCellValue("colour " + index);
          cell.setCellStyle(style);
          break;
        }
        case "shape": {
          HSSFPatriarch p = sheet.getDrawingPatriarch();
          if (p == null) p = sheet.createDrawingPatriarch();
          HSSFSimpleShape s = p.createSimpleShape(new HSSFClientAnchor(0, 0, 0, 0, (short) 1, 1, (short) 3, 4));
          s.setShapeType(HSSFSimpleShape.OBJECT_TYPE_RECTANGLE);
          s.setFillColor((int) Long.parseLong(a[++i], 16));
          s.setLineStyleColor((int) Long.parseLong(a[++i], 16));
          break;
        }
        case "shapes": {
          try (InputStream in = new FileInputStream(a[++i])) { wb = new HSSFWorkbook(in); }
          for (int k = 0; k < wb.getNumberOfSheets(); ++k) {
            HSSFSheet s = wb.getSheetAt(k);
            EscherAggregate drawing = s.getDrawingEscherAggregate();
            if (drawing == null) { System.out.println(s.getSheetName() + " none"); continue; }
            EscherDgRecord dg = drawing.getEscherContainer().getChildById(EscherDgRecord.RECORD_ID);
            System.out.println(s.getSheetName() + " dg=" + dg.getDrawingGroupId());
            for (HSSFShape shape : s.getDrawingPatriarch().getChildren())
              System.out.printf("  fill=%08x line=%08x%n", shape.getFillColor(), shape.getLineStyleColor());
          }
          break;
        }
        default: throw new IllegalArgumentException(a[i]);
      }
    }
  }
}
)";

// Runs the commands through POI (compiled once a process); what it printed,
// with its exit status behind when it failed.
inline std::string runPoiKit(const std::vector<std::string>& commands) {
  static const std::string classPath = "/usr/share/java/poi.jar:/usr/share/java/commons-collections4.jar:"
                                       "/usr/share/java/commons-codec.jar:/usr/share/java/commons-math3.jar";
  static TempFolder classes;
  static const std::string compiled = [] {
    writeBytes(classes / "PoiKit.java", kPoiKit);
    return runCommand("javac -cp " + classPath + " -d " + classes.path() + " " + classes / "PoiKit.java");
  }();
  if (!compiled.empty()) return "javac: " + compiled;
  std::string command = "java -cp " + classPath + ":" + classes.path() + " PoiKit";
  for (const std::string& c : commands) command += " '" + c + "'";
  return runCommand(command);
}

}  // namespace velumar::testkit
