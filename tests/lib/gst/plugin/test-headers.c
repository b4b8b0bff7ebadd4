/* The plug-in's public header compiles as C11 on its own. */
#include <gstvelmora.h>

int main(void) {
  GType types[] = {GST_TYPE_VELMORA_IMPORTER, GST_TYPE_VELMORA_CONTEXT_HANDLER};
  GstVelmoraImporterMakeCapsFunc make_caps = NULL;
  GstVelmoraImporterMakeFunc make_importer = NULL;
  (void)types;
  (void)make_caps;
  (void)make_importer;
  return 0;
}
