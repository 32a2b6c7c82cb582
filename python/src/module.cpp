// pxf._pxf: the reader's pxf::File for Python.  Every rule of the format
// stays in the reader; this module moves its values and pixels into Python
// objects and its errors into Python's exceptions.  Pixel reads run with
// the GIL released: arrays are made with it held and filled without it.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <pxf/calibrate.h>
#include <pxf/file.h>
#include <pxf/fits_cards.h>
#include <pxf/keywords.h>
#include <pxf/pixel_type.h>
#include <pxf/quality.h>
#include <pxf/report_rules.h>
#include <pxf/statistics.h>
#include <pxf/table.h>
#include <pxf/walk.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include <fcntl.h>

#include "format/shown_text.h"
#include "keywords_in_force.h"
#include "science/many_files.h"

namespace py = pybind11;

// The masters of a calibration from Python's (name, pixels, exposure)
// tuples or None, in combine.cpp.
pxf::Calibration calibration_of(const py::object &bias, const py::object &dark, const py::object &flat);

namespace {

// The Python layer's maker of its exceptions for a file's failures,
// handed in at import: (filename, line, text as bytes, code) -> exception.
PyObject *file_error_maker = nullptr;

// How a failure of the reader reaches Python.
enum class Failure {
    file,     // the file cannot be read as PXF, or lacks the image asked for: the Python layer's
    argument  // the caller asked for rows the image does not have: IndexError
};

[[noreturn]] void raise_os_error(int error_number, const py::object &filename)
{
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, filename.ptr());
    (void)error_number;
    throw py::error_already_set();
}

// Raises the Python exception for error, with filename the path as the
// caller gave it.
[[noreturn]] void raise_error(const pxf::Error &error, const py::object &filename, Failure failure,
                              const std::string &code = "")
{
    if (error.error_number() != 0) {
        errno = error.error_number();
        raise_os_error(error.error_number(), filename);
    }
    // A missing image is the same exception wherever it is asked for.
    if (failure == Failure::argument && error.code() != "no-image")
        throw py::index_error(error.what());
    const std::string &its_code = code.empty() ? error.code() : code;
    py::object maker = py::reinterpret_borrow<py::object>(file_error_maker);
    py::object exception = maker(filename, error.line(), py::bytes(error.text()),
                                 its_code.empty() ? py::object(py::none()) : py::object(py::str(its_code)));
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exception.ptr())), exception.ptr());
    throw py::error_already_set();
}

// A copy of a header, which outlives its File: Python builds its records
// from it only when they are asked for.
class HeaderCopy {
public:
    // path: the file's, whose folder may hold its night's map.
    HeaderCopy(const pxf::Header &header, std::string path)
        : header_(std::make_shared<pxf::Header>(header)), path_(std::move(path))
    {
    }

    // The number of the line that key names by the library's rule (a field,
    // a FITS keyword of the map in force or of the table, a line's name in
    // any case), 0 for none.
    int line_of_key(const std::string &key, KeywordsInForce &keywords) const
    {
        const std::shared_ptr<const pxf::KeywordMap> map = keywords.map_or_raise(path_);
        const pxf::HeaderLine *line = pxf::line_of_key(*header_, key, map.get());
        return line == nullptr ? 0 : line->number;
    }

    // The keywords of the map in force, in line order: (keyword, value).
    py::list keyword_values(KeywordsInForce &keywords) const
    {
        const std::shared_ptr<const pxf::KeywordMap> map = keywords.map_or_raise(path_);
        py::list list;
        for (const pxf::KeywordValue &value : pxf::keyword_values(*header_, map.get())) {
            py::object v = value.kind == pxf::KeywordValue::Kind::integer ? py::object(py::int_(value.integer))
                : value.kind == pxf::KeywordValue::Kind::real             ? py::object(py::float_(value.number))
                                                                          : text_of(value.text);
            list.append(py::make_tuple(value.keyword, v));
        }
        return list;
    }

    // The lines as tuples: (number, name, kind, field, integer, real, exact,
    // text, raw), name, text and raw as bytes; real is the reader's float,
    // exact the number the line writes.
    py::list lines() const
    {
        static const char *const kinds[] = {"ignored", "text", "integer", "real"};
        py::list list;
        for (const pxf::HeaderLine &line : header_->lines())
            list.append(py::make_tuple(line.number, py::bytes(line.name), kinds[static_cast<int>(line.kind)],
                                       line.field, line.integer, line.real, line.exact, py::bytes(line.text),
                                       py::bytes(line.raw)));
        return list;
    }

    // The values of the lines that carry one, in line order: {field: value},
    // a text decoded from UTF-8 with its other bytes as lone surrogates;
    // None for a line whose value does not read (malformed).
    py::dict values() const
    {
        py::dict values;
        for (const pxf::HeaderLine &line : header_->lines()) {
            if (line.kind != pxf::ValueKind::ignored && !line.has_value())
                values[py::str(line.field)] = py::none();
            else if (line.kind == pxf::ValueKind::integer)
                values[py::str(line.field)] = py::int_(line.integer);
            else if (line.kind == pxf::ValueKind::real)
                values[py::str(line.field)] = py::float_(line.exact);
            else if (line.kind == pxf::ValueKind::text)
                values[py::str(line.field)] = text_of(line.text);
        }
        return values;
    }

    static py::object text_of(const std::string &bytes)
    {
        PyObject *text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogateescape");
        if (text == nullptr)
            throw py::error_already_set();
        return py::reinterpret_steal<py::object>(text);
    }

private:
    std::shared_ptr<const pxf::Header> header_;
    std::string path_;
};

// The lock of a File, made anew in the child of a fork.  A thread of the
// parent that held it at the fork does not run in the child, so it would
// stay held there for good, and the child's close() would wait forever.
// Made, renewed and ended with the GIL held, which guards the set of them.
class ForkSafeLock {
public:
    ForkSafeLock() { all().insert(this); }
    ~ForkSafeLock() { all().erase(this); }
    ForkSafeLock(const ForkSafeLock &) = delete;
    ForkSafeLock &operator=(const ForkSafeLock &) = delete;

    std::shared_mutex &get() const { return *mutex_; }

    // In the child, the only thread is the one that forked, which held
    // none of them: each gets a new mutex.  The old one is left as it is,
    // since a mutex that is held cannot be destroyed.
    static void renew_all()
    {
        for (ForkSafeLock *lock : all()) {
            (void)lock->mutex_.release();
            lock->mutex_ = std::make_unique<std::shared_mutex>();
        }
    }

private:
    static std::unordered_set<ForkSafeLock *> &all()
    {
        static auto *locks = new std::unordered_set<ForkSafeLock *>;
        return *locks;
    }

    std::unique_ptr<std::shared_mutex> mutex_ = std::make_unique<std::shared_mutex>();
};

// A File as Python holds it: closed on close() or when collected.  Reads
// hold the lock shared; close() waits for them, so that no read runs on a
// descriptor that is closed or already reused.
class PyFile {
public:
    PyFile(const py::bytes &path, py::object filename) : filename_(std::move(filename))
    {
        const std::string name = path;
        try {
            py::gil_scoped_release unlocked;
            file_.emplace(pxf::File::open(name));
        } catch (const pxf::Error &error) {
            // A folder comes with EISDIR: an IsADirectoryError.
            raise_error(error, filename_, Failure::file, error.code());
        }
        // pxf check's findings cost more than the open: only a header that
        // the tools cannot read through (a malformed value of a line that
        // the geometry does not need is read past), or a file that is no
        // PXF file, asks for them.
        const pxf::Header &header = file_->header();
        if (header.value_stop_line() != 0 || !header.holds_header_lines())
            raise_header_error();
    }

    // Waits for the reads without the GIL, then closes with it held, as
    // every look at the header is made with it held.
    void close()
    {
        std::unique_lock<std::shared_mutex> lock(lock_.get(), std::defer_lock);
        {
            py::gil_scoped_release unlocked;
            lock.lock();
        }
        file_.reset();
    }

    bool closed() const { return !file_.has_value(); }
    const py::object &filename() const { return filename_; }

    const std::string &header_path() const
    {
        header();
        return file_->path();
    }

    const pxf::Header &header() const
    {
        if (!file_)
            throw py::value_error("I/O operation on closed file");
        return file_->header();
    }

    py::array read(std::int64_t image) const
    {
        const pxf::Header &h = header();
        return pixels(image, 0, h.height(), Failure::argument,
                      [&](auto *out, std::size_t count, const pxf::File &f) { f.read_image(image, out, count); });
    }

    py::array read_rows(std::int64_t image, std::int64_t first, std::int64_t end) const
    {
        const pxf::Header &h = header();
        const bool inside = first >= 0 && first <= end && end <= h.height();
        return pixels(image, 0, inside ? end - first : -1, Failure::argument,
                      [&](auto *out, std::size_t count, const pxf::File &f) {
                          f.read_rows(image, first, end, out, count);
                      });
    }

    py::array read_all() const
    {
        const pxf::Header &h = header();
        const std::int64_t images = h.images();
        // With no whole image, the read of image 1 says why.
        return pixels(images > 0 ? images : 1, images, h.height(), Failure::file,
                      [&](auto *out, std::size_t count, const pxf::File &f) {
                          if (images == 0)
                              f.read_image(1, out, count);
                          const std::size_t one = count / static_cast<std::size_t>(images);
                          for (std::int64_t n = 1; n <= images; ++n)
                              f.read_image(n, out + static_cast<std::size_t>(n - 1) * one, one);
                      });
    }

    // Image `image` calibrated with the masters (see calibration_of in
    // combine.cpp), as float32.
    py::array calibrated(std::int64_t image, const py::object &bias, const py::object &dark,
                         const py::object &flat, KeywordsInForce &keywords) const
    {
        const pxf::Calibration masters = calibration_of(bias, dark, flat);
        const std::shared_ptr<const pxf::KeywordMap> map = keywords.map_or_raise(header_path());
        const pxf::Header &h = header();
        // Masters of another binning never fit; those that suit the frame
        // less than they should are a warning, as in pxf export.
        for (const pxf::Finding &finding : masters.match(h, map.get())) {
            const pxf::Error error(file_->path(), finding.line, finding.text, 0, finding.code);
            if (finding.error())
                raise_error(error, filename_, Failure::file);
            const std::string where = finding.line != 0 ? ":" + std::to_string(finding.line) : "";
            const std::string text = pxf::format::escaped(file_->path()) + where + ": warning: " + finding.text +
                " [" + finding.code + "]";
            if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 2) != 0)
                throw py::error_already_set();
        }
        if (image < 1 || image > h.images())
            raise_error(pxf::Error(file_->path(), 0, "holds no image " + std::to_string(image) + ": it holds " +
                                                         std::to_string(h.images())),
                        filename_, Failure::argument);
        py::array_t<float> array(std::vector<py::ssize_t>{std::max(h.height(), 0), std::max(h.width(), 0)});
        float *out = array.mutable_data();
        const std::size_t count = static_cast<std::size_t>(array.size());
        read_unlocked([&](const pxf::File &f) { masters.apply(f, image, out, count, map.get()); }, Failure::file);
        return std::move(array);
    }

    py::array minimum() const
    {
        const pxf::Header &h = header();
        return pixels(2, 0, h.height(), Failure::file,
                      [&](auto *out, std::size_t count, const pxf::File &f) { f.read_minimum(out, count); });
    }

    // The statistics of image `image` that pxf info --stats gives: (pixels,
    // minimum, maximum, median, mean, std, mad_std, clipped_pixels,
    // clipped_mean, clipped_median, clipped_std, saturated or None).
    py::tuple stats(std::int64_t image, KeywordsInForce &keywords) const
    {
        const pxf::Header &h = header();
        const std::shared_ptr<const pxf::KeywordMap> map = keywords.map_or_raise(header_path());
        const Failure failure
            = image < 1 || (h.images() > 0 && image > h.images()) ? Failure::argument : Failure::file;
        std::optional<pxf::Statistics> s;
        read_unlocked([&](const pxf::File &f) { s = pxf::image_statistics(f, image, map.get()); }, failure);
        const pxf::ClippedStatistics &c = s->clipped;
        return py::make_tuple(s->pixels, s->minimum, s->maximum, s->median, s->mean, s->deviation, s->mad_sigma,
                              c.pixels, c.mean, c.median, c.deviation,
                              s->saturated ? py::object(py::int_(*s->saturated)) : py::object(py::none()));
    }

    // The sources of image `image` (see <pxf/quality.h>): per source (x, y,
    // flux, peak, pixels, sky, fwhm, ellipticity, theta, beta, kind), and
    // the frame's quality (fwhm or None, fwhm_arcsec or None, ellipticity
    // or None, stars, sources, sky, sky_noise).
    py::tuple sources(std::int64_t image, double threshold, int threads, bool with_sources) const
    {
        const pxf::Header &h = header();
        const Failure failure
            = image < 1 || (h.images() > 0 && image > h.images()) ? Failure::argument : Failure::file;
        pxf::QualityOptions options;
        options.threshold = threshold;
        options.threads = threads;
        std::optional<pxf::FrameSources> found;
        read_unlocked([&](const pxf::File &f) { found = pxf::frame_sources(f, image, options); }, failure);
        const auto maybe = [](const std::optional<double> &v) { return v ? py::object(py::float_(*v)) : py::none(); };
        const pxf::Quality &q = found->quality;
        py::list rows;
        if (with_sources)
            for (const pxf::Source &s : found->sources)
                rows.append(py::make_tuple(s.x, s.y, s.flux, s.peak, s.pixels, s.sky, s.fwhm, s.ellipticity, s.theta,
                                           s.beta, pxf::source_kind_name(s.kind)));
        return py::make_tuple(rows, py::make_tuple(maybe(q.fwhm), maybe(q.fwhm_arcsec), maybe(q.ellipticity), q.stars,
                                                   q.sources, q.sky, q.sky_noise));
    }

    // The cards that pxf export writes into a FITS file of image `image`
    // beside the image's own: (kind, keyword, value, comment), kind one of
    // "integer", "real", "text", "undefined", "comment", "history".  The
    // map of lines to keywords is the one in force for the file; cards
    // come as "KEY=VALUE" texts.  Beside the cards, (the map's file as
    // bytes, its line, text as bytes) of each line of the map that names no
    // line of the header, as pxf export warns of them.
    py::tuple fits_cards(std::int64_t image, KeywordsInForce &keywords, const std::vector<std::string> &user_cards,
                         bool wcs) const
    {
        static const char *const kinds[] = {"integer", "real", "text", "undefined", "comment", "history"};
        pxf::FitsCardOptions options = pxf::export_card_options(header_path(), "image " + std::to_string(image));
        options.wcs = wcs;
        std::vector<pxf::FitsCard> cards;
        const std::shared_ptr<const pxf::KeywordMap> map = keywords.map_or_raise(header_path());
        try {
            options.keywords = map.get();
            options.user_cards = pxf::user_cards(user_cards);
            cards = pxf::fits_cards(header(), options);
        } catch (const pxf::Error &error) {
            if (error.code() == "wcs-line")
                raise_error(pxf::Error(header_path(), error.line(), error.text()), filename_, Failure::file,
                            error.code());
            throw py::value_error(error.what());
        }
        py::list list;
        for (const pxf::FitsCard &card : cards) {
            py::object value = card.kind == pxf::FitsCard::Kind::integer ? py::object(py::int_(card.integer))
                : card.kind == pxf::FitsCard::Kind::real ? py::object(py::float_(card.real))
                : card.kind == pxf::FitsCard::Kind::undefined ? py::object(py::none())
                                                              : py::object(py::str(card.text));
            list.append(py::make_tuple(kinds[static_cast<int>(card.kind)], card.keyword, value, card.comment));
        }
        py::list unmatched;
        if (map)
            for (const pxf::Finding &finding : map->unmatched(header(), header_path()))
                unmatched.append(py::make_tuple(py::bytes(map->origin()), finding.line, py::bytes(finding.text)));
        return py::make_tuple(list, unmatched);
    }

    // A new descriptor of the file that was opened (close-on-exec), which
    // the caller closes: a map or a stat of it is of this file, whatever
    // its name leads to now.
    int duplicate_descriptor() const
    {
        int copy = -1;
        int error_number = 0;
        {
            std::shared_lock<std::shared_mutex> lock(lock_.get());
            if (file_) {
                copy = fcntl(file_->descriptor(), F_DUPFD_CLOEXEC, 0);
                error_number = errno;
            }
        }
        if (closed())
            throw py::value_error("I/O operation on closed file");
        if (copy < 0) {
            errno = error_number;
            raise_os_error(error_number, filename_);
        }
        return copy;
    }

    // The findings of pxf check for this file: (line, severity, code, text).
    // With the options of pxf check: --vorne-pxf, --select, --ignore.
    // Its keywords are judged with the map in force for it, as pxf check
    // judges them.
    py::list check(bool vorne_pxf, const std::vector<std::string> &select, const std::vector<std::string> &ignore,
                   KeywordsInForce &keywords) const
    {
        const std::shared_ptr<const pxf::KeywordMap> map = keywords.map_or_raise(header_path());
        pxf::CheckOptions options;
        options.program = &pxf::vorne_pxf_rules;
        options.program_group = vorne_pxf;
        options.select = select;
        options.ignore = ignore;
        std::vector<pxf::Finding> findings;
        {
            py::gil_scoped_release unlocked;
            std::shared_lock<std::shared_mutex> lock(lock_.get());
            if (file_) {
                pxf::ValueCache cache;
                findings = pxf::check_with_keywords(*file_, cache, options, map.get());
            }
        }
        if (closed())
            throw py::value_error("I/O operation on closed file");
        return findings_list(findings);
    }

    static py::list findings_list(const std::vector<pxf::Finding> &findings)
    {
        py::list list;
        for (const pxf::Finding &finding : findings)
            list.append(py::make_tuple(finding.line,
                                       finding.severity == pxf::Severity::error ? "error" : "warning",
                                       finding.code, py::bytes(finding.text)));
        return list;
    }

private:
    // The header cannot be read through (or the file is no PXF file): the
    // finding that pxf info gives as its error.
    void raise_header_error()
    {
        std::vector<pxf::Finding> findings;
        {
            py::gil_scoped_release unlocked;
            findings = file_->check();
        }
        if (const std::optional<pxf::Finding> stop = pxf::stopping_finding(file_->header(), findings))
            raise_error(pxf::Error(file_->path(), stop->line, stop->text), filename_, Failure::file, stop->code);
    }

    // A new array of the image's own type, planes x rows x width (no
    // planes axis when planes is 0), filled by fill(pointer, count, file)
    // with the GIL released.  The array has that shape only when image
    // lies whole in the file and rows is not negative, so that a header's
    // sides never size an array beyond the file's bytes; else it is empty
    // and the reader says what is wrong.  Rows outside the image are an
    // IndexError when `missing` says so; every other failure is the Python
    // layer's exception of the file.
    template <class Fill>
    py::array pixels(std::int64_t image, std::int64_t planes, std::int64_t rows, Failure missing,
                     Fill fill) const
    {
        const pxf::Header &h = header();
        const bool present = image >= 1 && image <= h.images();
        const Failure failure = present && rows < 0 ? missing : Failure::file;
        if (present && h.width() < 0 && h.height() < 0)
            raise_error(pxf::Error(file_->path(), 0, "width x height = " + std::to_string(h.width()) + " x "
                                   + std::to_string(h.height()) + ": an array has no negative sides"),
                        filename_, Failure::file,
                        std::string(pxf::code_of(pxf::FindingCode::negative_sizes)));
        std::vector<py::ssize_t> shape;
        if (planes != 0)
            shape.push_back(planes);
        shape.push_back(rows);
        shape.push_back(h.width());
        if (!present || rows < 0 || h.width() <= 0)
            shape.assign(shape.size(), 0);
        return pxf::with_pixel_type(
            h.pixel_bits(), [&](auto tag) { return filled<typename decltype(tag)::type>(shape, fill, failure); },
            // The reader says why no image can be read.
            [&] { return filled<std::uint8_t>({0}, fill, failure); });
    }

    template <class Pixel, class Fill>
    py::array filled(const std::vector<py::ssize_t> &shape, Fill &fill, Failure failure) const
    {
        py::array_t<Pixel> array(shape);
        Pixel *out = array.mutable_data();
        const std::size_t count = static_cast<std::size_t>(array.size());
        read_unlocked([&](const pxf::File &f) { fill(out, count, f); }, failure);
        return std::move(array);
    }

    // Runs read(file) with the GIL released and the lock held shared, so
    // that close() waits for it.  A closed File is Python's ValueError of a
    // closed file; the reader's error is the package's exception of the
    // file, of the kind that failure says.
    template <class Read>
    void read_unlocked(Read &&read, Failure failure) const
    {
        std::optional<pxf::Error> error;
        std::optional<std::string> invalid;
        bool open = true;
        {
            py::gil_scoped_release unlocked;
            std::shared_lock<std::shared_mutex> lock(lock_.get());
            try {
                if (file_)
                    read(*file_);
                else
                    open = false;
            } catch (const pxf::Error &e) {
                error = e;
            } catch (const std::invalid_argument &e) {
                invalid = e.what();
            }
        }
        if (!open)
            throw py::value_error("I/O operation on closed file");
        if (invalid)
            throw py::value_error(*invalid);
        if (error)
            raise_error(*error, filename_, failure);
    }

    py::object filename_;
    std::optional<pxf::File> file_;
    ForkSafeLock lock_;
};

// The walk of one path as pxf check walks it, an entry at a time:
// (path, error or None, error code), the path and error as bytes.  A path
// given as a file name that is a folder stands for the files below it.
class PathWalk {
public:
    explicit PathWalk(const py::bytes &path) : walk_(std::string(path)) {}

    py::object next()
    {
        std::optional<pxf::WalkEntry> entry;
        {
            py::gil_scoped_release unlocked;
            entry = next_entry();
        }
        if (!entry)
            throw py::stop_iteration();
        py::object error = entry->error.empty() ? py::none() : py::object(py::bytes(entry->error));
        return py::make_tuple(py::bytes(entry->path), error, entry->error_code());
    }

private:
    std::optional<pxf::WalkEntry> next_entry()
    {
        for (;;) {
            if (inner_) {
                if (std::optional<pxf::WalkEntry> entry = inner_->next())
                    return entry;
                inner_.reset();
            }
            std::optional<pxf::WalkEntry> entry = walk_.next();
            if (!entry || !pxf::is_folder_given(*entry))
                return entry;
            inner_.emplace(pxf::Walk::folder(entry->path));
        }
    }

    pxf::Walk walk_;
    std::optional<pxf::Walk> inner_;
};

// What pxf.dask.stack needs of each file, read in up to jobs threads with
// the GIL released: (height, width, pixel_type, pixel_bits, images,
// st_dev, st_ino, st_size, st_mtime_ns) of the very file opened, or None
// for a file that cannot give image `image` (Python reads that one again
// for its own exception).
py::list describe_files(const std::vector<std::string> &paths, std::int64_t image, int jobs)
{
    std::vector<std::optional<pxf::FileDescription>> described;
    {
        py::gil_scoped_release unlocked;
        described = pxf::describe_files(paths, image, jobs);
    }
    py::list list;
    for (const std::optional<pxf::FileDescription> &known : described) {
        if (!known) {
            list.append(py::none());
            continue;
        }
        const pxf::FileDescription &d = *known;
        const std::int64_t mtime_ns = std::int64_t{d.info.st_mtim.tv_sec} * 1000000000 + d.info.st_mtim.tv_nsec;
        list.append(py::make_tuple(d.height, d.width, py::bytes(d.pixel_type), d.bits, d.images,
                                   static_cast<std::uint64_t>(d.info.st_dev), static_cast<std::uint64_t>(d.info.st_ino),
                                   static_cast<std::int64_t>(d.info.st_size), mtime_ns));
    }
    return list;
}

// pxf check's findings for entries of walks, checked in up to jobs threads
// with the GIL released: (file, line, severity, code, text), file and text
// as bytes.  The caller gives a few thousand at a time, so that it takes
// KeyboardInterrupt between them.
py::list check_entries(const py::list &given, int jobs)
{
    std::vector<pxf::WalkEntry> entries;
    for (const py::handle item : given) {
        const py::tuple entry = py::reinterpret_borrow<py::tuple>(item);
        pxf::WalkEntry e;
        e.path = entry[0].cast<std::string>();
        if (!entry[1].is_none())
            e.error = entry[1].cast<std::string>();
        e.no_pxf_file = entry[2].cast<std::string>() == pxf::code_of(pxf::FindingCode::no_pxf_file);
        entries.push_back(std::move(e));
    }
    std::vector<std::vector<pxf::Finding>> findings;
    {
        py::gil_scoped_release unlocked;
        findings = pxf::check_entries(entries, jobs);
    }
    py::list list;
    for (std::size_t i = 0; i < entries.size(); ++i)
        for (const pxf::Finding &finding : findings[i])
            list.append(py::make_tuple(py::bytes(entries[i].path), finding.line,
                                       finding.severity == pxf::Severity::error ? "error" : "warning",
                                       finding.code, py::bytes(finding.text)));
    return list;
}

// The rows of pxf info --table for the files of paths, in the walk's
// order, by jobs threads with the GIL released: for each file its path
// (bytes) and its values, each (kind, value): kind "none", "integer",
// "real" or "text", a text as bytes.
py::list table_rows(const std::vector<std::string> &paths, const std::vector<std::string> &keys, int jobs,
                    KeywordsInForce &keywords)
{
    std::vector<pxf::FileRow> rows;
    try {
        py::gil_scoped_release unlocked;
        rows = pxf::table_rows(paths, keys, jobs,
                               [&keywords](const std::string &path) { return keywords.map_for(path); });
    } catch (const pxf::Error &error) {
        KeywordsInForce::raise_map_error(error);
    }
    static const char *const kinds[] = {"none", "integer", "real", "text"};
    py::list list;
    for (const pxf::FileRow &row : rows) {
        py::list cells;
        for (const pxf::TableValue &v : row.values) {
            py::object value = v.kind == pxf::TableValue::Kind::integer ? py::object(py::int_(v.integer))
                : v.kind == pxf::TableValue::Kind::real                 ? py::object(py::float_(v.real))
                : v.kind == pxf::TableValue::Kind::text                 ? py::object(py::bytes(v.text))
                                                                        : py::object(py::none());
            cells.append(py::make_tuple(kinds[static_cast<int>(v.kind)], value));
        }
        list.append(py::make_tuple(py::bytes(row.path), cells));
    }
    return list;
}

} // namespace

// pxf.combine's engine, in combine.cpp.
void add_combine(py::module_ &m);
// pxf.catalog's queries and runs, in catalog.cpp.
void add_catalog(py::module_ &m);
// pxf.reduce's plan, in reduce.cpp.
void add_reduce(py::module_ &m);

PYBIND11_MODULE(_pxf, m)
{
    m.doc() = "The PXF reader's pxf::File; use the package pxf, which wraps it.";
    m.attr("version") = PXF_VERSION;
    m.attr("data_offset") = pxf::data_offset;
    m.attr("header_lines") = pxf::header_lines;
    m.def("set_error_maker", [](py::object maker) {
        Py_XDECREF(file_error_maker);
        file_error_maker = maker.release().ptr();
    });
    m.def("check_entries", &check_entries, py::arg("entries"), py::arg("jobs"));
    m.def("describe_files", &describe_files, py::arg("paths"), py::arg("image"), py::arg("jobs"));
    py::class_<PathWalk>(m, "Walk")
        .def(py::init<const py::bytes &>(), py::arg("path"))
        .def("__iter__", [](PathWalk &walk) -> PathWalk & { return walk; })
        .def("__next__", &PathWalk::next);
    m.def("table_rows", &table_rows, py::arg("paths"), py::arg("keys"), py::arg("jobs"), py::arg("keywords"));
    // keywords=: (path or None, none, entries); see keywords_in_force.h.
    py::class_<KeywordsInForce>(m, "Keywords")
        .def(py::init<const py::object &, bool, const std::vector<py::tuple> &>(), py::arg("path"), py::arg("none"),
             py::arg("entries"))
        .def("take_warnings", &KeywordsInForce::take_warnings);
    m.def("table_keys_error", &pxf::table_keys_error, py::arg("keys"));
    m.attr("default_table_keys") = pxf::default_table_keys();
    // Bytes as pxf shows a file name: valid UTF-8 as it is, control bytes
    // and bytes of no UTF-8 character escaped.
    // Every code of a finding and its group ("format", "vorne_pxf").
    m.def("finding_codes", [] { return pxf::finding_codes(&pxf::vorne_pxf_rules); });
    // A master's size as its header claims it, against its file's bytes
    // from the image on (None: unknown), before a byte of it is held.
    m.def("check_master_size", &pxf::check_master_size, py::arg("width"), py::arg("height"), py::arg("bitpix"),
          py::arg("stored"));
    m.def("shown", [](const py::bytes &bytes) { return pxf::format::shown_utf8(bytes, false); }, py::arg("bytes"));
    py::module_::import("os").attr("register_at_fork")(py::arg("after_in_child") = py::cpp_function(
        [] { ForkSafeLock::renew_all(); }));
    // The header of a file closed again at once, in one call.
    m.def("read_header", [](const py::bytes &path, py::object filename) {
        return HeaderCopy(PyFile(path, std::move(filename)).header(), path);
    }, py::arg("path"), py::arg("filename"));

    py::class_<HeaderCopy>(m, "Header")
        .def("lines", &HeaderCopy::lines)
        .def("values", &HeaderCopy::values)
        .def("line_of_key", &HeaderCopy::line_of_key, py::arg("key"), py::arg("keywords"))
        .def("keyword_values", &HeaderCopy::keyword_values, py::arg("keywords"));

    py::class_<PyFile>(m, "File")
        .def(py::init<const py::bytes &, py::object>(), py::arg("path"), py::arg("filename"))
        .def("close", &PyFile::close)
        .def_property_readonly("closed", &PyFile::closed)
        .def_property_readonly("width", [](const PyFile &f) { return f.header().width(); })
        .def_property_readonly("height", [](const PyFile &f) { return f.header().height(); })
        .def_property_readonly("pixel_type", [](const PyFile &f) { return py::bytes(f.header().pixel_type()); })
        .def_property_readonly("pixel_bits", [](const PyFile &f) { return f.header().pixel_bits(); })
        .def_property_readonly("n_images", [](const PyFile &f) { return f.header().images(); })
        .def_property_readonly("image_size", [](const PyFile &f) { return f.header().image_size(); })
        .def_property_readonly("bytes_after_images",
                               [](const PyFile &f) { return f.header().bytes_after_images(); })
        .def_property_readonly("size", [](const PyFile &f) { return f.header().file_size(); })
        .def("header", [](const PyFile &f) { return HeaderCopy(f.header(), f.header_path()); })
        .def("read", &PyFile::read, py::arg("image"))
        .def("read_rows", &PyFile::read_rows, py::arg("image"), py::arg("first"), py::arg("end"))
        .def("read_all", &PyFile::read_all)
        .def("minimum", &PyFile::minimum)
        .def("calibrated", &PyFile::calibrated, py::arg("image"), py::arg("bias"), py::arg("dark"), py::arg("flat"),
             py::arg("keywords"))
        .def("stats", &PyFile::stats, py::arg("image"), py::arg("keywords"))
        .def("sources", &PyFile::sources, py::arg("image"), py::arg("threshold"), py::arg("threads"),
             py::arg("with_sources"))
        .def("check", &PyFile::check, py::arg("vorne_pxf"), py::arg("select"), py::arg("ignore"),
             py::arg("keywords"))
        .def("duplicate_descriptor", &PyFile::duplicate_descriptor)
        .def("fits_cards", &PyFile::fits_cards, py::arg("image"), py::arg("keywords"), py::arg("user_cards"),
             py::arg("wcs"));
    add_combine(m);
    add_catalog(m);
    add_reduce(m);
}
