/* Every public umbrella header compiles as C11 on its own. */
#include <velmora/velmora.h>
#ifdef HAVE_GST_VELMORA
#include <gst/velmora/gstvelmora.h>
#endif

int main(void) {
  return VELMORA_CHECK_VERSION(0, 10, 0) ? 0 : 1;
}
