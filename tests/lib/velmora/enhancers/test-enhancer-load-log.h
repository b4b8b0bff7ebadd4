/* Shared by the test enhancers: tells the tests that a plug-in was loaded,
 * by appending its name to the file named by VELMORA_TEST_LOAD_LOG. */
#pragma once

#include <cstdio>

#include <glib.h>

static inline void test_enhancer_note_loaded(const char *name) {
  const char *log = g_getenv("VELMORA_TEST_LOAD_LOG");
  FILE *f = log ? fopen(log, "a") : nullptr;
  if (f) {
    fprintf(f, "%s\n", name);
    fclose(f);
  }
}
