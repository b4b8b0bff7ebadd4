/* Every public umbrella header compiles as C++20 on its own. */
#include <velmora/velmora.h>
#ifdef HAVE_GST_VELMORA
#include <gst/velmora/gstvelmora.h>
#endif

int main() {
  static_assert(VELMORA_CHECK_VERSION(0, 10, 0));
  return 0;
}
