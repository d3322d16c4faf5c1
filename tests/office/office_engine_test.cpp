#include <gtest/gtest.h>
#include <cstdio>
#include "office_application.h"
#include "office_testkit.h"
using namespace velumar;
using namespace velumar::testkit;
TEST(Explore, Behaviour) {
  TempFolder dir;
  auto& kit = OfficeKit::instance();
  kit.makeXls(dir / "t.xls", {{"t1", {{"A1", "1"}}}, {"t2"}});
  kit.makeXls(dir / "a.xls", {{"a1", {{"A1", "売上"}, {"B1", "=1+2"}, {"C1", "1234.5", "#,##0.00"}}, {{0, 5000}}, {"A5:B6"}}, {"a2"}});
  kit.makeXls(dir / "p.xls", {{"p1"}}, "secret");
  writeBytes(dir / "text.xls", "hello\nworld\n");
  writeBytes(dir / "garbage.xls", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1garbage garbage\x01\x02\x03", 27));
  writeBytes(dir / "bin.xls", std::string("\x01\x02\x03\x04\xff\xfe\x00\x00garbage", 16));
  writeBytes(dir / "html.xls", "<html><body><table><tr><td>1</td><td>x</td></tr></table></body></html>\n");
  kit.makeAs(dir / "x.xls", {{"x1"}}, "Calc MS Excel 2007 XML");
  writeBytes(dir / "data.csv", "\xEF\xBB\xBF日付,品名,数量\r\n2024/01/15,りんご,120\r\n2024/02/01,\"みかん\",\"1,234\"\r\n=1+2,001,1e3\r\n");
  writeBytes(dir / "sj.csv", shiftJis("日付,品名,数量\r\n2024/01/15,りんご,120\r\n"));
  office::OfficeOptions o; o.profilePrefix = uniquePrefix("explore");
  auto app = office::startApplication(o);
  auto wbs = app->workbooks();
  wbs->open(dir / "t.xls");
  for (std::string f : {"a.xls", "p.xls", "text.xls", "garbage.xls", "bin.xls", "html.xls", "x.xls", "data.csv", "sj.csv", "nothere.xls"}) {
    try {
      auto b = app->bind(dir / f);
      auto s = b->sheets();
      printf("%s: name %s, %d sheets, first %s\n", f.c_str(), b->name().c_str(), s->count(), s->item(1)->name().c_str());
      s->item(1)->asWorksheet()->copyAfter(*wbs->item("T.XLS")->sheets()->item(wbs->item("t.xls")->sheets()->count()));
      b->close();
    } catch (const sheets::EngineError& e) {
      printf("%s: failure %d path %s: %s\n", f.c_str(), (int)e.failure(), e.path().c_str(), e.what());
    }
  }
  for (std::string f : {"a.xls", "text.xls", "garbage.xls", "html.xls", "x.xls"}) {
    try { wbs->open(dir / f); printf("open %s ok\n", f.c_str()); }
    catch (const sheets::EngineError& e) { printf("open %s: failure %d: %s\n", f.c_str(), (int)e.failure(), e.what()); }
  }
  wbs->item("t.xls")->save();
  app->quit();
  for (auto& n : dir.list()) printf("file %s\n", n.c_str());
  kit.makeXls(dir / "d.xls", {{"d", {{"A1", "2024-01-15", "YYYY/MM/DD"}, {"A2", "2024-01-15", "yyyy/m/d"}, {"A3", "2024-01-15"}}}});
  kit.makeAs(dir / "d.ods", {{"d", {{"A1", "2024-01-15", "YYYY/MM/DD"}, {"A2", "2024-01-15", "yyyy/m/d"}, {"A3", "2024-01-15"}}}}, "calc8");
  writeBytes(dir / "dates.csv", "2024/01/15,2024/1/5,2024-01-15,1/15,2024/1/15 10:30,10:30,2024年1月15日\r\n");
  for (std::string f : {"dates.csv"}) {
    auto b = f == "dates.csv" ? kit.read(dir / f, "Text - txt - csv (StarCalc)", "44,34,76,1,,1041,false,true") : kit.read(dir / f);
    for (auto& [a, c] : b.sheets[0].cells) printf(" %s %s: shown[%s] fmt[%s]\n", f.c_str(), a.c_str(), c.shown.c_str(), c.numberFormat.c_str());
  }
  auto book = kit.read(dir / "t.xls");
  for (auto& s : book.sheets) {
    printf("sheet %s widths:", s.name.c_str()); for (int w : s.columnWidths) printf(" %d", w); printf(" merges:"); for (auto& m : s.merges) printf(" %s", m.c_str()); printf("\n");
    for (auto& [a, c] : s.cells) printf("  %s: formula[%s] shown[%s] value %g fmt[%s] text %d\n", a.c_str(), c.formula.c_str(), c.shown.c_str(), c.value, c.numberFormat.c_str(), c.isText);
  }
}
