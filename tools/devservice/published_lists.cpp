/*
 * Supplies the default lists as JSON arrays built anew on each call; main uses them when no file
 * is given.
 */
#include "tools/devservice/published_lists.h"

namespace oblenta::devservice {

Json published_sites() {
  // Capitals and outer blanks are served as written, so clients must normalise entries before
  // comparing them.
  return Json::array({
      "https://[*.]agenciatributaria.gob.es",
      " HTTPS://[*.]SEG-SOCIAL.ES ",
      "https://[*.]dgt.gob.es",
      "https://[*.]ine.es",
      "https://[*.]mapa.gob.es",
  });
}

Json published_accesos() {
  return Json::array({
      {{"name", "AEAT - Sede Electrónica"}, {"url", "https://sede.agenciatributaria.gob.es"}},
      {{"name", "DGT - Sede Electrónica"}, {"url", "https://sede.dgt.gob.es"}},
      {{"name", "INE - Sede Electrónica"}, {"url", "https://sede.ine.gob.es"}},
  });
}

}  // namespace oblenta::devservice
