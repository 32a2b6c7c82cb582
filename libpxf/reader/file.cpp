/*
 * Opens a PXF file, cuts its header into lines with values, and reads pixels of its images into
 * buffers that the caller owns. The File constructor takes a descriptor and has read_header fill
 * the Header; the sizes, stop lines and image counts are then worked out from that Header without
 * touching the file again. A pixel read goes from a typed overload to a template, which runs the
 * ImageRead tests first and only then reads at a computed offset and decodes in place. A
 * moved-from File, or one whose lines were given away, has a Header without lines, and the pixel
 * reads refuse it by that sign.
 */
#include <pxf/file.h>
#include <pxf/pixel_type.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include <unistd.h>

#include "format/format_rules.h"
#include "format/shown_text.h"
#include "reader/value_cache.h"

namespace pxf {

namespace {

// The message for people: the name and the text shown as pxf shows a file
// name, so that no byte of a header or a name can drive the terminal or
// forge a line; the members keep the bytes as they are.
std::string what_of(const std::string &file, int line, const std::string &text)
{
    const std::string shown_text = format::shown_utf8(text, false);
    if (file.empty())
        return shown_text;
    return format::shown_utf8(file, false) + (line != 0 ? ":" + std::to_string(line) : std::string()) + ": "
        + shown_text;
}

// What every member that needs a file says on a File that holds none.
constexpr const char *no_file_text = "no file is open";

// Reads count bytes at offset into dest, all of them or an Error.
void read_exactly(int fd, const std::string &path, unsigned char *dest, std::int64_t offset,
                  std::int64_t count, const std::string &what)
{
    // The result is 0, end_of_file or an errno. The end is told apart first because it has no
    // errno to give to strerror.
    const std::int32_t error = format::read_exactly(fd, dest, count, offset);
    if (error == format::end_of_file)
        throw Error(path, 0, "the file ends within " + what + ": it is shorter than at the open", 0,
                    "shorter-file");
    if (error != 0)
        throw Error(path, 0, "cannot read " + what + ": " + std::strerror(error), error, "cannot-read");
}

} // namespace

// The base class is initialised before the members, so what_of still sees file and text before
// they are moved from.
Error::Error(std::string file, int line, std::string text, int error_number, std::string code)
    : std::runtime_error(what_of(file, line, text)), file_(std::move(file)), line_(line),
      text_(std::move(text)), error_number_(error_number), code_(std::move(code))
{
}

const HeaderLine &Header::line(int number) const
{
    // Tested before the range, since the range message would promise lines that an empty header
    // does not have.
    if (lines_.empty())
        throw Error(path_, 0, no_file_text);
    if (number < 1 || number > static_cast<int>(lines_.size()))
        throw Error(path_, 0, "no header line " + std::to_string(number) + ": the header has lines 1 to "
                    + std::to_string(header_lines));
    // Numbers count from 1 and the vector from 0. The reference points into lines_, so it must not
    // be used once the lines go to a cache or another File is assigned.
    return lines_[static_cast<std::size_t>(number - 1)];
}

const HeaderLine *Header::find(std::string_view field) const noexcept
{
    // Ignored lines have an empty field, so an empty argument would otherwise match the first of
    // them.
    if (field.empty())
        return nullptr;
    for (const HeaderLine &line : lines_)
        if (line.field == field)
            return &line;
    return nullptr;
}

const HeaderLine &Header::field(std::string_view field) const
{
    if (const HeaderLine *line = find(field))
        return *line;
    // Looked at only after the search has failed, to tell a header without lines from a field that
    // no line feeds.
    if (lines_.empty())
        throw Error(path_, 0, no_file_text);
    throw Error(path_, 0, "no header line feeds a field \"" + std::string(field) + "\"");
}

// Names come from the file and may repeat: the lowest line number wins. Ignored lines are passed
// over even when their text has the wanted name.
const HeaderLine *Header::find_named(std::string_view name) const noexcept
{
    for (const HeaderLine &line : lines_)
        if (line.kind != ValueKind::ignored && line.name == name)
            return &line;
    return nullptr;
}

const HeaderLine &Header::named(std::string_view name) const
{
    if (const HeaderLine *line = find_named(name))
        return *line;
    throw Error(path_, 0, "no header line that carries a value is named \"" + format::escaped(std::string(name)) + "\"");
}

int Header::cut_line() const noexcept
{
    // An answer of 0 would mean that all lines are whole, so a header without lines gives 1, which
    // also makes whole() false.
    if (lines_.empty())
        return 1;
    for (const HeaderLine &line : lines_)
        if (line.cut)
            return line.number;
    return 0;
}

int Header::stop_line() const noexcept
{
    if (lines_.empty())
        return 1;
    for (const HeaderLine &line : lines_)
        if (line.cut || line.window_failed || line.error != 0)
            return line.number;
    return 0;
}

int Header::value_stop_line() const noexcept
{
    if (lines_.empty())
        return 1;
    for (const HeaderLine &line : lines_) {
        // Only width and height decide where pixels lie, so a malformed number on another line
        // does not stop the scan here, while a cut or failed line of any kind does.
        const bool geometry = line.number == width_line || line.number == height_line;
        if (line.cut || line.window_failed || (geometry && line.error != 0))
            return line.number;
    }
    return 0;
}

bool Header::holds_header_lines() const noexcept
{
    // The smaller of the two counts, so that a header without lines skips the loop and gives
    // false.
    const std::size_t shown = std::min<std::size_t>(lines_that_show_a_header, lines_.size());
    for (std::size_t i = 0; i < shown; ++i) {
        const HeaderLine &line = lines_[i];
        // Later lines start no earlier, so none of them can hold bytes of the file either. Past
        // this test in_file cannot be negative.
        if (line.start_byte >= file_size_)
            break;
        // Counts only the line's bytes that lie in the file. With 100 bytes in the file, a line of
        // 30 that starts at 90 has 10 to search.
        const std::int64_t in_file = std::min<std::int64_t>(line.length, file_size_ - line.start_byte);
        // A line shorter than the window ended inside it. One that fills the window counts only if
        // the window reaches past the end of the file.
        const bool ends = line.length < line_window_length
            || line.start_byte + line_window_length > file_size_;
        // raw holds line.length bytes and in_file is at most that, so the search stays within the
        // string.
        if (ends && std::memchr(line.raw.data(), '=', static_cast<std::size_t>(in_file)) != nullptr)
            return true;
    }
    return false;
}

bool Header::sizes_read() const noexcept
{
    const auto read = [this](int number) {
        const HeaderLine &line = lines_[static_cast<std::size_t>(number - 1)];
        return line.error == 0 && !line.cut && !line.window_failed;
    };
    // The lambda indexes lines_ without a test of its own, so the test for emptiness has to stand
    // first.
    return !lines_.empty() && read(width_line) && read(height_line);
}

std::int32_t Header::width() const noexcept
{
    // A malformed width is stored as 0 too, so 0 alone does not tell what the file says;
    // sizes_read() does.
    return lines_.empty() ? 0 : lines_[static_cast<std::size_t>(width_line - 1)].integer;
}

std::int32_t Header::height() const noexcept
{
    return lines_.empty() ? 0 : lines_[static_cast<std::size_t>(height_line - 1)].integer;
}

std::int64_t Header::pixels() const noexcept
{
    // One factor is widened before the product: 65536 x 65536 is 4294967296, which 32 bits cannot
    // hold.
    return std::int64_t{width()} * height();
}

const std::string &Header::pixel_type() const noexcept
{
    // The method returns a reference, so the empty answer needs an object that outlives the call.
    static const std::string none;
    return lines_.empty() ? none : lines_[pixel_type_line - 1].text;
}

std::int32_t Header::pixel_bits() const noexcept
{
    return pixel_bits_;
}

std::int64_t Header::image_size() const noexcept
{
    return format::image_bytes(width(), height(), pixel_bits_);
}

std::int64_t Header::images() const noexcept
{
    // Worked out from the size noted at the open: a file that grows afterwards shows no further
    // images, and one that shrinks fails in the read itself.
    return format::whole_images(file_size_, image_size());
}

std::int64_t Header::bytes_after_images() const noexcept
{
    return format::bytes_after_images(file_size_, image_size());
}

File File::open(const std::string &path)
{
    return File(path);
}

File File::open(const std::string &path, ValueCache &cache)
{
    // The cache is used during the construction only; the File keeps no pointer to it.
    return File(path, &cache);
}

File::File(const std::string &path, ValueCache *cache) : path_(path)
{
    // The Header has its own copy of the path, so that the errors it throws can name the file.
    header_.path_ = path;
    std::int64_t size = 0;
    // c_str() ends at the first zero byte for the system, so "a.pxf", a zero byte and "b" would
    // open "a.pxf", another file than the one named. Such a path is refused before any open.
    const int error = path.find('\0') != std::string::npos ? EINVAL : format::open_regular(path.c_str(), fd_, size);
    if (error != 0) {
        // A negative result means something other than a regular file: a directory keeps its
        // errno, other kinds get 0. A positive result is the errno of a failed open.
        if (error < 0)
            throw Error(path, 0, "not a regular file", error == -EISDIR ? EISDIR : 0,
                        FindingCode::not_regular_file);
        throw Error(path, 0, std::string("cannot open: ") + std::strerror(error), error, FindingCode::cannot_open);
    }
    header_.file_size_ = size;
    try {
        read_header(path, size, cache);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the descriptor
        // must be closed here or it would leak.
        close(fd_);
        throw;
    }
}

namespace {

// A line given back by a check mostly holds the same texts already.
void set_text(std::string &text, const char *chars, std::size_t length)
{
    if (text.size() != length || std::memcmp(text.data(), chars, length) != 0)
        text.assign(chars, length);
}

} // namespace

// Goes over the lines in passes: cut them all, take texts and kept numbers, read the remaining
// numbers, then store the strings. Each pass uses what an earlier one left in cuts and in the
// lines, so their order matters.
void File::read_header(const std::string &path, std::int64_t size, ValueCache *cache)
{
    unsigned char bytes[format::header_records * record_length];
    if (const std::int32_t error = format::read_header_records(fd_, bytes); error != 0)
        throw Error(path, 0, std::string("cannot read the header: ") + std::strerror(error), error,
                    FindingCode::cannot_open);

    // The lines first, then their values.
    struct Cut {
        // A line of full length fills the whole buffer and leaves no room for a zero byte, so it
        // is used with line.length and not as a C string.
        char line_buffer[line_window_length];
        char text[text_length]; // a text value starts from zero bytes, as in a fresh program
    };
    Cut cuts[header_lines] = {};
    // The lines of a header that a check has finished with, whose texts
    // keep their memory: a night's headers are alike, so the lines of this
    // one mostly need none of their own.
    if (cache != nullptr)
        header_.lines_.swap(cache->answers().spare_lines);
    // Lines from the cache still hold another file's values. Every member of HeaderLine is
    // therefore set again below, save field, which depends on the line number alone; a new member
    // needs the same care.
    header_.lines_.resize(header_lines);
    std::int32_t byte_position = 0;
    for (std::int32_t number = 0; number < header_lines; ++number) {
        HeaderLine &line = header_.lines_[static_cast<std::size_t>(number)];
        line.number = number + 1;
        line.integer = 0;
        line.real = 0;
        line.exact = 0;
        line.error = 0;
        line.window_failed = false;
        line.start_byte = byte_position;
        std::int32_t consumed = 0;
        line.length = format::cut_line(bytes + byte_position, cuts[number].line_buffer, consumed);
        // Moves on by consumed and not by length, because length leaves out the LF.
        byte_position += consumed;
        line.cut = format::line_is_cut(line.start_byte, line.length, size);
        // The line's value text, found once for its value, its name and
        // the check.
        line.equals = value_text(cuts[number].line_buffer, line.length).equals;
    }
    header_.end_byte_ = byte_position;
    // The values a cache holds, then the others; with a cache of the
    // night's values there are mostly none.
    bool unread[header_lines] = {};
    bool any_unread = false;
    for (std::int32_t number = 0; number < header_lines; ++number) {
        HeaderLine &line = header_.lines_[static_cast<std::size_t>(number)];
        const ValueKind kind = header_layout[number].kind;
        const ValueText value = format::value_text_at(cuts[number].line_buffer, line.length, line.equals);
        // As parse_pxf_chr copies it: a longer value keeps its first
        // text_length characters.
        if (kind == ValueKind::text)
            std::memcpy(cuts[number].text, value.chars, static_cast<std::size_t>(std::min(value.length, text_length)));
        // Text lines are done with the copy above and ignored ones have no value; only numbers go
        // on to the cache.
        if (kind != ValueKind::integer && kind != ValueKind::real)
            continue;
        const std::string_view seen(value.chars, static_cast<std::size_t>(std::min(value.length, line_window_length)));
        // The answer is copied into the line at once and the pointer dropped, before read_number
        // is handed the same cache further down.
        const ValueCache::Answers::Answer *kept = cache == nullptr ? nullptr : cache->answers().find(kind, number, seen);
        if (kept == nullptr) {
            // Marks the line for the next loop, which is skipped altogether when the cache
            // answered every number.
            unread[number] = any_unread = true;
            continue;
        }
        line.error = kept->error;
        line.integer = kept->integer;
        line.real = kept->real;
        line.exact = kept->exact;
    }
    if (any_unread) {
        for (std::int32_t number = 0; number < header_lines; ++number) {
            if (!unread[number])
                continue;
            HeaderLine &line = header_.lines_[static_cast<std::size_t>(number)];
            // Gives the error along with the values, so a malformed number becomes part of the
            // line and does not throw. The cache passed on is null when the caller gave none.
            const ValueCache::Answers::Answer answer = format::read_number(
                header_layout[number].kind, number, cuts[number].line_buffer, line.length, cache);
            line.error = answer.error;
            line.integer = answer.integer;
            line.real = answer.real;
            line.exact = answer.exact;
        }
    }
    for (std::int32_t number = 0; number < header_lines; ++number) {
        const LineLayout &field = header_layout[number];
        HeaderLine &line = header_.lines_[static_cast<std::size_t>(number)];
        const Cut &cut = cuts[number];
        line.kind = field.kind;
        // A line given back by a check is of the same number: its field stays.
        if (line.field.empty())
            line.field = field.field;
        set_text(line.raw, cut.line_buffer, static_cast<std::size_t>(line.length));
        const format::LineName name = format::line_name(cut.line_buffer, line.length, line.equals);
        set_text(line.name, name.chars, static_cast<std::size_t>(name.length));
        // The length is looked for in the zero-filled copy, which is at most text_length
        // characters, and not in the line itself, whose value may be longer.
        if (field.kind == ValueKind::text)
            set_text(line.text, cut.text, format::text_field_length(cut.text));
        else
            line.text.clear();
    }
    // Uses the copy of the text made in the second pass. An unknown type gives 0 and does not fail
    // the open; check_image refuses it later.
    header_.pixel_bits_ = format::pixel_bits_of(cuts[pixel_type_line - 1].text);
}

// Callable only on an rvalue, as in std::move(file).give_lines(cache). The descriptor stays open
// until the File goes, but its pixel reads then throw for want of header lines.
void File::give_lines(ValueCache &cache) && noexcept
{
    // The swap brings the cache's earlier spare lines into this header, and the clear that follows
    // drops them. Nothing is allocated.
    cache.answers().spare_lines.swap(header_.lines_);
    header_.lines_.clear();
}

// The File moved from is left as one that holds no file: no descriptor, no
// path and the header of none, whatever a moved string or vector keeps.
File::File(File &&other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::exchange(other.fd_, -1)),
      header_(std::exchange(other.header_, {}))
{
}

File &File::operator=(File &&other) noexcept
{
    // Without this test, assigning a File to itself would close its descriptor and then keep the
    // closed number.
    if (this != &other) {
        // The descriptor held so far is closed before it is overwritten, since nothing else would
        // close it.
        if (fd_ >= 0)
            close(fd_);
        path_ = std::exchange(other.path_, {});
        fd_ = std::exchange(other.fd_, -1);
        header_ = std::exchange(other.header_, {});
    }
    return *this;
}

File::~File()
{
    // A File that was moved from holds -1 and has nothing to close.
    if (fd_ >= 0)
        close(fd_);
}

namespace {

// The tests that every pixel read makes, in this order, with the text of
// the first that fails.
struct ImageRead {
    // A reference, so an ImageRead must not outlive the File; the functions below make one for the
    // length of a call.
    const File &file;
    std::int64_t image;
    // The bits of one element of the caller's buffer, compared with the file's pixel_bits in
    // check_buffer alone.
    std::int32_t buffer_bits;

    // Takes a code as plain text, the other overload one that is a FindingCode. Both give errno 0,
    // as no system call has failed.
    [[noreturn]] void fail(int line, const std::string &text, const char *code) const
    {
        throw Error(file.path(), line, text, 0, code);
    }
    [[noreturn]] void fail(int line, const std::string &text, FindingCode code) const
    {
        throw Error(file.path(), line, text, 0, code);
    }

    std::string name() const { return "image " + std::to_string(image); }

    // The order decides which reason the caller hears. Header lines must exist before anything
    // looks into them, and the tests on type and sizes come before the image count, which would
    // otherwise be 0 and blame the image number.
    void check_image() const
    {
        const Header &header = file.header();
        if (file.header().lines().empty())
            fail(0, no_file_text, "no-file");
        if (image < 1)
            fail(0, "no image " + std::to_string(image) + ": images are counted from 1", "no-image");
        if (header.pixel_bits() == 0)
            fail(pixel_type_line, "pixel_type \"" + header.pixel_type()
                 + "\" gives pixel_bits 0: no image can be read", FindingCode::unknown_pixel_type);
        // A malformed width is kept as 0, so without this test the message would be that the
        // images hold no pixel.
        if (!header.sizes_read())
            fail(header.stop_line(), "width and height are not read, so no image can be read", "unread-sizes");
        const std::string sizes = "width x height = " + std::to_string(header.width()) + " x "
            + std::to_string(header.height()) + " = " + std::to_string(header.pixels());
        if (header.pixels() < 0)
            fail(0, sizes + " is negative", FindingCode::negative_pixel_count);
        if (header.pixels() == 0)
            fail(0, sizes + ": the images hold no pixel", FindingCode::no_pixels);
        // Only whole images count. With three of them, image 4 fails here, even if some bytes of
        // it follow the third.
        if (image > header.images())
            fail(0, "no " + name() + ": the file holds " + std::to_string(header.images()) + " whole image"
                 + (header.images() == 1 ? "" : "s"), "no-image");
    }

    void check_buffer(std::int64_t needed, std::size_t count) const
    {
        const std::int32_t bits = file.header().pixel_bits();
        if (buffer_bits != bits)
            fail(0, name() + " holds " + file.header().pixel_type() + " pixels, read into "
                 + element_name(bits) + "; the buffer is of " + element_name(buffer_bits), "buffer-type");
        // The count must match exactly: a larger buffer is refused as well as a smaller one,
        // before anything is written.
        if (static_cast<std::uint64_t>(needed) != count)
            fail(0, "the read stores " + std::to_string(needed) + " pixels of " + name()
                 + "; the buffer holds " + std::to_string(count), "buffer-size");
    }

    void check_rows(std::int64_t first_row, std::int64_t end_row) const
    {
        const Header &header = file.header();
        // Two negative sizes have a positive product and pass check_image: -4 x -3 is 12 pixels,
        // but there are no rows to count.
        if (header.width() <= 0 || header.height() <= 0)
            fail(0, "rows need a positive width and height: the header has " + std::to_string(header.width())
                 + " x " + std::to_string(header.height()), "no-rows");
        // Leaves 0 <= first_row <= end_row <= height. Equal bounds pass and make an empty range.
        if (first_row < 0 || end_row > header.height() || first_row > end_row)
            fail(0, "no rows " + std::to_string(first_row) + " to " + std::to_string(end_row) + " of "
                 + name() + ": it has " + std::to_string(header.height()) + " rows, from 0", "no-rows");
    }

    std::int64_t start() const
    {
        // Images lie one after another from data_offset, so image 3 starts two image sizes past
        // it. Call it after check_image, which keeps the number within the images of the file.
        return data_offset + (image - 1) * file.header().image_size();
    }
};

template <class Pixel>
void read_pixels(int fd, const std::string &path, const Header &header, std::int64_t offset,
                 std::int64_t pixels, Pixel *out, const std::string &what)
{
    // The file's bytes go straight into the caller's buffer, so no second one is needed. This
    // relies on sizeof(Pixel) being the size of a pixel in the file, which check_buffer has made
    // sure of.
    unsigned char *bytes = reinterpret_cast<unsigned char *>(out);
    read_exactly(fd, path, bytes, offset, pixels * static_cast<std::int64_t>(sizeof(Pixel)), what);
    // Source and destination are the same memory here: the pixels are put into the host's byte
    // order in place.
    format::decode_pixels(bytes, header.pixel_bits(), pixels, out, format::swap_bytes());
}

template <class Pixel>
void read_image_into(const File &file, int fd, std::int64_t image, Pixel *out, std::size_t count)
{
    const ImageRead read{file, image, bits_of<Pixel>()};
    // All tests come before the read, so a refused call leaves out as it was.
    read.check_image();
    read.check_buffer(file.header().pixels(), count);
    read_pixels(fd, file.path(), file.header(), read.start(), file.header().pixels(), out, read.name());
}

template <class Pixel>
void read_rows_into(const File &file, int fd, std::int64_t image, std::int64_t first_row,
                    std::int64_t end_row, Pixel *out, std::size_t count)
{
    const ImageRead read{file, image, bits_of<Pixel>()};
    read.check_image();
    read.check_rows(first_row, end_row);
    const std::int64_t width = file.header().width();
    read.check_buffer((end_row - first_row) * width, count);
    read_pixels(fd, file.path(), file.header(),
                read.start() + first_row * width * static_cast<std::int64_t>(sizeof(Pixel)),
                (end_row - first_row) * width, out, read.name());
}

template <class Pixel>
void read_part_into(const File &file, int fd, std::int64_t image, std::int64_t first, Pixel *out,
                    std::size_t count)
{
    const ImageRead read{file, image, bits_of<Pixel>()};
    read.check_image();
    const std::int64_t pixels = file.header().pixels();
    // first is bounded before the subtraction, so the difference is never negative when cast, and
    // no sum of first and count can overflow. Of 1000 pixels, 10 from pixel 990 on pass and 11
    // fail.
    if (first < 0 || first > pixels || count > static_cast<std::uint64_t>(pixels - first))
        read.fail(0, std::to_string(count) + " pixels from pixel " + std::to_string(first) + " on are not all in "
                  + read.name() + ": it has " + std::to_string(pixels) + " pixels, from 0", "no-pixels-range");
    // The count is compared with itself, so only the element type can fail here. The cast is sound
    // because count is at most the image's pixels by now.
    read.check_buffer(static_cast<std::int64_t>(count), count);
    read_pixels(fd, file.path(), file.header(), read.start() + first * static_cast<std::int64_t>(sizeof(Pixel)),
                static_cast<std::int64_t>(count), out, read.name());
}

template <class Pixel> void read_minimum_into(const File &file, int fd, Pixel *out, std::size_t count)
{
    // Image 2 is tested before image 1 is read, so a file with one image fails with out still
    // untouched. That image 2 exists implies image 1.
    const ImageRead second{file, 2, bits_of<Pixel>()};
    second.check_image();
    second.check_buffer(file.header().pixels(), count);
    read_image_into(file, fd, 1, out, count);
    // Needs memory for one more whole image. If the read of image 2 fails, out is left holding
    // image 1.
    std::vector<Pixel> other(count);
    read_image_into(file, fd, 2, other.data(), count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = std::min(out[i], other[i]);
}

} // namespace

// The overloads differ in the element type alone. Which one suits the file is known only at run
// time, from its pixel_type, and a wrong choice throws.
void File::read_image(std::int64_t image, std::uint8_t *out, std::size_t count) const
{
    read_image_into(*this, fd_, image, out, count);
}

void File::read_image(std::int64_t image, std::uint16_t *out, std::size_t count) const
{
    read_image_into(*this, fd_, image, out, count);
}

void File::read_image(std::int64_t image, std::int32_t *out, std::size_t count) const
{
    read_image_into(*this, fd_, image, out, count);
}

void File::read_rows(std::int64_t image, std::int64_t first_row, std::int64_t end_row, std::uint8_t *out,
                     std::size_t count) const
{
    read_rows_into(*this, fd_, image, first_row, end_row, out, count);
}

void File::read_rows(std::int64_t image, std::int64_t first_row, std::int64_t end_row, std::uint16_t *out,
                     std::size_t count) const
{
    read_rows_into(*this, fd_, image, first_row, end_row, out, count);
}

void File::read_rows(std::int64_t image, std::int64_t first_row, std::int64_t end_row, std::int32_t *out,
                     std::size_t count) const
{
    read_rows_into(*this, fd_, image, first_row, end_row, out, count);
}

void File::read_minimum(std::uint8_t *out, std::size_t count) const
{
    read_minimum_into(*this, fd_, out, count);
}

void File::read_minimum(std::uint16_t *out, std::size_t count) const
{
    read_minimum_into(*this, fd_, out, count);
}

void File::read_minimum(std::int32_t *out, std::size_t count) const
{
    read_minimum_into(*this, fd_, out, count);
}

// Goes through read_part_into, which tests the range; the free template of the same name makes no
// tests of its own.
void File::read_pixels(std::int64_t image, std::int64_t first, std::uint8_t *out, std::size_t count) const
{
    read_part_into(*this, fd_, image, first, out, count);
}

void File::read_pixels(std::int64_t image, std::int64_t first, std::uint16_t *out, std::size_t count) const
{
    read_part_into(*this, fd_, image, first, out, count);
}

void File::read_pixels(std::int64_t image, std::int64_t first, std::int32_t *out, std::size_t count) const
{
    read_part_into(*this, fd_, image, first, out, count);
}

std::size_t File::image_elements(std::int64_t image) const
{
    // There is no buffer yet, so the file's own bits stand in for its type. The tests keep a
    // negative pixel count from becoming a huge size in the cast, before image() allocates its
    // vector.
    ImageRead{*this, image, header_.pixel_bits()}.check_image();
    return static_cast<std::size_t>(header_.pixels());
}

std::size_t File::row_elements(std::int64_t image, std::int64_t first_row, std::int64_t end_row) const
{
    const ImageRead read{*this, image, header_.pixel_bits()};
    read.check_image();
    read.check_rows(first_row, end_row);
    // check_rows has made both factors non-negative. An empty range gives 0, and rows() then
    // returns an empty vector.
    return static_cast<std::size_t>((end_row - first_row) * header_.width());
}

std::size_t File::minimum_elements() const
{
    // Asks for image 2 because the minimum needs both images, and all images of a file have the
    // same number of pixels.
    return image_elements(2);
}

} // namespace pxf
