// The `velmora` executable.

#include "app/run.hpp"

namespace velmora {

int main() {
  velmora_lib::run();
  return 0;
}

}  // namespace velmora

int main() { return velmora::main(); }
