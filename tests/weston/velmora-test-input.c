/* A weston module for the test sessions (tests/run-session.sh --wayland): a
 * seat with a pointer, moved and clicked by test programs through the
 * "velmora_test_input" global. The headless backend has no input devices;
 * this seat stands in for a user's mouse. Everything a client sees comes
 * from weston itself (focus picking, serials, popup grabs, the shell's
 * click-to-activate), as it would with a real mouse.
 *
 * The same global shows test programs the toplevels of every client (a
 * program under test runs as a client of its own) through libweston's
 * desktop API: their titles, states and sizes, a digest of their pixels,
 * and closes or activates them as a desktop's window decorations and
 * switcher would. It places them, as a user dragging them would, and
 * tells test programs when a client asks for the desktop's window menu
 * (weston's shell shows none, so a client's request would otherwise leave
 * no trace).
 *
 * Written in C: libweston's headers are C only. */
#include <libweston/desktop.h>
#include <libweston/libweston.h>

#include <stdbool.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "velmora-test-input-server-protocol.h"

/* Exported by libweston 14 for its backends, but declared only in its
 * private headers. */
void weston_seat_init(struct weston_seat *seat, struct weston_compositor *compositor,
                      const char *seat_name);
void weston_seat_release(struct weston_seat *seat);
int weston_seat_init_pointer(struct weston_seat *seat);
int weston_seat_init_keyboard(struct weston_seat *seat, struct xkb_keymap *keymap);
void notify_motion_absolute(struct weston_seat *seat, const struct timespec *time,
                            struct weston_coord_global pos);
void notify_button(struct weston_seat *seat, const struct timespec *time, int32_t button,
                   enum wl_pointer_button_state state);
void notify_axis(struct weston_seat *seat, const struct timespec *time,
                 struct weston_pointer_axis_event *event);
void notify_axis_source(struct weston_seat *seat, uint32_t source);
void notify_pointer_frame(struct weston_seat *seat);
void notify_key(struct weston_seat *seat, const struct timespec *time, uint32_t key,
                enum wl_keyboard_key_state state, enum weston_key_state_update update_state);

/* The module's entry point, called by weston's front end for --modules. */
WL_EXPORT int wet_module_init(struct weston_compositor *compositor, int *argc, char *argv[]);

/* A wheel step, in the units weston's libinput backend uses. */
#define SCROLL_STEP 10.0

struct test_input {
  struct weston_compositor *compositor;
  struct weston_seat seat;
  struct wl_global *global;
  struct wl_listener destroy_listener;
  /* The bound velmora_test_input resources, for events to every test
   * client, and the logger that sees window menu requests. */
  struct wl_list resources;
  struct wl_protocol_logger *logger;
  /* The toplevels given an id so far (struct toplevel_id), and the next id. */
  struct wl_list toplevel_ids;
  uint32_t next_toplevel_id;
  /* read_content requests waiting for a repaint (struct pending_read). */
  struct wl_list pending_reads;
};

/* The id of a toplevel's surface, dropped with the surface. Ids count up
 * from 1 and are never reused, so a test holding the id of a closed window
 * cannot reach a later one by it. */
struct toplevel_id {
  struct wl_list link; /* test_input::toplevel_ids */
  uint32_t id;
  struct weston_surface *surface;
  struct wl_listener surface_destroy_listener;
};

static struct weston_view *mapped_view(struct weston_surface *surface) {
  struct weston_view *view;
  wl_list_for_each(view, &surface->views, surface_link) {
    if (weston_view_is_mapped(view))
      return view;
  }
  return NULL;
}

static void update_transforms(struct test_input *input) {
  struct weston_view *view;
  wl_list_for_each(view, &input->compositor->view_list, link)
    weston_view_update_transform(view);
}

static void move_to(struct test_input *input, struct weston_coord_global pos) {
  struct timespec time;
  weston_compositor_get_time(&time);
  notify_motion_absolute(&input->seat, &time, pos);
  notify_pointer_frame(&input->seat);
}

static void handle_move_pointer(struct wl_client *client, struct wl_resource *resource,
                                struct wl_resource *surface_resource, wl_fixed_t x, wl_fixed_t y) {
  (void)client;
  struct test_input *input = wl_resource_get_user_data(resource);
  struct weston_surface *surface = wl_resource_get_user_data(surface_resource);
  struct weston_view *view = mapped_view(surface);
  if (!view) {
    weston_log("velmora-test-input: move_pointer on a surface without a mapped view, ignored\n");
    return;
  }
  /* A surface moved or mapped since the last repaint has its transform
   * still to compute. */
  weston_view_update_transform(view);
  struct weston_coord_surface point = {
      .c = {wl_fixed_to_double(x), wl_fixed_to_double(y)},
      .coordinate_space_id = surface,
  };
  move_to(input, weston_coord_surface_to_global(view, point));
}

/* Whether @view belongs to @client. The shell's own views (background,
 * curtains) have no client or another one. */
static bool view_of_client(struct weston_view *view, struct wl_client *client) {
  return view && view->surface->resource && wl_resource_get_client(view->surface->resource) == client;
}

static void handle_move_pointer_away(struct wl_client *client, struct wl_resource *resource) {
  struct test_input *input = wl_resource_get_user_data(resource);
  struct weston_output *output;
  update_transforms(input);
  /* The first point of an output, scanning from its bottom-right corner,
   * that shows none of the client's surfaces. */
  wl_list_for_each(output, &input->compositor->output_list, link) {
    for (int y = output->height - 1; y >= 0; y -= 8) {
      for (int x = output->width - 1; x >= 0; x -= 8) {
        struct weston_coord_global pos = output->pos;
        pos.c.x += x;
        pos.c.y += y;
        if (!view_of_client(weston_compositor_pick_view(input->compositor, pos), client)) {
          move_to(input, pos);
          return;
        }
      }
    }
  }
  /* The client covers every output (fullscreen): it keeps the pointer. */
  weston_log("velmora-test-input: no place off the client's surfaces\n");
}

static void handle_button(struct wl_client *client, struct wl_resource *resource, uint32_t button,
                          uint32_t pressed) {
  (void)client;
  struct test_input *input = wl_resource_get_user_data(resource);
  struct timespec time;
  weston_compositor_get_time(&time);
  notify_button(&input->seat, &time, (int32_t)button,
                pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
  notify_pointer_frame(&input->seat);
}

static void handle_scroll(struct wl_client *client, struct wl_resource *resource, int32_t steps) {
  (void)client;
  struct test_input *input = wl_resource_get_user_data(resource);
  struct timespec time;
  weston_compositor_get_time(&time);
  struct weston_pointer_axis_event event = {
      .axis = WL_POINTER_AXIS_VERTICAL_SCROLL,
      .value = SCROLL_STEP * steps,
      .has_discrete = true,
      .discrete = steps,
  };
  notify_axis_source(&input->seat, WL_POINTER_AXIS_SOURCE_WHEEL);
  notify_axis(&input->seat, &time, &event);
  notify_pointer_frame(&input->seat);
}

static void handle_key(struct wl_client *client, struct wl_resource *resource, uint32_t key, uint32_t pressed) {
  (void)client;
  struct test_input *input = wl_resource_get_user_data(resource);
  struct timespec time;
  weston_compositor_get_time(&time);
  notify_key(&input->seat, &time, key, pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED,
             STATE_UPDATE_AUTOMATIC);
}

static void handle_activate(struct wl_client *client, struct wl_resource *resource,
                            struct wl_resource *surface_resource) {
  (void)client;
  struct test_input *input = wl_resource_get_user_data(resource);
  struct weston_view *view = mapped_view(wl_resource_get_user_data(surface_resource));
  if (!view) {
    weston_log("velmora-test-input: activate on a surface without a mapped view, ignored\n");
    return;
  }
  /* The shell follows the keyboard focus and marks the toplevel active. */
  weston_view_activate_input(view, &input->seat, WESTON_ACTIVATE_FLAG_NONE);
}

/* Toplevels */

static void handle_toplevel_surface_destroy(struct wl_listener *listener, void *data) {
  (void)data;
  struct toplevel_id *entry = wl_container_of(listener, entry, surface_destroy_listener);
  wl_list_remove(&entry->surface_destroy_listener.link);
  wl_list_remove(&entry->link);
  free(entry);
}

static uint32_t toplevel_id_of(struct test_input *input, struct weston_surface *surface) {
  struct toplevel_id *entry;
  wl_list_for_each(entry, &input->toplevel_ids, link) {
    if (entry->surface == surface)
      return entry->id;
  }
  entry = calloc(1, sizeof *entry);
  if (!entry)
    return 0;
  entry->id = ++input->next_toplevel_id;
  entry->surface = surface;
  entry->surface_destroy_listener.notify = handle_toplevel_surface_destroy;
  wl_signal_add(&surface->destroy_signal, &entry->surface_destroy_listener);
  wl_list_insert(input->toplevel_ids.prev, &entry->link);
  return entry->id;
}

static bool is_toplevel(struct weston_surface *surface) {
  const char *role = weston_surface_get_role(surface);
  return role && strcmp(role, "xdg_toplevel") == 0;
}

/* The desktop surface of a mapped toplevel known by @id, or null. */
static struct weston_desktop_surface *toplevel_by_id(struct test_input *input, uint32_t id,
                                                     struct weston_view **view_out) {
  struct toplevel_id *entry;
  wl_list_for_each(entry, &input->toplevel_ids, link) {
    if (entry->id != id)
      continue;
    struct weston_view *view = mapped_view(entry->surface);
    struct weston_desktop_surface *desktop_surface = weston_surface_get_desktop_surface(entry->surface);
    if (!view || !desktop_surface)
      return NULL;
    if (view_out)
      *view_out = view;
    return desktop_surface;
  }
  return NULL;
}

static void handle_list_toplevels(struct wl_client *client, struct wl_resource *resource) {
  (void)client;
  struct test_input *input = wl_resource_get_user_data(resource);
  struct weston_layer *layer;
  struct weston_view *view;
  wl_list_for_each(layer, &input->compositor->layer_list, link) {
    wl_list_for_each(view, &layer->view_list.link, layer_link.link) {
      struct weston_surface *surface = view->surface;
      struct weston_desktop_surface *desktop_surface = weston_surface_get_desktop_surface(surface);
      /* Popups (menus) are desktop surfaces too. One event per surface (a
       * surface may have a view per output): for the view the other
       * requests act on. */
      if (!desktop_surface || !is_toplevel(surface) || !weston_view_is_mapped(view) ||
          mapped_view(surface) != view)
        continue;
      uint32_t state = 0;
      if (weston_desktop_surface_get_fullscreen(desktop_surface))
        state |= VELMORA_TEST_INPUT_TOPLEVEL_STATE_FULLSCREEN;
      if (weston_desktop_surface_get_maximized(desktop_surface))
        state |= VELMORA_TEST_INPUT_TOPLEVEL_STATE_MAXIMIZED;
      if (weston_desktop_surface_get_activated(desktop_surface))
        state |= VELMORA_TEST_INPUT_TOPLEVEL_STATE_ACTIVATED;
      const struct weston_geometry geometry = weston_desktop_surface_get_geometry(desktop_surface);
      velmora_test_input_send_toplevel(resource, toplevel_id_of(input, surface),
                                       weston_desktop_surface_get_title(desktop_surface), state, geometry.width,
                                       geometry.height, view->output ? view->output->width : 0,
                                       view->output ? view->output->height : 0);
    }
  }
  velmora_test_input_send_toplevels_done(resource);
}

static void handle_close_toplevel(struct wl_client *client, struct wl_resource *resource, uint32_t id) {
  (void)client;
  struct weston_desktop_surface *desktop_surface = toplevel_by_id(wl_resource_get_user_data(resource), id, NULL);
  if (desktop_surface)
    weston_desktop_surface_close(desktop_surface);
}

static void handle_activate_toplevel(struct wl_client *client, struct wl_resource *resource, uint32_t id) {
  (void)client;
  struct test_input *input = wl_resource_get_user_data(resource);
  struct weston_view *view = NULL;
  if (toplevel_by_id(input, id, &view))
    weston_view_activate_input(view, &input->seat, WESTON_ACTIVATE_FLAG_NONE);
}

/* A read_content request waiting for its output's next repaint. */
struct pending_read {
  struct wl_list link; /* test_input::pending_reads */
  struct test_input *input;
  struct wl_resource *resource;
  uint32_t id;
  struct weston_output *output;
  struct wl_listener frame_listener;
  struct wl_listener output_destroy_listener;
  struct wl_listener resource_destroy_listener;
};

static void pending_read_free(struct pending_read *read) {
  wl_list_remove(&read->link);
  wl_list_remove(&read->frame_listener.link);
  wl_list_remove(&read->output_destroy_listener.link);
  wl_list_remove(&read->resource_destroy_listener.link);
  free(read);
}

static void send_no_content(struct wl_resource *resource, uint32_t id) {
  velmora_test_input_send_content(resource, id, 0, 0, 0, 0, 0);
}

/* Copies the toplevel's pixels. The GL renderer takes a surface's buffer
 * only when it repaints an output showing the surface, and asserts when
 * asked to copy a surface it holds no buffer for: this runs right after a
 * repaint of @output, for toplevels that repaint showed. */
static void send_content(struct test_input *input, struct wl_resource *resource, uint32_t id,
                         struct weston_output *output) {
  struct weston_view *view = NULL;
  struct weston_desktop_surface *desktop_surface = toplevel_by_id(input, id, &view);
  struct weston_surface *surface = desktop_surface ? weston_desktop_surface_get_surface(desktop_surface) : NULL;
  int width = 0, height = 0;
  if (surface && surface->buffer_ref.buffer && (view->output_mask & (1u << output->id)))
    weston_surface_get_content_size(surface, &width, &height);
  const size_t size = (size_t)width * (size_t)height * 4;
  unsigned char *pixels = size > 0 ? malloc(size) : NULL;
  if (!pixels || weston_surface_copy_content(surface, pixels, size, 0, 0, width, height) < 0) {
    free(pixels);
    send_no_content(resource, id);
    return;
  }
  /* Four bytes a pixel with alpha last, in the renderer's colour order:
   * only equality of digests and black matter to the tests. */
  uint64_t digest = 0xcbf29ce484222325u;
  bool black = true;
  for (size_t i = 0; i < size; i++) {
    if (i % 4 == 3)
      continue;
    digest = (digest ^ pixels[i]) * 0x100000001b3u;
    black = black && pixels[i] == 0;
  }
  free(pixels);
  velmora_test_input_send_content(resource, id, width, height, (uint32_t)(digest >> 32), (uint32_t)digest,
                                  black ? 1 : 0);
}

static void handle_pending_read_frame(struct wl_listener *listener, void *data) {
  (void)data;
  struct pending_read *read = wl_container_of(listener, read, frame_listener);
  send_content(read->input, read->resource, read->id, read->output);
  pending_read_free(read);
}

static void handle_pending_read_output_destroy(struct wl_listener *listener, void *data) {
  (void)data;
  struct pending_read *read = wl_container_of(listener, read, output_destroy_listener);
  send_no_content(read->resource, read->id);
  pending_read_free(read);
}

static void handle_pending_read_resource_destroy(struct wl_listener *listener, void *data) {
  (void)data;
  struct pending_read *read = wl_container_of(listener, read, resource_destroy_listener);
  pending_read_free(read);
}

static void handle_read_content(struct wl_client *client, struct wl_resource *resource, uint32_t id) {
  (void)client;
  struct test_input *input = wl_resource_get_user_data(resource);
  struct weston_view *view = NULL;
  struct pending_read *read = NULL;
  if (!toplevel_by_id(input, id, &view) || !view->output || !(read = calloc(1, sizeof *read))) {
    send_no_content(resource, id);
    return;
  }
  /* Answered after the next repaint of the view's output, which this
   * asks for. */
  read->input = input;
  read->resource = resource;
  read->id = id;
  read->output = view->output;
  read->frame_listener.notify = handle_pending_read_frame;
  wl_signal_add(&view->output->frame_signal, &read->frame_listener);
  read->output_destroy_listener.notify = handle_pending_read_output_destroy;
  wl_signal_add(&view->output->destroy_signal, &read->output_destroy_listener);
  read->resource_destroy_listener.notify = handle_pending_read_resource_destroy;
  wl_resource_add_destroy_listener(resource, &read->resource_destroy_listener);
  wl_list_insert(input->pending_reads.prev, &read->link);
  weston_output_schedule_repaint(view->output);
}

static void handle_place_toplevel(struct wl_client *client, struct wl_resource *resource, uint32_t id, int32_t x,
                                  int32_t y) {
  (void)client;
  struct test_input *input = wl_resource_get_user_data(resource);
  struct weston_view *view = NULL;
  struct weston_desktop_surface *desktop_surface = toplevel_by_id(input, id, &view);
  if (!desktop_surface)
    return;
  /* The view's position is that of the surface, shadows included. */
  const struct weston_geometry geometry = weston_desktop_surface_get_geometry(desktop_surface);
  struct weston_coord_global pos = {.c = {(double)x - geometry.x, (double)y - geometry.y}};
  if (!wl_list_empty(&input->compositor->output_list)) {
    struct weston_output *output = wl_container_of(input->compositor->output_list.next, output, link);
    pos.c.x += output->pos.c.x;
    pos.c.y += output->pos.c.y;
  }
  weston_view_set_position(view, pos);
  weston_view_update_transform(view);
  weston_compositor_schedule_repaint(input->compositor);
}

/* Window menu requests, seen on their way in: weston's shell has no window
 * menu and drops them. */
static void log_request(void *data, enum wl_protocol_logger_type type, const struct wl_protocol_logger_message *message) {
  struct test_input *input = data;
  if (type != WL_PROTOCOL_LOGGER_REQUEST || strcmp(wl_resource_get_class(message->resource), "xdg_toplevel") != 0 ||
      strcmp(message->message->name, "show_window_menu") != 0 || message->arguments_count != 4)
    return;
  /* seat, serial, x, y */
  struct wl_resource *seat_resource = (struct wl_resource *)message->arguments[0].o;
  const uint32_t serial = message->arguments[1].u;
  const int32_t x = message->arguments[2].i, y = message->arguments[3].i;

  struct weston_pointer *pointer = weston_seat_get_pointer(&input->seat);
  uint32_t id = 0;
  if (pointer && pointer->focus) {
    struct weston_surface *surface = weston_surface_get_main_surface(pointer->focus->surface);
    if (surface->resource && wl_resource_get_client(surface->resource) == wl_resource_get_client(message->resource) &&
        is_toplevel(surface))
      id = toplevel_id_of(input, surface);
  }
  const bool grab = pointer && seat_resource && wl_resource_get_user_data(seat_resource) == &input->seat &&
                    serial == pointer->grab_serial;
  struct wl_resource *resource;
  wl_resource_for_each(resource, &input->resources) {
    if (wl_resource_get_version(resource) >= VELMORA_TEST_INPUT_WINDOW_MENU_SINCE_VERSION)
      velmora_test_input_send_window_menu(resource, id, x, y, grab ? 1 : 0);
  }
}

static const struct velmora_test_input_interface test_input_implementation = {
    .move_pointer = handle_move_pointer,
    .move_pointer_away = handle_move_pointer_away,
    .button = handle_button,
    .scroll = handle_scroll,
    .key = handle_key,
    .activate = handle_activate,
    .list_toplevels = handle_list_toplevels,
    .close_toplevel = handle_close_toplevel,
    .activate_toplevel = handle_activate_toplevel,
    .read_content = handle_read_content,
    .place_toplevel = handle_place_toplevel,
};

static void handle_resource_destroy(struct wl_resource *resource) {
  wl_list_remove(wl_resource_get_link(resource));
}

static void bind_test_input(struct wl_client *client, void *data, uint32_t version, uint32_t id) {
  struct wl_resource *resource = wl_resource_create(client, &velmora_test_input_interface, (int)version, id);
  if (!resource) {
    wl_client_post_no_memory(client);
    return;
  }
  wl_resource_set_implementation(resource, &test_input_implementation, data, handle_resource_destroy);
  wl_list_insert(&((struct test_input *)data)->resources, wl_resource_get_link(resource));
}

static void handle_compositor_destroy(struct wl_listener *listener, void *data) {
  (void)data;
  struct test_input *input = wl_container_of(listener, input, destroy_listener);
  wl_list_remove(&input->destroy_listener.link);
  wl_protocol_logger_destroy(input->logger);
  /* Clients go after the compositor: their resources must not reach back
   * into this list once it is freed. */
  struct wl_resource *resource, *next_resource;
  wl_resource_for_each_safe(resource, next_resource, &input->resources) {
    wl_list_remove(wl_resource_get_link(resource));
    wl_list_init(wl_resource_get_link(resource));
  }
  struct pending_read *read, *next_read;
  wl_list_for_each_safe(read, next_read, &input->pending_reads, link)
    pending_read_free(read);
  struct toplevel_id *entry, *next;
  wl_list_for_each_safe(entry, next, &input->toplevel_ids, link) {
    wl_list_remove(&entry->surface_destroy_listener.link);
    wl_list_remove(&entry->link);
    free(entry);
  }
  wl_global_destroy(input->global);
  weston_seat_release(&input->seat);
  free(input);
}

WL_EXPORT int wet_module_init(struct weston_compositor *compositor, int *argc, char *argv[]) {
  (void)argc;
  (void)argv;
  struct test_input *input = calloc(1, sizeof *input);
  if (!input)
    return -1;
  input->compositor = compositor;
  wl_list_init(&input->toplevel_ids);
  wl_list_init(&input->resources);
  wl_list_init(&input->pending_reads);

  weston_seat_init(&input->seat, compositor, "velmora-test");
  /* A keyboard too, as every desktop has: focus and activation follow it. */
  if (weston_seat_init_pointer(&input->seat) < 0 || weston_seat_init_keyboard(&input->seat, NULL) < 0) {
    weston_seat_release(&input->seat);
    free(input);
    return -1;
  }

  input->global = wl_global_create(compositor->wl_display, &velmora_test_input_interface, 3, input,
                                   bind_test_input);
  input->logger = input->global ? wl_display_add_protocol_logger(compositor->wl_display, log_request, input) : NULL;
  if (!input->logger) {
    if (input->global)
      wl_global_destroy(input->global);
    weston_seat_release(&input->seat);
    free(input);
    return -1;
  }

  input->destroy_listener.notify = handle_compositor_destroy;
  wl_signal_add(&compositor->destroy_signal, &input->destroy_listener);
  weston_log("velmora-test-input: seat \"velmora-test\" ready\n");
  return 0;
}
