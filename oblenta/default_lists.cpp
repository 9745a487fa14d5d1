#include "oblenta/default_lists.h"

#include <string>

namespace oblenta::lists {

namespace {

// Registrable domains, in the order of the list.
constexpr const char* kSiteDomains[] = {
    "clave.gob.es",                     // electronic identification platform
    "redsara.es",                       // the administrations' shared network
    "fnmt.es",                          // the mint's certification service
    "administracion.gob.es",            // general access point
    "agenciatributaria.gob.es",         // tax agency
    "agenciatributaria.es",             // tax agency, second domain
    "seg-social.es",                    // social security
    "seg-social.gob.es",                // social security, second domain
    "sepe.es",                          // public employment service
    "sepe.gob.es",                      // public employment service, second domain
    "boe.es",                           // official state gazette
    "sedecatastro.gob.es",              // cadastre's electronic office
    "hacienda.gob.es",                  // finance ministry
    "dgt.es",                           // traffic directorate
    "mjusticia.gob.es",                 // justice ministry
    "administraciondejusticia.gob.es",  // justice administration
    "face.gob.es",                      // electronic invoicing hub
    "carpetaciudadana.gob.es",          // citizen folder
    "registradores.org",                // property and mercantile registrars
    "inclusion.gob.es",                 // inclusion and social security ministry
    "juntadeandalucia.es",              // Andalusia
    "dipusevilla.es",                   // a provincial council in Andalusia
    "cica.es",                          // an Andalusian computing centre
    "gencat.cat",                       // Catalonia
    "comunidad.madrid",                 // Madrid
    "gva.es",                           // Valencia
    "euskadi.eus",                      // Basque Country
    "xunta.gal",                        // Galicia
    "jcyl.es",                          // Castile and Leon
    "carm.es",                          // Murcia
    "juntaex.es",                       // Extremadura
    "gobiernodecanarias.org",           // Canary Islands
};

struct Access {
  const char* name;
  const char* url;
};

constexpr Access kAccesses[] = {
    {"AEAT - Sede Electrónica", "https://sede.agenciatributaria.gob.es"},
    {"AEAT - Acceso con certificado",
     "https://www1.agenciatributaria.gob.es/wlpl/OVCT-CXEW/DialogoRepresentacion"
     "?ref=%2Fwlpl%2FBUGC-JDIT%2FMdcAcceso"},
    {"Seguridad Social - Sede", "https://sede.seg-social.es"},
    {"DEHu - Notificaciones", "https://dehu.redsara.es"},
    {"SEPE - Sede Electrónica", "https://sede.sepe.gob.es"},
    {"Catastro - Sede Electrónica", "https://www.sedecatastro.gob.es"},
    {"Junta Andalucía - Notifica",
     "https://www.juntadeandalucia.es/snja/CallAuthenticationServlet"},
    {"Registro Mercantil - Registradores", "https://sede.registradores.org/site/mercantil"},
    {"FACe - Factura electrónica", "https://face.gob.es"},
    {"Mi Carpeta Ciudadana", "https://carpetaciudadana.gob.es"},
};

}  // namespace

const Json& DEFAULT_SITES() {
  // Never destroyed: a worker thread may still read it while the process ends.
  static const Json* const sites = [] {
    auto* list = new Json(Json::array());
    for (const char* domain : kSiteDomains) list->push_back(std::string("https://[*.]") + domain);
    return list;
  }();
  return *sites;
}

const Json& DEFAULT_ACCESSES() {
  static const Json* const accesses = [] {
    auto* list = new Json(Json::array());
    for (const Access& a : kAccesses) {
      Json entry = Json::object();
      entry["name"] = a.name;
      entry["url"] = a.url;
      list->push_back(std::move(entry));
    }
    return list;
  }();
  return *accesses;
}

}  // namespace oblenta::lists
