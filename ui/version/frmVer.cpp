// Placeholder until the version window is built.
#include "frmVer.h"

void frmVer::open(QWidget*) {}
void frmVer::closeIfOpen() {}
frmVer* frmVer::instance() { return nullptr; }
frmVer::frmVer(QWidget* mainWindow) : QWidget(nullptr) { (void)mainWindow; }
