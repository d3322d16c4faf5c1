// The program icon, shared by both windows.
#pragma once

#include <QIcon>

namespace velumar::resources {

// The resource path of the icon: one 32 x 32 image, 256 colours, 1-bit mask.
inline constexpr char kProgramIconPath[] = ":/icons/velumar.ico";

QIcon programIcon();

}  // namespace velumar::resources
