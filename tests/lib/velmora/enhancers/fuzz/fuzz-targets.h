/* Entry points for fuzzing the code that reads what Velmora did not write
 * itself: cache files, type finding input, playlists, harvested and checked
 * URIs. libFuzzer drives them in tools/fuzz.sh; the test suite replays the
 * seeds and every crasher found through the same functions. */
#pragma once

#include <glib.h>

struct VelmoraFuzzTarget {
  const char *name;
  void (*run)(const guint8 *data, gsize size);
};

/* Private directories, the enhancer built into this program, the library;
 * once per process. */
void velmora_fuzz_setup();

/* NULL when there is no target of that name. */
const VelmoraFuzzTarget *velmora_fuzz_find_target(const char *name);

/* Every target, ended by a target without a name. */
extern const VelmoraFuzzTarget velmora_fuzz_targets[];
