#include "devserver/server.hpp"

// The development server; `velmora --dev-server` becomes this.
int main(int argc, char** argv) { return velmora::run_dev_server(argc, argv); }
