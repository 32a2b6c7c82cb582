// pxf._pxf.plan_reduction and calibrated_cards: pxf.reduce's plan and the
// cards of its calibrated lights, the library's as pxf reduce takes them.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <pxf/calibrate.h>
#include <pxf/reduce.h>

#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;

// These two declarations stay outside the unnamed namespace: inside it they would declare separate
// functions with internal linkage, and the calls below would find no definition.
pxf::Calibration calibration_of(const py::object &bias, const py::object &dark, const py::object &flat);
py::list cards_list(const std::vector<pxf::FitsCard> &cards);

namespace {

// The test is on whether the optional holds a value, not on the number, so index 0 becomes the int
// 0 and an empty optional becomes None. Both arms are wrapped as py::object because the
// conditional needs one common type.
py::object index_or_none(const std::optional<std::size_t> &index)
{
    return index ? py::object(py::int_(*index)) : py::object(py::none());
}

// {"frames": [dict a frame], "masters": [dict a master]}, as <pxf/reduce.h>
// plans them; a rule file that cannot be read or parsed raises the
// PxfError that make_error(filename, line, text, code) makes.
py::dict plan_reduction(const std::vector<std::string> &paths, const py::object &types, int jobs,
                        const py::object &make_error)
{
    std::optional<pxf::FrameTypeRules> rules;
    if (!types.is_none()) {
        try {
            rules = pxf::FrameTypeRules::read(types.cast<std::string>());
        } catch (const pxf::Error &error) {
            // The file name and the quoted text go over as bytes since neither need be UTF-8; a
            // plain std::string would be decoded to str and could raise a decoding error in place
            // of this one.
            py::object exception = make_error(py::bytes(error.file()), error.line(), py::bytes(error.text()),
                                              error.code());
            // The instance that make_error built is set under its own type as Python's current
            // error, and error_already_set carries it through C++ to the caller. This touches
            // Python objects, so it has to run while the GIL is held, before the release below.
            PyErr_SetObject(exception.get_type().ptr(), exception.ptr());
            throw py::error_already_set();
        }
    }
    pxf::ReduceOptions options;
    // The options keep a bare pointer into rules, which therefore has to outlive the planning
    // call; null stands for no rule file given.
    options.types = rules ? &*rules : nullptr;
    options.threads = jobs;
    std::optional<pxf::ReducePlan> plan;
    {
        // Other Python threads can run while the library plans. Nothing in this block may touch a
        // Python object, which is why paths and rules are C++ values by now; the lock is taken
        // again when the block ends, by an exception too.
        py::gil_scoped_release unlocked;
        plan = pxf::plan_reduction(paths, options);
    }
    py::list frames, masters;
    for (const pxf::PlannedFrame &frame : plan->frames) {
        py::dict d;
        d["path"] = py::bytes(frame.path);
        d["type"] = frame.type == pxf::FrameType::unknown ? py::object(py::none()) : py::str(pxf::name_of(frame.type));
        d["output"] = frame.output;
        d["bias"] = index_or_none(frame.bias);
        d["dark"] = index_or_none(frame.dark);
        d["flat"] = index_or_none(frame.flat);
        // A frame that was left out carries the same four items that calibrated_cards gives for a
        // finding: line, code, text as bytes and severity.
        d["left_out"] = frame.left_out ? py::object(py::make_tuple(frame.left_out->line, frame.left_out->code,
                                                                   py::bytes(frame.left_out->text),
                                                                   frame.left_out->error() ? "error" : "warning"))
                                       : py::object(py::none());
        frames.append(d);
    }
    for (const pxf::PlannedMaster &master : plan->masters) {
        const pxf::CombineOptions combine = pxf::master_combine_options(master);
        py::dict d;
        d["type"] = pxf::name_of(master.type);
        d["name"] = master.name;
        d["frames"] = master.frames;
        d["bias"] = index_or_none(master.bias);
        d["dark"] = index_or_none(master.dark);
        d["method"] = pxf::name_of(combine.method);
        d["reject"] = pxf::name_of(combine.rejection);
        d["sigma"] = py::make_tuple(combine.sigma_low, combine.sigma_high);
        d["scale"] = pxf::name_of(combine.scaling);
        masters.append(d);
    }
    py::dict out;
    out["frames"] = frames;
    out["masters"] = masters;
    return out;
}

// The cards of a light calibrated with the masters, as pxf reduce writes
// them: its own, IMAGETYP light, those of the masters and CALMATCH; and
// the codes of the match's warnings.
py::tuple calibrated_cards(const std::string &path, const py::object &bias, const py::object &dark,
                           const py::object &flat)
{
    const pxf::File file = pxf::File::open(path);
    const pxf::Calibration calibration = calibration_of(bias, dark, flat);
    std::vector<pxf::Finding> matched;
    const std::vector<pxf::FitsCard> cards =
        pxf::light_cards(file.header(), calibration, pxf::export_card_options(path, "image 1"), matched);
    py::list findings;
    for (const pxf::Finding &finding : matched)
        findings.append(py::make_tuple(finding.line, finding.code, py::bytes(finding.text),
                                       finding.error() ? "error" : "warning"));
    return py::make_tuple(cards_list(cards), findings);
}

} // namespace

// Registers both functions on the extension module. The names in py::arg are the keywords Python
// callers may use, and no argument has a default, so types must be passed as None when there is no
// rule file.
void add_reduce(py::module_ &m)
{
    m.def("plan_reduction", &plan_reduction, py::arg("paths"), py::arg("types"), py::arg("jobs"),
          py::arg("make_error"));
    m.def("calibrated_cards", &calibrated_cards, py::arg("path"), py::arg("bias"), py::arg("dark"), py::arg("flat"));
}
