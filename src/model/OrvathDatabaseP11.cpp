/*
 * Builds the record model over the encrypted store. Both constructors end in the base class, which
 * takes ownership of the DBGenericSecure, while openStore hands back the outcome of opening as a
 * value.
 */
#include "model/OrvathDatabaseP11.h"

#include <utility>

namespace orvath {

OrvathDatabaseP11::OrvathDatabaseP11(const std::string& filename, bool createNew,
                                     const std::string& sql_fname, const std::string& appname)
    : OrvathDatabaseP11(std::make_unique<vellkit::DBGenericSecure>(filename, createNew, sql_fname, appname)) {}

OrvathDatabaseP11::OrvathDatabaseP11(std::unique_ptr<vellkit::DBGenericSecure> store)
    : OrvathDatabase(std::move(store)) {}

OrvathDatabaseP11::OpenResult OrvathDatabaseP11::openStore(const std::string& filename, bool createNew,
                                                           const std::string& sql_fname,
                                                           const std::string& appname) {
  auto opened = vellkit::openSecureStore(filename, createNew, sql_fname, appname);
  OpenResult r;
  r.status = opened.status;
  r.message = std::move(opened.message);
  // Without a store, db stays null and the caller has only status and message to go by.
  if (opened.store) r.db = std::make_unique<OrvathDatabaseP11>(std::move(opened.store));
  return r;
}

}  // namespace orvath
