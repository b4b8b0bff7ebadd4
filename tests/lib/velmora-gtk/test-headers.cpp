/* The widget library's umbrella header compiles as C++20 on its own. */
#include <velmora-gtk/velmora-gtk.h>

int main() {
  return velmora_gtk_video_action_mask_get_type() != 0 ? 0 : 1;
}
