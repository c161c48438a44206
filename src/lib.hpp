// The process entry: assembles the application and runs it.
#pragma once

namespace velmora {

int run(int argc, char** argv);

}  // namespace velmora
