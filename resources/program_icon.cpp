#include "program_icon.h"

#include <QString>

namespace velumar::resources {

QIcon programIcon() { return QIcon(QString::fromLatin1(kProgramIconPath)); }

}  // namespace velumar::resources
