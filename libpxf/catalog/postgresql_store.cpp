// A catalogue in a PostgreSQL database.
#include "catalog/store.h"

namespace pxf {

std::unique_ptr<Catalog::Store> open_postgresql(const std::string &url)
{
    throw Error(url, 0, "this pxf is built without PostgreSQL");
}

} // namespace pxf
