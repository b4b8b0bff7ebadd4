/* The library's umbrella header compiles as C++20 on its own. */
#include <velmora/velmora.h>

int main() {
  static_assert(VELMORA_CHECK_VERSION(0, 10, 0));
  return 0;
}
