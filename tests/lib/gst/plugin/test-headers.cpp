/* The plug-in's public header compiles as C++20 on its own. */
#include <gstvelmora.h>

int main() {
  GstVelmoraImporterMakeCapsFunc make_caps = nullptr;
  GstVelmoraImporterMakeFunc make_importer = nullptr;
  static_cast<void>(make_caps);
  static_cast<void>(make_importer);
  return 0;
}
