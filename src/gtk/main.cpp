#include "gtk/shell.hpp"

// The desktop program; `velmora` without a verb becomes this.
int main(int argc, char** argv) { return velmora::run_desktop(argc, argv); }
