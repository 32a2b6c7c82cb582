// Until the checker on pxf::File is merged: no findings.
#include <pxf/file.h>
namespace pxf {
std::vector<Finding> File::check() const { return {}; }
std::vector<Finding> check(const std::string &) { return {}; }
}
