// pxf._pxf.combine: the library's combine for Python, run with the GIL
// released from the walk to the last pixel.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <pxf/calibrate.h>
#include <pxf/combine.h>

#include <map>
#include <memory>

#include "keywords_in_force.h"

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;

// The masters of bias, dark and flat (each None or _master's tuple) as a
// calibration; ValueError for masters that do not suit each other.
pxf::Calibration calibration_of(const py::object &bias, const py::object &dark, const py::object &flat);
// FITS cards as Python's (kind, keyword, value, comment) tuples.
py::list cards_list(const std::vector<pxf::FitsCard> &cards);

namespace {

// Tries the values 0, 1 and 2 of the enum and compares each one's library name with the given one,
// so the accepted spellings stay those of name_of. A choice numbered 3 or above would be rejected
// with a ValueError until it joins the list here.
template <class Choice> Choice choice_of(const std::string &name, const char *what)
{
    for (Choice choice : {Choice(0), Choice(1), Choice(2)})
        if (name == pxf::name_of(choice))
            return choice;
    throw py::value_error(std::string("no ") + what + " \"" + name + "\"");
}

// Builds the Python exception but does not raise it; the caller does that, with the GIL held,
// since make_error is Python code. File and text go as bytes, because neither need be valid UTF-8,
// and an empty code becomes None.
py::object pxf_error_of(const py::object &make_error, const pxf::Error &error)
{
    return make_error(py::bytes(error.file()), error.line(), py::bytes(error.text()),
                      error.code().empty() ? py::object(py::none()) : py::object(py::str(error.code())));
}

// Raises the error of a frame: the OSError of the system's failure, else
// the PxfError that make_error makes.
[[noreturn]] void raise_combine_error(const pxf::Error &error, const py::object &make_error)
{
    if (error.error_number() != 0) {
        errno = error.error_number();
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, py::bytes(error.file()).ptr());
        throw py::error_already_set();
    }
    py::object exception = pxf_error_of(make_error, error);
    PyErr_SetObject(exception.get_type().ptr(), exception.ptr());
    throw py::error_already_set();
}

// (pixels, count or None, scales, files used, files left out as (path,
// line, code, text, "error" or "warning"), the FITS cards as (kind, keyword, value, comment)); a failure of the frames raises the PxfError made by
// make_error(filename, line, text, code), or an OSError for one the system
// gave.
py::tuple combine(const std::vector<std::string> &paths, const std::string &method, const std::string &rejection,
                  double sigma_low, double sigma_high, int reject_low, int reject_high, const std::string &scaling,
                  std::int64_t image, std::size_t memory, int jobs, bool count, bool double_precision,
                  bool strict, const py::object &make_error, KeywordsInForce &keywords, const py::object &bias,
                  const py::object &dark, const std::string &type)
{
    pxf::CombineOptions options;
    // The masters each frame is calibrated with, before a frame is read.
    std::optional<pxf::Calibration> calibration;
    if (!bias.is_none() || !dark.is_none())
        calibration.emplace(calibration_of(bias, dark, py::none()));
    options.calibration = calibration ? &*calibration : nullptr;
    for (const pxf::FrameType kind : {pxf::FrameType::bias, pxf::FrameType::dark, pxf::FrameType::flat})
        if (type == pxf::name_of(kind))
            options.type = kind;
    if (!type.empty() && options.type == pxf::FrameType::unknown)
        throw py::value_error("type must be \"bias\", \"dark\", \"flat\" or None, not \"" + type + "\"");
    options.method = choice_of<pxf::CombineMethod>(method, "method");
    options.rejection = choice_of<pxf::Rejection>(rejection, "rejection");
    options.scaling = choice_of<pxf::Scaling>(scaling, "scaling");
    options.sigma_low = sigma_low;
    options.sigma_high = sigma_high;
    options.reject_low = reject_low;
    options.reject_high = reject_high;
    options.image = image;
    options.memory = memory;
    options.threads = jobs;
    options.count = count;

    std::optional<pxf::Frames> frames;
    {
        py::gil_scoped_release unlocked;
        frames = pxf::open_frames(paths, image, jobs);
    }
    py::list used, left_out;
    for (const pxf::File &file : frames->files)
        used.append(py::bytes(file.path()));
    const pxf::LeftOut *first_error = nullptr;
    for (const pxf::LeftOut &left : frames->left_out) {
        left_out.append(py::make_tuple(py::bytes(left.path), left.finding.line, left.finding.code,
                                       py::bytes(left.finding.text), left.finding.error() ? "error" : "warning"));
        if (first_error == nullptr && left.finding.error())
            first_error = &left;
    }
    if (strict && first_error != nullptr) {
        // Nothing is combined when a frame with errors would be left out.
        const pxf::Error error(first_error->path, first_error->finding.line, first_error->finding.text, 0,
                               first_error->finding.code);
        PyErr_SetObject(pxf_error_of(make_error, error).get_type().ptr(), pxf_error_of(make_error, error).ptr());
        throw py::error_already_set();
    }
    // A frame combined with a line left without value: warned of as pxf
    // combine says it, on the caller of pxf.combine (two levels up).
    for (const pxf::LeftOut &noted : frames->noted) {
        const auto decoded = [](const std::string &bytes) {
            return py::reinterpret_steal<py::str>(
                PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogateescape"));
        };
        const std::string where = noted.finding.line != 0 ? ":" + std::to_string(noted.finding.line) : "";
        py::str message = py::str("{}{}: warning: {} [{}]").format(decoded(noted.path), where,
                                                                   decoded(noted.finding.text), noted.finding.code);
        py::module_::import("warnings").attr("warn")(message, py::handle(PyExc_UserWarning), 2);
    }
    // No frame: the caller warns of those left out before it raises.
    if (frames->files.empty())
        return py::make_tuple(py::none(), py::none(), py::list(), used, left_out, py::list());
    std::vector<const pxf::File *> files;
    // Each frame with the map in force for it, read once a folder.
    std::map<const pxf::File *, std::shared_ptr<const pxf::KeywordMap>> maps;
    for (const pxf::File &file : frames->files) {
        files.push_back(&file);
        maps[&file] = keywords.map_or_raise(file.path());
    }
    options.keywords_of = [&maps](const pxf::File &file) { return maps.at(&file).get(); };
    const pxf::Header &first = files.front()->header();
    std::optional<pxf::Error> error;
    std::optional<std::string> invalid;
    // Nothing is held for an output that the budget refuses.
    try {
        pxf::check_combine(files, options, double_precision ? sizeof(double) : sizeof(float));
    } catch (const pxf::Error &e) {
        error = e;
    } catch (const std::invalid_argument &e) {
        throw py::value_error(e.what());
    }
    if (error)
        raise_combine_error(*error, make_error);
    const std::vector<py::ssize_t> shape = {std::max(first.height(), 0), std::max(first.width(), 0)};
    py::array pixels = double_precision ? py::array(py::array_t<double>(shape)) : py::array(py::array_t<float>(shape));
    py::object counts = py::none();
    std::uint16_t *count_out = nullptr;
    if (count) {
        py::array_t<std::uint16_t> map(shape);
        count_out = map.mutable_data();
        counts = std::move(map);
    }
    std::vector<double> scales;
    {
        py::gil_scoped_release unlocked;
        try {
            const std::size_t elements = std::size_t(shape[0] * shape[1]);
            if (double_precision)
                scales = pxf::combine_into(files, options, static_cast<double *>(pixels.mutable_data()), count_out,
                                           elements);
            else
                scales = pxf::combine_into(files, options, static_cast<float *>(pixels.mutable_data()), count_out,
                                           elements);
        } catch (const pxf::Error &e) {
            error = e;
        } catch (const std::invalid_argument &e) {
            invalid = e.what();
        }
    }
    if (invalid)
        throw py::value_error(*invalid);
    if (error)
        raise_combine_error(*error, make_error);
    pxf::FitsCardOptions card_options;
    card_options.keywords = maps.at(files.front()).get();
    return py::make_tuple(pixels, counts, scales, used, left_out,
                          cards_list(pxf::combine_cards(files, options, scales, card_options)));
}

std::optional<pxf::Master> master_of(const py::object &given)
{
    if (given.is_none())
        return std::nullopt;
    const py::tuple parts = given.cast<py::tuple>();
    pxf::Master master;
    master.name = parts[0].cast<std::string>();
    const auto pixels = parts[1].cast<py::array_t<double, py::array::c_style | py::array::forcecast>>();
    if (pixels.ndim() != 2)
        throw py::value_error(master.name + " holds no two-dimensional image");
    master.height = std::int32_t(pixels.shape(0));
    master.width = std::int32_t(pixels.shape(1));
    master.pixels.assign(pixels.data(), pixels.data() + pixels.size());
    if (!parts[2].is_none())
        master.exposure = parts[2].cast<double>();
    if (parts.size() > 3)
        master.keywords = parts[3].cast<std::vector<std::pair<std::string, std::string>>>();
    return master;
}

} // namespace

py::list cards_list(const std::vector<pxf::FitsCard> &cards)
{
    static const char *const kinds[] = {"integer", "real", "text", "undefined", "comment", "history"};
    py::list out;
    for (const pxf::FitsCard &card : cards) {
        using Kind = pxf::FitsCard::Kind;
        py::object value = card.kind == Kind::integer ? py::object(py::int_(card.integer))
            : card.kind == Kind::real                 ? py::object(py::float_(card.real))
            : card.kind == Kind::undefined            ? py::object(py::none())
                                                      : py::object(py::str(card.text));
        out.append(py::make_tuple(kinds[static_cast<int>(card.kind)], card.keyword, value, card.comment));
    }
    return out;
}

pxf::Calibration calibration_of(const py::object &bias, const py::object &dark, const py::object &flat)
{
    // The ValueError that master_of throws for a wrong shape is no std::invalid_argument, so it
    // passes this catch unchanged.
    try {
        return pxf::Calibration(master_of(bias), master_of(dark), master_of(flat));
    } catch (const std::invalid_argument &error) {
        throw py::value_error(error.what());
    }
}

void add_combine(py::module_ &m)
{
    m.def("combine", &combine, py::arg("paths"), py::arg("method"), py::arg("rejection"), py::arg("sigma_low"),
          py::arg("sigma_high"), py::arg("reject_low"), py::arg("reject_high"), py::arg("scaling"),
          py::arg("image"), py::arg("memory"), py::arg("jobs"), py::arg("count"), py::arg("double_precision"),
          py::arg("strict"), py::arg("make_error"), py::arg("keywords"), py::arg("bias"), py::arg("dark"),
          py::arg("type"));
    m.def("memory_size", [](const std::string &text) {
        try {
            return pxf::memory_size(text);
        } catch (const std::invalid_argument &error) {
            throw py::value_error(error.what());
        }
    });
}
