/* The library's umbrella header compiles as C11 on its own. */
#include <velmora/velmora.h>

int main(void) {
  return VELMORA_CHECK_VERSION(0, 10, 0) ? 0 : 1;
}
