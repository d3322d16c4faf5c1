// The version window's texts and the version label's place.
#include <gtest/gtest.h>

#include "version_window_rules.h"

namespace velumar::ui {
namespace {

TEST(VersionWindowRules, TheNameIsTheFileNameWithoutFolderAndExtension) {
  struct Case {
    const char* path;
    const char* name;
  };
  for (const Case& c : {Case{"C:\\Program Files\\Velumar\\Velumar.exe", "Velumar"},
                        Case{"Z:\\tmp\\other.exe", "other"},
                        Case{"/usr/bin/Velumar", "Velumar"},
                        Case{"/opt/my.tools/gather.v2.exe", "gather.v2"},
                        Case{"D:/mixed\\sep/app.EXE", "app"}}) {
    EXPECT_EQ(programNameOf(c.path), c.name) << c.path;
  }
}

TEST(VersionWindowRules, TheVersionHasNoSeparatorBeforeTheRevisionAndLinesUpOnTheRight) {
  EXPECT_EQ(versionCaption(1, 0, 0), "Ver.1.00");
  EXPECT_EQ(versionCaption(1, 2, 15), "Ver.1.215");
  EXPECT_EQ(versionLabelLeft(56, 120, 60), 116);
  EXPECT_EQ(versionLabelLeft(56, 10, 60), 6) << "a name shorter than the version pushes it left";
}

}  // namespace
}  // namespace velumar::ui
