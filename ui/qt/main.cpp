// Corvell's desktop program.
#include "ui/qt/program.h"

int main(int argc, char** argv) { return corvell::RunProgram(argc, argv); }
