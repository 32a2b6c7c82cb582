// vorne_pxf: prints the header of "i01f0005.pxf" and a few pixels of its
// first two images and of their per-pixel minimum.
#include <cstdint>

#include "report/console.h"
#include "frames.h"
#include <pxf/pxf.h>
#include "vorne_pxf.h"

namespace {

// The report runs in one pass: open the file, print the header fields, check the image size, read
// images 1 and 2, take their minimum and print six sample lines. Header text and dimensions come
// from the library globals pxf_chars and pxf_ints, which are used only after a successful open. A
// failed step writes its own message and ends the report, so header lines already printed stay.
// The arrays are shared at file level, which is why sample_line needs only a position.
constexpr char file_name[] = "i01f0005.pxf";
using frames::MAXIMSIZE;

// Static storage starts zeroed, so elements past the last pixel print as 0 until something writes
// them.
frames::Frames frames_block;
std::int32_t (&frame1)[MAXIMSIZE] = frames_block.frame1;
std::int32_t (&frame2)[MAXIMSIZE] = frames_block.frame2;
std::int32_t (&pixels_block)[MAXIMSIZE] = frames_block.data;

// The field goes out by its fixed length, one character at a time, so it needs no terminating
// null.
void text_line(const char (&field)[pxf::text_length])
{
    pxf::console::Line line;
    for (char element : field)
        line.text(&element, 1);
    line.end();
}

void write_header_report()
{
    using pxf::pxf_chars;
    using pxf::pxf_ints;
    text_line(pxf_chars.text02);
    pxf::console::Line().integer(pxf_ints.int03).integer(pxf_ints.int04).end();
    text_line(pxf_chars.text05);
    pxf::console::Line().integer(pxf_ints.int06).integer(pxf_ints.int07).integer(pxf_ints.int08).end();
    pxf::console::Line().real(pxf_ints.real09).real(pxf_ints.real10).end();
    pxf::console::Line().integer(pxf_ints.width).integer(pxf_ints.height).end();
    pxf::console::Line().real(pxf_ints.real14).real(pxf_ints.real15).real(pxf_ints.real16)
        .real(pxf_ints.real17).end();
    pxf::console::Line().real(pxf_ints.real18).real(pxf_ints.real19).real(pxf_ints.real20).end();
    pxf::console::Line().real(pxf_ints.real21).real(pxf_ints.real22).end();
    pxf::console::Line().real(pxf_ints.real23).real(pxf_ints.real24).end();
    text_line(pxf_chars.text25);
    pxf::console::Line().real(pxf_ints.real26).real(pxf_ints.real27).real(pxf_ints.real28).end();
    text_line(pxf_chars.text29);
    pxf::console::Line().real(pxf_ints.real30).integer(pxf_ints.int31).real(pxf_ints.real32).end();
    text_line(pxf_chars.text33);
    pxf::console::Line().real(pxf_ints.real34).real(pxf_ints.real35).real(pxf_ints.real36).end();
    text_line(pxf_chars.pixel_type);
    pxf::console::Line().integer(pxf_ints.pixel_bits).end();
}

// Positions count from 1; one before the first element was never written,
// so it shows as 0, like any element that no image filled.
void sample_line(std::int64_t position)
{
    // The range test precedes the subtraction and cast, so no index wraps. With two pixels, the
    // last three positions are 0, 1 and 2; position 0 prints three zeros.
    const bool stored = position >= 1 && position <= MAXIMSIZE;
    const std::size_t i = stored ? static_cast<std::size_t>(position - 1) : 0;
    pxf::console::Line()
        .integer(stored ? frame1[i] : 0)
        .integer(stored ? frame2[i] : 0)
        .integer(stored ? pixels_block[i] : 0)
        .end();
}

// Returns false, with the report of the failure written, when the images
// cannot be held by the arrays.
bool pixel_count_fits(std::int64_t pixels)
{
    if (pixels > MAXIMSIZE) {
        pxf::console::message("** Error data arrays not large enough");
        pxf::console::Line().text("** MAXIMSIZE = ").integer(MAXIMSIZE).end();
        pxf::console::Line().text("** (WIDTH*HEIGHT) = ").integer(pixels).end();
        return false;
    }
    if (pixels < 0) {
        pxf::console::message("** Error negative image size");
        pxf::console::Line().text("** (WIDTH*HEIGHT) = ").integer(pixels).end();
        return false;
    }
    return true;
}

bool read_frame(std::int32_t image, std::int32_t *frame)
{
    const std::int32_t status = pxf::read_pxf_data(image, frame);
    if (status != 0)
        pxf::console::Line().text("** Error reading data: ").integer(status).end();
    return status == 0;
}

} // namespace

void write_pxf_report()
{
    // sizeof counts the terminating null, so 13 - 1 passes the 12 characters of the name.
    if (pxf::open_pxf_file(file_name, sizeof file_name - 1) != 0) {
        pxf::console::message("** Error opening pxf file");
        return;
    }
    write_header_report();

    // Widening one factor first makes the product 64-bit: 65536 by 65536 gives 4294967296 instead
    // of overflowing 32 bits.
    const std::int64_t pixels = std::int64_t{pxf::pxf_ints.width} * pxf::pxf_ints.height;
    if (!pixel_count_fits(pixels))
        return;
    // This comes before the reads, because prefaulting saves nothing on pages already touched.
    frames::prepare_frames(frames_block, pixels);
    // If image 1 fails, image 2 is not tried, so only one error line appears.
    if (!read_frame(1, frame1) || !read_frame(2, frame2))
        return;
    pxf::close_pxf_file();

    for (std::int64_t i = 0; i < pixels; ++i)
        pixels_block[i] = frame1[i] < frame2[i] ? frame1[i] : frame2[i];
    const std::int64_t positions[] = {1, 2, 1000, pixels - 2, pixels - 1, pixels};
    for (std::int64_t position : positions)
        sample_line(position);
}
