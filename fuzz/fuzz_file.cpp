// libFuzzer target: each input is written as one file and read through
// pxf::File as a program would, header and every image, and beside it
// through the report program's routines, which must give the same values.
// Only a pxf::Error may come back; nothing may end the process.
#include <pxf/file.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_files.h"
#include <pxf/pxf.h>
#include "format/format_rules.h"
#include "report/traced_open.h"

namespace {

// Aborting is what libFuzzer records as a crash, and unlike assert this check stays in force when
// NDEBUG is defined.
void expect(bool condition)
{
    if (!condition)
        std::abort();
}

// Holds each image, read as Pixel, against the std::int32_t values of the old routines. An element
// type that is refused throws at the first read, so its comparisons are skipped.
template <class Pixel>
void read_all(const pxf::File &file, const std::vector<std::vector<std::int32_t>> &old_images)
{
    const pxf::Header &header = file.header();
    // Goes one past both ends: with 3 images it asks for 0 to 4, and 0 and 4 must throw, since a
    // normal return fails the range check below before old_images is indexed.
    for (std::int64_t image = 0; image <= header.images() + 1; ++image) {
        try {
            const std::vector<Pixel> pixels = file.image<Pixel>(image);
            expect(image >= 1 && image <= header.images());
            const std::vector<std::int32_t> &old = old_images[static_cast<std::size_t>(image - 1)];
            expect(pixels.size() == old.size());
            for (std::size_t i = 0; i < pixels.size(); ++i)
                expect(static_cast<std::int32_t>(pixels[i]) == old[i]);
            const std::int64_t height = header.height();
            // The range starts at height / 2, row 2 for a height of 5, and its values must equal
            // the tail of the whole image.
            const std::vector<Pixel> rows = file.rows<Pixel>(image, height / 2, height);
            expect(std::equal(rows.begin(), rows.end(), pixels.end() - static_cast<std::ptrdiff_t>(rows.size())));
        } catch (const pxf::Error &) {
        }
    }
    try {
        const std::vector<Pixel> minimum = file.minimum<Pixel>();
        // A minimum needs two images; this stops a wrong success before old_images[1] is touched.
        expect(header.images() >= 2);
        for (std::size_t i = 0; i < minimum.size(); ++i)
            expect(static_cast<std::int32_t>(minimum[i]) == std::min(old_images[0][i], old_images[1][i]));
    } catch (const pxf::Error &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_files::enter_work_dir("input.pxf");
    return 0;
}

// The old routines read first and stay open, as their globals are the reference for everything
// pxf::File returns afterwards.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz_files::write_input(data, size);
    pxf::HeaderTrace trace;
    expect(pxf::open_pxf_file("input.pxf", 9, trace) == 0);
    std::vector<std::vector<std::int32_t>> old_images;
    for (std::int64_t image = 1; image <= pxf::count_pxf_images(); ++image) {
        // The product is taken in 64 bits, as 65536 x 65536 is already too large for 32. The
        // buffer must hold the whole image, because read_pxf_data is given no size.
        old_images.emplace_back(static_cast<std::size_t>(std::int64_t{pxf::pxf_ints.width} * pxf::pxf_ints.height));
        expect(pxf::read_pxf_data(static_cast<std::int32_t>(image), old_images.back().data()) == 0);
    }
    try {
        const pxf::File file = pxf::File::open("input.pxf");
        const pxf::Header &header = file.header();
        for (int n = 1; n <= pxf::header_lines; ++n) {
            const pxf::HeaderLine &line = header.line(n);
            const pxf::LineTrace &traced = trace.lines[n - 1];
            expect(line.length == traced.line_length && line.error == traced.error
                   && line.raw == std::string(traced.line, static_cast<std::size_t>(traced.line_length)));
            // Reals are compared by their bits, so a NaN matches an identical NaN and -0.0 differs
            // from 0.0.
            const pxf::HeaderField &field = pxf::header_fields[n - 1];
            if (field.kind == pxf::ValueKind::integer)
                expect(line.integer == *field.integer);
            else if (field.kind == pxf::ValueKind::real)
                expect(std::memcmp(&line.real, field.real, sizeof(float)) == 0);
            else if (field.kind == pxf::ValueKind::text)
                expect(line.text == std::string(field.text, pxf::format::text_field_length(field.text)));
            // Compared by address: a named field must lead back to this very line, an empty name
            // to none.
            expect(header.find(line.field) == (line.field.empty() ? nullptr : &line));
        }
        // Must hold before read_all, which indexes old_images by the header's count.
        expect(header.images() == static_cast<std::int64_t>(old_images.size()));
        expect(header.pixel_bits() == pxf::pxf_ints.pixel_bits);
        // Every element type: the image's own reads, the others are refused.
        read_all<std::uint8_t>(file, old_images);
        read_all<std::uint16_t>(file, old_images);
        read_all<std::int32_t>(file, old_images);
        // The findings, and the same through a cache that every input
        // of the run has filled.
        static pxf::ValueCache cache;
        const std::vector<pxf::Finding> findings = file.check();
        // A value wrongly remembered from an earlier input would show as a differing finding.
        const std::vector<pxf::Finding> cached = pxf::File::open("input.pxf", cache).check(cache);
        expect(findings.size() == cached.size());
        for (std::size_t i = 0; i < findings.size() && i < cached.size(); ++i)
            expect(findings[i].line == cached[i].line && findings[i].code == cached[i].code
                   && findings[i].text == cached[i].text && findings[i].severity == cached[i].severity);
    } catch (const pxf::Error &) {
        std::abort(); // a regular file that the old routines opened opens
    }
    // Releases the old routines' global state, which the next input opens anew.
    pxf::close_pxf_file();
    return 0;
}
