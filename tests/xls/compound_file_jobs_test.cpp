// Damaged compound files as whole jobs of the command-line tool on both
// engines, and a directory of 40,000 siblings in one chain gathered.
#include <gtest/gtest.h>

#include "compound_file.h"
#include "compound_file_fixtures.h"
#include "gather_messages.h"
#include "office_testkit.h"
#include "tool_run.h"

namespace velumar::xls {
namespace {

using namespace fixtures;
using testkit::TempFolder;

Bytes targetBook() {
  static const Bytes bytes = workbook("own");
  return bytes;
}

// velumar-gather on one target and one source.
testing::Result gather(const std::string& engine, const std::string& target, const std::string& source) {
  return testing::runShell(testing::quoted(VELUMAR_GATHER_CLI) + " --engine " + engine + " " +
                           testing::quoted(target) + " " + testing::quoted(source));
}

// Each damaged container as the source and as the target of a job: the
// tool says which file it cannot open, exits with 1 and leaves the target
// as it was. The default engine is tried on the damage the office does not
// read either (where it does, the office gathers what it reads); a damaged
// source would take the job to the office, whose save would lose the
// target's other streams, and so ends it with that reason.
TEST(CompoundFile, DamagedContainersFailWholeJobs) {
  TempFolder dir;
  const std::string target = dir / "target.xls", source = dir / "source.xls";
  for (const Damage& d : damages()) {
    SCOPED_TRACE(d.what);
    const Bytes bad = damaged(d);
    for (const char* engine : {"native", "auto"}) {
      if (std::string(engine) == "auto" && !d.officeRefuses) continue;
      for (const bool asTarget : {false, true}) {
        SCOPED_TRACE(std::string(engine) + (asTarget ? " as target" : " as source"));
        const Bytes targetBytes = asTarget ? bad : targetBook();
        testkit::writeBytes(target, textOf(targetBytes));
        testkit::writeBytes(source, textOf(asTarget ? sound(Base::Small) : bad));
        const testing::Result r = gather(engine, target, source);
        EXPECT_EQ(r.status, 1);
        const auto role = asTarget ? messages::Role::Target : messages::Role::Source;
        const bool toTheOffice = std::string(engine) == "auto" && !asTarget;
        const std::string expected =
            toTheOffice ? messages::failure(sheets::Failure::WouldLoseTargetParts, role, source,
                                            messages::kOfficeName, sheets::kMacros | sheets::kOtherStreams)
                        : messages::failure(sheets::Failure::CannotOpen, role, asTarget ? target : source);
        EXPECT_NE(r.err.find(testing::terminal(expected)), std::string::npos) << r.err;
        EXPECT_EQ(bytesOf(testkit::readBytes(target)), targetBytes);
        EXPECT_EQ(dir.list(), (std::vector<std::string>{"source.xls", "target.xls"}));
      }
    }
  }
}

// The chain of 40,000 siblings is a workbook like any other to a job, as
// source and as target, on both engines; as target its streams stay.
TEST(CompoundFile, ALongChainOfSiblingsGathersOnBothEngines) {
  TempFolder dir;
  const std::string target = dir / "target.xls", source = dir / "source.xls";
  for (const char* engine : {"native", "auto"})
    for (const bool asTarget : {false, true}) {
      SCOPED_TRACE(std::string(engine) + (asTarget ? " as target" : " as source"));
      testkit::writeBytes(target, textOf(asTarget ? sound(Base::Siblings) : targetBook()));
      testkit::writeBytes(source, textOf(asTarget ? workbook("src") : sound(Base::Siblings)));
      const testing::Result r = gather(engine, target, source);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(testkit::runPython("import sys, xlrd\nprint(xlrd.open_workbook(sys.argv[1]).sheet_names())\n", {target}),
                asTarget ? "['src (2)', 'src']\n" : "['src', 'own']\n");
      EXPECT_EQ(CompoundFile::read(bytesOf(testkit::readBytes(target))).root.children.size(), asTarget ? 40004u : 4u);
    }
}

}  // namespace
}  // namespace velumar::xls
