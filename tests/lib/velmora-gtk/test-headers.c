/* The widget library's umbrella header compiles as C11 on its own. */
#include <velmora-gtk/velmora-gtk.h>

int main(void) {
  return velmora_gtk_video_action_mask_get_type() != 0 && VELMORA_GTK_TYPE_VIDEO_ACTION_MASK != 0 ? 0 : 1;
}
