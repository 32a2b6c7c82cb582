/*
 * Reads a PXF file through one open descriptor and three global blocks. Opening resets the record
 * cache, then cuts the header line by line into the blocks; the pixel routines take the image's
 * size and type from there, so they need a successful open first. Header lines and pixels both
 * pass through read_pxf_file, which works on byte positions and keeps the last record it touched
 * for the next call. With a trace, the open also records where each line lay and which values were
 * malformed.
 */
#include <pxf/pxf.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <unistd.h>

#include "report/console.h"
#include "format/format_rules.h"
#include "report/traced_open.h"

namespace pxf {

ReportTexts pxf_chars;
ReportValues pxf_ints;
// Static storage starts as zeros, so current_record is 0, an empty cache, even before the first
// open.
ReportRecordCache pxf_file;

namespace {

// The file the reader has open: its descriptor (-1 for none) and its size
// at the open, which tells whether an image lies wholly inside it.
struct OpenFile {
    int fd = -1;
    std::int64_t size = 0;
};
OpenFile open_file;

using format::end_of_file;

} // namespace

namespace {

// Records first .. last of a range with one read call: those before the
// last straight into dest, the last into the cache, record_buffer.  Returns
// 0; -1 when a record before the last begins at or past the end of the
// file; or a positive error number.  The last record reads as zeros where it
// lies wholly past the end, never as the bytes of another record.
std::int32_t read_to_last_record(unsigned char *dest, std::int32_t first, std::int32_t last)
{
    // A count of 1 puts nothing into dest, which is why a caller may pass a null dest when first
    // equals last.
    const std::int32_t count = last - first + 1;
    std::int32_t delivered = 0;
    if (std::int32_t error = format::read_records(open_file.fd, dest, pxf_file.record_buffer, first, count, delivered);
        error != 0)
        return error;
    // For records 5 to 7 the count is 3: one delivered is an error, two leave record 7 to be
    // filled with zeros, three need nothing more.
    if (delivered < count - 1)
        return end_of_file;
    if (delivered == count - 1)
        std::memset(pxf_file.record_buffer, 0, record_length);
    return 0;
}

void report_bad_range(std::int32_t start_byte, std::int32_t end_byte)
{
    console::message("** READ_PXF_FILE Error: Bad START_BYTE or                  END_BYTE");
    console::Line()
        .text("** START = ")
        .integer(start_byte)
        .text(", END = ")
        .integer(end_byte)
        .end();
}

} // namespace

namespace {

// These three helpers set just the pointer that fits the kind; parse_value writes through that one
// and never looks at the others.
constexpr HeaderField text_field(const char *name, char *field)
{
    return {name, ValueKind::text, field, nullptr, nullptr};
}
constexpr HeaderField integer_field(const char *name, std::int32_t *field)
{
    return {name, ValueKind::integer, nullptr, field, nullptr};
}
constexpr HeaderField real_field(const char *name, float *field)
{
    return {name, ValueKind::real, nullptr, nullptr, field};
}

} // namespace

// The index is the header line number less one, so the order of entries is the file format itself.
// The extern declaration in the header gives this constexpr table external linkage.
constexpr HeaderField header_fields[header_lines] = {
    {"", ValueKind::ignored, nullptr, nullptr, nullptr},
    text_field("text02", pxf_chars.text02),
    integer_field("int03", &pxf_ints.int03),
    integer_field("int04", &pxf_ints.int04),
    text_field("text05", pxf_chars.text05),
    integer_field("int06", &pxf_ints.int06),
    integer_field("int07", &pxf_ints.int07),
    integer_field("int08", &pxf_ints.int08),
    real_field("real09", &pxf_ints.real09),
    real_field("real10", &pxf_ints.real10),
    integer_field("width", &pxf_ints.width),
    integer_field("height", &pxf_ints.height),
    {"", ValueKind::ignored, nullptr, nullptr, nullptr},
    real_field("real14", &pxf_ints.real14),
    real_field("real15", &pxf_ints.real15),
    real_field("real16", &pxf_ints.real16),
    real_field("real17", &pxf_ints.real17),
    real_field("real18", &pxf_ints.real18),
    real_field("real19", &pxf_ints.real19),
    real_field("real20", &pxf_ints.real20),
    real_field("real21", &pxf_ints.real21),
    real_field("real22", &pxf_ints.real22),
    real_field("real23", &pxf_ints.real23),
    real_field("real24", &pxf_ints.real24),
    text_field("text25", pxf_chars.text25),
    real_field("real26", &pxf_ints.real26),
    real_field("real27", &pxf_ints.real27),
    real_field("real28", &pxf_ints.real28),
    text_field("text29", pxf_chars.text29),
    real_field("real30", &pxf_ints.real30),
    integer_field("int31", &pxf_ints.int31),
    real_field("real32", &pxf_ints.real32),
    text_field("text33", pxf_chars.text33),
    real_field("real34", &pxf_ints.real34),
    real_field("real35", &pxf_ints.real35),
    real_field("real36", &pxf_ints.real36),
    text_field("pixel_type", pxf_chars.pixel_type),
};

namespace {

// The blocks' table says what the format's says, line for line.
constexpr bool fields_follow_layout()
{
    // Names and kinds are compared while compiling, but not the pointers: that each entry feeds
    // the member it is named after rests on the table alone.
    for (int i = 0; i < header_lines; ++i)
        if (!layout_detail::same_text(header_fields[i].name, header_layout[i].field)
            || header_fields[i].kind != header_layout[i].kind)
            return false;
    return true;
}
static_assert(fields_follow_layout(), "header_fields and header_layout differ");

} // namespace

std::int32_t format::parse_value(ValueKind kind, std::int32_t number, const char *line_buffer,
                                 std::int32_t line_length, char *text, std::int32_t *integer, float *real,
                                 const ValueReads *reads)
{
    std::int32_t error = 0;
    switch (kind) {
    case ValueKind::ignored:
        break;
    case ValueKind::text:
        parse_pxf_chr(text, line_buffer, line_length);
        break;
    case ValueKind::integer:
        // Without reads, a malformed number ends the program inside the parse call. With them, the
        // error number comes back and the value becomes 0, so nothing from an earlier file remains
        // in the field.
        if (reads == nullptr)
            *integer = parse_pxf_int(line_buffer, line_length);
        else if ((error = reads->read_int(reads->context, number, line_buffer, line_length, *integer)) != 0)
            *integer = 0;
        break;
    case ValueKind::real:
        if (reads == nullptr)
            *real = parse_pxf_real(line_buffer, line_length);
        else if ((error = reads->read_real(reads->context, number, line_buffer, line_length, *real)) != 0)
            *real = 0;
        break;
    }
    return error;
}

namespace {

// Reads the 37 header lines into the blocks.  With a trace, a malformed
// value is kept there, read through reads, instead of ending the program.
void read_pxf_header(HeaderTrace *trace, const format::ValueReads &reads)
{
    char line_buffer[line_window_length];
    std::int32_t byte_position = 0;
    for (std::int32_t number = 0; number < header_lines; ++number) {
        const HeaderField &field = header_fields[number];
        const std::int32_t start = byte_position;
        // Moves byte_position on to the next line, so the lines can only be read in order from
        // position 0.
        const std::int32_t line_length = read_pxf_line(line_buffer, byte_position);
        const std::int32_t error = format::parse_value(field.kind, number, line_buffer, line_length, field.text,
                                                       field.integer, field.real,
                                                       trace == nullptr ? nullptr : &reads);
        if (trace != nullptr) {
            LineTrace &line = trace->lines[number];
            line.start_byte = start;
            line.line_length = line_length;
            // A failed read leaves the position unmoved, while its length of 0 alone would look
            // like an empty value. Later lines then try the same position again.
            line.window_failed = byte_position == start;
            // Only line_length bytes are copied, and no zero byte is added after them.
            std::memcpy(line.line, line_buffer, static_cast<std::size_t>(line_length));
            line.error = error;
        }
    }
    if (trace != nullptr)
        trace->end_byte = byte_position;
    // pixel_type is the last header line, so its bits can be worked out only after the loop.
    pxf_ints.pixel_bits = format::pixel_bits_of(pxf_chars.pixel_type);
}

// Out of line, once a chunk, so that the benchmark can count the decode
// loop's instructions by this name.
[[gnu::noinline]] void decode_pixels(const unsigned char *bytes, std::int32_t bits, std::int32_t count,
                                     std::int32_t *out)
{
    format::decode_pixels(bytes, bits, count, out, pxf_file.swap_bytes != 0);
}

} // namespace

namespace {

// The whole images of the open file that lie within the positions a 4-byte
// position reaches: the only ones these routines read.
std::int64_t reachable_images(std::int64_t image_size)
{
    // The smaller of the two limits counts: in a file of 3 GiB, only images that end within the
    // first 2 GiB are included.
    return format::whole_images(std::min(open_file.size, report_reach), image_size);
}

// A negative pixel count reads no full chunk; its remainder range ends
// before it begins, which read_pxf_file rejects.  The positions are formed
// as 4-byte values that wrap, as the reader's arithmetic always has.
std::int32_t read_negative_count(std::int32_t image, std::int64_t pixels, std::int32_t bytes_per_pixel,
                                 unsigned char *chunk_buffer)
{
    // Ten missing pixels of 2 bytes, -10, give a remainder of -20, provided a chunk is larger than
    // that. The range then ends 21 bytes before its start, so the read is refused and the result
    // is 2. A byte count that is a multiple of chunk_size leaves 0 and succeeds without reading.
    const std::int64_t remainder = -(((-pixels) % chunk_size) * bytes_per_pixel % chunk_size);
    if (remainder == 0)
        return 0;
    // Unsigned arithmetic wraps where signed overflow would be undefined. If the end wraps round
    // to a positive position, the start is negative, and read_pxf_file refuses that as well.
    const std::uint32_t size = static_cast<std::uint32_t>(pixels) * static_cast<std::uint32_t>(bytes_per_pixel);
    const std::uint32_t start = static_cast<std::uint32_t>(data_offset)
        + static_cast<std::uint32_t>(image - 1) * size;
    const std::uint32_t end = start + static_cast<std::uint32_t>(remainder) - 1;
    return read_pxf_file(chunk_buffer, static_cast<std::int32_t>(start), static_cast<std::int32_t>(end)) == 0 ? 0 : 2;
}

} // namespace

std::int32_t read_pxf_record(unsigned char *dest, std::int32_t record)
{
    std::int32_t delivered = 0;
    // With a count of 1 the record goes to the second destination; dest is passed for both. The
    // cache number is not updated here, so a caller that reads into record_buffer must set
    // current_record itself.
    if (std::int32_t error = format::read_records(open_file.fd, dest, dest, record, 1, delivered); error != 0)
        return error;
    return delivered == 1 ? 0 : end_of_file;
}

std::int32_t read_pxf_file(unsigned char *dest, std::int32_t start_byte, std::int32_t end_byte)
{
    if (start_byte > end_byte || start_byte < 0) {
        report_bad_range(start_byte, end_byte);
        // A refused range also empties the cache, so the next call reads its record afresh.
        pxf_file.current_record = 0;
        return 1;
    }
    // Positions count from 0 and records from 1. Positions 4100 to 6147 begin in record 3, at
    // offset 4, and end in record 4.
    const std::int32_t first = start_byte / record_length + 1;
    const std::int32_t last = end_byte / record_length + 1;
    // Positions 0 to INT32_MAX make 2^31 bytes, one more than a 4-byte integer holds.
    const std::int64_t byte_count = std::int64_t{end_byte} - start_byte + 1;

    std::int32_t status = 0;
    // A range inside one record may lie past the end of the file and reads as zeros. A range that
    // goes on into further records needs its first record to exist, so read_pxf_record is used for
    // it. No read is made when the cache already holds the record.
    if (first != pxf_file.current_record)
        status = first == last ? read_to_last_record(nullptr, first, last)
                               : read_pxf_record(pxf_file.record_buffer, first);
    const std::int32_t offset = start_byte - (first - 1) * record_length;
    // For 4100 to 6147 the head is 2044 bytes, the rest of record 3; the remaining 4 come from
    // record 4.
    const std::int64_t head = std::min<std::int64_t>(record_length - offset, byte_count);
    std::memcpy(dest, pxf_file.record_buffer + offset, static_cast<std::size_t>(head));
    if (status != 0) {
        // After a failed read the buffer may hold part of another record, so its number must not
        // stay valid.
        pxf_file.current_record = 0;
        return 1;
    }

    if (last != first) {
        // Whole middle records go straight to their place in dest; only the last passes through
        // the cache, because dest may have room for just part of it.
        if (read_to_last_record(dest + head, first + 1, last) != 0) {
            pxf_file.current_record = 0;
            return 1;
        }
        const std::int64_t position = head + std::int64_t{last - first - 1} * record_length;
        std::memcpy(dest + position, pxf_file.record_buffer,
                    static_cast<std::size_t>(byte_count - position));
    }
    // Keeping the last record lets a range that starts where this one ended, as the next header
    // line or pixel chunk does, begin without a new read.
    pxf_file.current_record = last;
    return 0;
}

namespace {

std::int32_t open_and_read_header(const char *name, std::int32_t name_length, HeaderTrace *trace,
                                  const format::ValueReads &reads)
{
    pxf_file.current_record = 0;
    // A second open is refused before the trace or the header blocks are touched, so the values of
    // the file already open stay as they are.
    if (open_file.fd >= 0) {
        console::message("** OPEN_PXF_FILE error: File already opened.");
        console::message("** Only one PXF file can be opened at a time.");
        return 1;
    }
    pxf_file.file_msb_first = file_is_msb_first ? 1 : 0;
    // Must be set before any pixel is decoded: read_pxf_short, read_pxf_long and decode_pixels all
    // go by this flag.
    pxf_file.swap_bytes = bigend_cpu() != pxf_file.file_msb_first ? 1 : 0;
    std::int64_t size = 0;
    const int error = format::open_for_reading(name, name_length, open_file.fd, size);
    if (error == 0)
        open_file.size = size;
    // Filled in before the error return, so that a failed open is described too. Clearing the
    // blocks keeps an earlier file's values from passing as this one's; without a trace they keep
    // them.
    if (trace != nullptr) {
        pxf_chars = ReportTexts{};
        pxf_ints = ReportValues{};
        *trace = HeaderTrace{};
        // A positive error is an error number; a negative one means that the path is not a regular
        // file.
        trace->open_error = error > 0 ? error : 0;
        trace->not_regular = error < 0;
        trace->file_size = size;
    }
    if (error != 0)
        return 1;
    read_pxf_header(trace, reads);
    return 0;
}

} // namespace

std::int32_t open_pxf_file(const char *name, std::int32_t name_length)
{
    // The null trace makes a malformed number end the program; checked_reads is passed along but
    // not used.
    return open_and_read_header(name, name_length, nullptr, format::checked_reads);
}

std::int32_t open_pxf_file(const char *name, std::int32_t name_length, HeaderTrace &trace)
{
    return open_and_read_header(name, name_length, &trace, format::checked_reads);
}

void close_pxf_file()
{
    if (open_file.fd >= 0)
        close(open_file.fd);
    // Back to -1 and size 0, so a second close does nothing and a new open is accepted. The header
    // values stay in the blocks.
    open_file = OpenFile{};
}

std::int32_t read_pxf_line(char *line_buffer, std::int32_t &byte_position)
{
    unsigned char line_window[line_window_length];
    // The first test keeps the end of the window from overflowing, so it has to come before the
    // sum. On failure byte_position is unchanged.
    if (byte_position > INT32_MAX - (line_window_length - 1)
        || read_pxf_file(line_window, byte_position, byte_position + line_window_length - 1) != 0)
        return 0;
    std::int32_t consumed = 0;
    const std::int32_t length = format::cut_line(line_window, line_buffer, consumed);
    // The window usually reaches into the lines after this one; only the bytes that cut_line used
    // are passed over.
    byte_position += consumed;
    return length;
}

void parse_pxf_chr(char *field, const char *line_buffer, std::int32_t line_length)
{
    // A longer value keeps its first text_length characters.
    ValueText value = value_text(line_buffer, line_length);
    // Nothing is written after the value, so a shorter one leaves the end of an earlier text in
    // the field.
    std::memcpy(field, value.chars, static_cast<std::size_t>(std::min(value.length, text_length)));
}

std::int64_t pxf_image_size()
{
    return format::image_bytes(pxf_ints.width, pxf_ints.height, pxf_ints.pixel_bits);
}

std::int64_t count_pxf_images()
{
    return reachable_images(pxf_image_size());
}

std::int32_t read_pxf_short(const unsigned char *bytes)
{
    return format::short_from(bytes, pxf_file.swap_bytes != 0);
}

std::int32_t read_pxf_long(const unsigned char *bytes)
{
    return format::long_from(bytes, pxf_file.swap_bytes != 0);
}

std::int32_t read_pxf_data(std::int32_t image, std::int32_t *dest)
{
    // The checks have an order: a bad image number gives 1 even when the pixel type is unknown
    // too.
    if (image < 1)
        return 1;
    const std::int32_t bits = pxf_ints.pixel_bits;
    if (bits != 8 && bits != 16 && bits != 32)
        return 3;
    const std::int32_t bytes_per_pixel = bits / 8;
    // Taken in 8 bytes, since width times height can exceed a 4-byte integer.
    const std::int64_t pixels = std::int64_t{pxf_ints.width} * pxf_ints.height;
    unsigned char chunk_buffer[chunk_size];
    if (pixels < 0)
        return read_negative_count(image, pixels, bytes_per_pixel, chunk_buffer);
    // An image without pixels succeeds for every image number from 1 up, and dest is not touched.
    if (pixels == 0)
        return 0;
    // A larger image cannot lie within the positions a 4-byte integer reaches.
    if (pixels > INT32_MAX)
        return 2;
    const std::int64_t size = pixels * bytes_per_pixel;
    // Besides refusing images that are not whole, this bounds (image - 1) * size, so that the
    // start below fits in 4 bytes.
    if (image > reachable_images(size))
        return 2;

    // Within the file, so every position below fits in 4 bytes.
    std::int32_t image_start = data_offset + static_cast<std::int32_t>((image - 1) * size);
    std::int32_t index = 0;
    // Chunks are decoded one by one, so chunk_size must be a multiple of bytes_per_pixel or a
    // pixel would be split between two.
    const std::int32_t full_chunks = static_cast<std::int32_t>(size / chunk_size);
    for (std::int32_t chunk = 0; chunk < full_chunks; ++chunk) {
        // A failure here leaves the pixels of earlier chunks in dest.
        if (read_pxf_file(chunk_buffer, image_start, image_start + chunk_size - 1) != 0)
            return 2;
        decode_pixels(chunk_buffer, bits, chunk_size / bytes_per_pixel, dest + index);
        index += chunk_size / bytes_per_pixel;
        image_start += chunk_size;
    }
    const std::int32_t remainder = static_cast<std::int32_t>(size % chunk_size);
    if (remainder == 0)
        return 0;
    // image_start and index have moved past the full chunks, so this reads the tail, or the whole
    // of an image smaller than one chunk.
    if (read_pxf_file(chunk_buffer, image_start, image_start + remainder - 1) != 0)
        return 2;
    decode_pixels(chunk_buffer, bits, remainder / bytes_per_pixel, dest + index);
    return 0;
}

} // namespace pxf
