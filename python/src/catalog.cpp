// pxf._pxf's catalogue: the library's queries and its run in one process,
// with the GIL released while the database works.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <pxf/catalog.h>
#include <pxf/report_rules.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// A key or a condition that cannot be asked is the caller's ValueError;
// a catalogue that cannot be opened, read or written an OSError.
[[noreturn]] void raise_catalog_error(const pxf::Error &error)
{
    // An error that names no file is taken for a fault in what was asked.
    if (error.file().empty())
        throw py::value_error(error.text());
    // With errno, text and file name as its arguments, OSError becomes the subclass that fits the
    // errno, such as FileNotFoundError for ENOENT; EIO stands in where the error carries no
    // number. The name goes as bytes because it need not be valid UTF-8.
    PyErr_SetObject(PyExc_OSError, py::make_tuple(error.error_number() != 0 ? error.error_number() : EIO,
                                                  error.text(), py::bytes(error.file())).ptr());
    throw py::error_already_set();
}

// The rows as pxf.table's: (kind, value) a cell, a text as bytes.
py::list catalog_query(const std::string &database, const std::vector<std::string> &where,
                       const std::vector<std::string> &keys)
{
    // Indexed by the number of TableValue::Kind below, so the order here must stay that of the
    // enum.
    static const char *const kinds[] = {"none", "integer", "real", "text"};
    // The rows are gathered as C++ values first, because no Python object may be made while the
    // GIL is released.
    std::vector<std::vector<pxf::TableValue>> rows;
    try {
        // Its scope is the try block: when an error leaves the block the GIL is taken again before
        // the handler runs, which needs it to raise Python's exception.
        py::gil_scoped_release unlocked;
        std::vector<pxf::CatalogCondition> conditions;
        for (const std::string &text : where)
            conditions.push_back(pxf::catalog_condition(text));
        pxf::Catalog catalog = pxf::Catalog::open(database, true);
        catalog.query(conditions, keys, [&](const std::vector<pxf::TableValue> &row) { rows.push_back(row); });
    } catch (const pxf::Error &error) {
        raise_catalog_error(error);
    }
    py::list list;
    for (const std::vector<pxf::TableValue> &row : rows) {
        py::list cells;
        for (const pxf::TableValue &v : row) {
            py::object value = v.kind == pxf::TableValue::Kind::integer ? py::object(py::int_(v.integer))
                : v.kind == pxf::TableValue::Kind::real                 ? py::object(py::float_(v.real))
                : v.kind == pxf::TableValue::Kind::text                 ? py::object(py::bytes(v.text))
                                                                        : py::object(py::none());
            cells.append(py::make_tuple(kinds[static_cast<int>(v.kind)], value));
        }
        list.append(py::make_tuple(py::none(), cells));
    }
    return list;
}

// A run over paths in this process: the counts, and the paths not
// catalogued with why.
py::tuple catalog_update(const std::string &database, const std::vector<py::bytes> &given, bool statistics,
                         const py::object &keywords)
{
    // Copied out of the Python objects while the GIL is still held, so that the run below touches
    // none of them.
    std::vector<std::string> paths(given.begin(), given.end());
    std::unique_ptr<pxf::KeywordMap> map;
    pxf::CatalogCounts counts;
    try {
        // Read before the GIL is released, since the cast works on a Python object, but inside the
        // try, so that a pxf::Error from the map is raised like one from the run.
        if (!keywords.is_none())
            map = std::make_unique<pxf::KeywordMap>(pxf::KeywordMap::read(keywords.cast<std::string>()));
        py::gil_scoped_release unlocked;
        pxf::CatalogOptions options;
        // A plain pointer, null when keywords is None; map is declared outside the try and so
        // outlives the run that uses it.
        options.map = map.get();
        options.statistics = statistics;
        options.check.program = &pxf::vorne_pxf_rules;
        pxf::Catalog catalog = pxf::Catalog::open(database);
        pxf::ValueCache cache;
        counts = pxf::catalog_update(catalog, paths, options, cache);
    } catch (const pxf::Error &error) {
        raise_catalog_error(error);
    }
    // From here on the GIL is held again, as building the list and the tuple requires.
    py::list failed;
    for (const auto &[path, why] : counts.not_catalogued)
        failed.append(py::make_tuple(py::bytes(path), why));
    return py::make_tuple(counts.added, counts.changed, counts.gone, counts.unchanged, failed,
                          pxf::catalog_summary(counts, counts.not_catalogued.size()));
}

} // namespace

void add_catalog(py::module_ &m)
{
    m.def("catalog_query", &catalog_query, py::arg("database"), py::arg("where"), py::arg("keys"));
    m.def("catalog_update", &catalog_update, py::arg("database"), py::arg("paths"), py::arg("statistics"),
          py::arg("keywords"));
    // Wrapped as bytes because pybind11 would decode a returned std::string as UTF-8 and raise an
    // error for bytes that are not.
    m.def("catalog_bytes", [](const std::string &text) { return py::bytes(pxf::catalog_bytes(text)); },
          py::arg("text"));
    m.attr("default_catalog_keys") = pxf::default_catalog_keys();
    m.attr("catalog_schema_version") = pxf::catalog_schema_version;
}
