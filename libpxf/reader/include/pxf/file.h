// pxf::File: PXF files for any program, any number at once, from any thread.
// Installed, this header is <pxf/file.h>, in the library libpxf (pxf::pxf in
// CMake, `pkg-config --libs pxf`).
//
//     #include <pxf/file.h>
//
//     try {
//         pxf::File file = pxf::File::open("i01f0005.pxf");  // reads the header
//         const pxf::Header &header = file.header();
//         // The open judges nothing: it takes any regular file, one that holds
//         // no header line at all too.  Before a value is used, the header
//         // must read through: stop_line() 0, and header lines among the first.
//         if (header.stop_line() != 0 || !header.holds_header_lines()) {
//             for (const pxf::Finding &finding : file.check())  // why, as pxf check says
//                 if (finding.error())
//                     std::cerr << file.path() << ": " << finding.text << " [" << finding.code << "]\n";
//             return 1;
//         }
//         std::cout << header.width() << " x " << header.height() << ", "
//                   << header.images() << " images of " << header.pixel_type() << '\n';
//         double exposure = header.field("real09").exact;  // or header.line(9)
//         std::vector<std::uint16_t> image = file.image<std::uint16_t>(1);
//         std::vector<std::uint16_t> rows = file.rows<std::uint16_t>(1, 10, 20);  // rows 10 ... 19
//         for (const pxf::Finding &finding : file.check())  // what pxf check says
//             std::cout << finding.text << " [" << finding.code << "]\n";
//     } catch (const pxf::Error &error) {
//         std::cerr << error.what() << '\n';            // "FILE:LINE: TEXT"
//         return 1;
//     }
//
// Errors.  Every failure is a pxf::Error (a std::runtime_error): the file,
// the header line it concerns (0 for the file as a whole), the text that
// pxf check would give, and the errno where the system gave one.  Nothing
// else is thrown but std::bad_alloc.  The library never writes to standard
// output or error, never ends the process and installs no signal handler.
//
// - File::open throws when the file cannot be opened (errno set) or is no
//   regular file (errno EISDIR for a directory, 0 for any other kind), or
//   when its header's bytes cannot be read (errno set).
// - Opening does not judge the header: a malformed value, a line cut by the
//   end of the file or a line too long are part of the header value (each
//   line says what its read did), so that a checker sees every line.
//   Header::stop_line() is the one place that says where vorne_pxf's
//   reading of the header stops, Header::value_stop_line() where the
//   tools' does: past a malformed value that the geometry does not need.
// - A pixel read throws for an image number below 1 or past the last whole
//   image, rows outside the image, an unknown pixel type, a negative or zero
//   pixel count, a buffer of another element type than the image's pixels
//   (u8: std::uint8_t, u16: std::uint16_t, u32: std::int32_t) or of another
//   number of elements than the read stores (nothing is written then), and
//   when the file cannot be read or has become shorter than at the open
//   (what was written to the buffer before that is unspecified).
//
// Threads.  A File holds its descriptor and its header value, nothing else:
// no cursor and no cache.  All its reads are const and use positioned reads,
// so one File may be read from many threads at once, and any number of Files
// may be open in any threads.  The header's integer and real values are read
// by the library's own code, which gives libf2c's results (the older
// routines of <pxf/pxf.h> still read through libf2c, under one mutex of the
// library) and keeps no global state: opens, checks and pixel reads in many
// threads never wait for one another.  The library has no other global
// state that a File touches: a ValueCache is its caller's.
//
// The values are those that vorne_pxf reports and the older routines of
// <pxf/pxf.h> read: the same rules, which a differential fuzz run holds to
// libf2c's.  Pixels come in the file's own type, least significant byte
// first in the file, in the host's order in memory.  u32 pixels are read
// as signed 32-bit values, as the report reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <pxf/findings.h>
#include <pxf/format.h>

namespace pxf {

class Error : public std::runtime_error {
public:
    // what() is "FILE:LINE: TEXT", "FILE: TEXT" for line 0, or TEXT alone
    // when FILE is empty (a File that holds no file), with FILE and TEXT
    // shown as pxf shows a file name: valid UTF-8 as it is, a control
    // character (C0, DEL, C1) and every byte of no UTF-8 character as \n,
    // \t, \r, \0 or \xHH.  file() and text() keep the exact bytes.
    Error(std::string file, int line, std::string text, int error_number = 0, std::string code = {});
    // The same with the code of a finding (cannot-open, no-pixels, ...).
    Error(std::string file, int line, std::string text, int error_number, FindingCode code)
        : Error(std::move(file), line, std::move(text), error_number, std::string(code_of(code)))
    {
    }

    const std::string &file() const noexcept { return file_; }
    int line() const noexcept { return line_; }  // 1 ... 37, or 0 for the file as a whole
    const std::string &text() const noexcept { return text_; }
    int error_number() const noexcept { return error_number_; }  // errno, 0 when none
    // Short and stable, for programs that tell failures apart: for a file
    // that cannot be opened the code of the finding that pxf check gives
    // ("cannot-open", "not-regular-file"); for a pixel read "no-image"
    // (below 1 or past the last whole image), "no-rows", "unknown-pixel-type",
    // "negative-pixel-count", "no-pixels", "shorter-file" (shorter than at
    // the open), "cannot-read", ...; "" for other failures.
    const std::string &code() const noexcept { return code_; }
    bool is(FindingCode code) const noexcept { return code_ == code_of(code); }

private:
    std::string file_;
    int line_;
    std::string text_;
    int error_number_;
    std::string code_;
};

// One header line: its bytes, its value and what the read of it did.
struct HeaderLine {
    int number = 0;         // 1 ... 37
    std::string name;       // the text before the line's first '=' without the blanks around it
                            // (the whole line when it has none): for people; the reader skips it
    ValueKind kind = ValueKind::ignored;  // from the line's place in the header
    std::string field;      // the field it feeds ("text02", "width", "pixel_type"); "" when ignored
    std::int32_t integer = 0;  // the value of an integer line (0 when malformed)
    float real = 0;            // the value of a real line as the reader and vorne_pxf keep it:
                               // single precision (0 when malformed)
    double exact = 0;          // the number a real line's characters write, read by the same
                               // rules from the same characters into double precision, so
                               // "2461011.33750" is 2461011.3375 where real is 2461011.25
                               // (0 when malformed); real is this number rounded once
    std::string text;       // the value of a text line: its first text_length bytes, without
                            // the zero bytes that end them
    std::string raw;        // the line's bytes as the reader cut them, without the LF
    // What the read did.
    std::int32_t error = 0;      // libf2c's error number for a malformed numeric value, else 0
                                 // (read_error_text() gives its text)
    bool window_failed = false;  // its window could not be read; the line reads as empty
    bool cut = false;            // its LF is not in the file: the end of the file or zero
                                 // bytes past it stand in its place
    std::int32_t start_byte = 0; // position of its first byte in the file
    std::int32_t length = 0;     // its length, 0 ... line_window_length (a longer line is cut
                                 // after line_window_length bytes, its rest taken as the next line)
    std::int32_t equals = 0;     // 1-based position of its first '=', 0 when it has none
                                 // (its value text begins one character after it)

    // Whether the line carries a value that the tools use: one that reads
    // (no malformed number), from bytes of the file (not cut, its window
    // read), on a line that is not ignored.
    bool has_value() const noexcept { return kind != ValueKind::ignored && error == 0 && !cut && !window_failed; }
};

// How many of the first header lines show whether a file is a PXF file at
// all: the title and the first values.
constexpr int lines_that_show_a_header = 5;

// The header as read at the open: all 37 lines and what the images are.
// A Header of no file (a default one, or that of a moved-from File) has no
// lines: line() and field() throw Error "no file is open", find() gives
// nullptr, stop_line(), value_stop_line() and cut_line() are 1 (no line reads through),
// whole(), holds_header_lines() and sizes_read() are false, the sizes and
// counts 0, pixel_type() "".
class Header {
public:
    const std::vector<HeaderLine> &lines() const noexcept { return lines_; }  // lines 1 ... 37
    // Line 1 ... 37; throws Error for any other number, and "no file is
    // open" for the header of no file.
    const HeaderLine &line(int number) const;
    // The line that feeds a field ("width"), or nullptr / Error when none does.
    const HeaderLine *find(std::string_view field) const noexcept;
    const HeaderLine &field(std::string_view field) const;
    // The first line that carries a value and has this name, as the file
    // writes it ("exposure time (s)"), or nullptr / Error when none has.
    const HeaderLine *find_named(std::string_view name) const noexcept;
    const HeaderLine &named(std::string_view name) const;

    // Where vorne_pxf's reading of this header stops, and what pxf check
    // --vorne-pxf judges by: the first line that is cut by the end of the
    // file, whose window cannot be read, or whose numeric value is
    // malformed; 0 when all 37 lines read through.
    int stop_line() const noexcept;
    // Where the tools' reading of this header stops (the table, the sheet,
    // export, combine, Python), decided here once for all of them: the
    // first line that is cut by the end of the file or whose window cannot
    // be read, or the width or height line when its value is malformed;
    // 0 when the geometry is sound.  A malformed value of any other line
    // is no stop: that line has no value (HeaderLine::has_value()), and
    // the rest of the header and the pixels are used.
    int value_stop_line() const noexcept;
    // The first line whose LF is not in the file, 0 when all are: the lines
    // from it on hold no value of the file, only zero bytes past its end.
    int cut_line() const noexcept;
    bool whole() const noexcept { return cut_line() == 0; }
    // Whether any of the first lines_that_show_a_header lines is a header
    // line ("name = value" and its LF within the line window); a file
    // without one is no PXF file, whatever its lines read as.
    bool holds_header_lines() const noexcept;
    // Whether width and height were read from bytes of the file without
    // error, so that the pixel count is the file's and not that of a value
    // set to 0.
    bool sizes_read() const noexcept;

    std::int32_t width() const noexcept;
    std::int32_t height() const noexcept;
    std::int64_t pixels() const noexcept;        // width x height; negative when one of them is
    const std::string &pixel_type() const noexcept;  // line 37's text
    std::int32_t pixel_bits() const noexcept;    // 8, 16, 32, or 0 for an unknown pixel_type
    // The bytes of one image (0 for an unknown pixel_type, negative for a
    // negative pixel count), how many whole images the file holds (0 when
    // an image has no bytes), and the bytes after them (0 when an image has
    // no bytes).  Positions are 8-byte: images past 2^31 and 2^32 bytes
    // count and read as any other, where the routines of <pxf/pxf.h> reach
    // only the first 2^31 bytes.
    std::int64_t image_size() const noexcept;
    std::int64_t images() const noexcept;
    std::int64_t bytes_after_images() const noexcept;
    std::int64_t file_size() const noexcept { return file_size_; }  // at the open
    std::int32_t end_byte() const noexcept { return end_byte_; }  // the position after line 37

private:
    friend class File;
    std::string path_;
    std::vector<HeaderLine> lines_;
    std::int64_t file_size_ = 0;
    std::int32_t end_byte_ = 0;
    std::int32_t pixel_bits_ = 0;
};

// What pxf check finds wrong with a file.
enum class Severity { warning, error };
// A header line that a finding is about, with the name it gives itself.
struct Place {
    int line = 0;
    std::string name;
};
struct Finding {
    int line = 0;  // 1 ... 37 (the first of its lines), 0 for the file as a whole
    Severity severity = Severity::error;
    std::string code;  // short and stable, for filters: "malformed-value", "truncated-header", ...
    // What pxf check says after "error: " or "warning: ": led by the line
    // and its name ("line 9 \"exposure\": ..."), or by the lines when several
    // share the finding ("lines 2-12, 14: ..."); no code.
    std::string text;
    std::vector<Place> places;  // every line it is about; none for the file as a whole
    std::string field;          // the field those lines feed; "" when none or several
    std::int32_t libf2c_error = 0;  // libf2c's error number of a malformed value, else 0
    // What the finding is about: "format", the file itself; or the name of
    // the program of CheckOptions::program ("vorne_pxf"), what that program
    // makes of a sound file (a real its single precision does not hold, an
    // image beyond its arrays, a file without the images it reads), shown
    // only when asked for (CheckOptions).
    std::string group = "format";

    bool error() const noexcept { return severity == Severity::error; }
    bool about(int number) const noexcept;  // the finding's line or one of its places
    bool is(FindingCode code) const noexcept { return this->code == code_of(code); }
};

// What a program that reads PXF files needs of one beyond the format, by
// limits of its own: a check given these judges a file against them too and
// gives those findings in the group of the program's name.  They are the
// caller's: <pxf/report_rules.h> holds those of the report program
// vorne_pxf, and the library knows no program of its own.
struct ProgramRules {
    std::string_view name;       // the group of its findings
    std::int64_t pixel_capacity; // the most pixels of one image it holds
    std::int64_t reach;          // how many bytes from the file's start its reader reaches
    int images_read;             // it reads images 1 ... images_read
};

// Which findings a check gives.  By default those of the format group.
struct CheckOptions {
    // The program whose needs the check judges too; nullptr: the format
    // alone, and no code of a program's group is given.
    const ProgramRules *program = nullptr;
    // Also that program's group, and the image findings as it sees them
    // (missing-images, bytes-after-images) in place of the format's
    // (no-images, truncated-image): the verdicts of the checks before the
    // groups, for a script that checks files for that program.  Without it
    // select still reaches the program's codes one by one.
    bool program_group = false;
    // Codes ("inexact-real", "long-text", ...): with select, only findings
    // of these codes, of either group; never those of ignore.
    std::vector<std::string> select;
    std::vector<std::string> ignore;

    // Whether a check with these options gives the finding (by its code).
    bool shows(const Finding &finding) const;
};
// Every code a check gives, and its group: the format's, then, with a
// program, those of its needs in its group.
std::vector<std::pair<std::string, std::string>> finding_codes(const ProgramRules *program = nullptr);

// The answers of the value reads that a caller keeps from one file to the
// next.  The headers of one night repeat most of their values, and the
// value reads are a costly step of an open and of a check: given to
// File::open and check(), a cache answers a value text it has met without
// reading it again (the answer is the read's own, kept).  Its memory is
// bounded.  A cache belongs to its caller and serves one thread at a time;
// give each thread its own.
class ValueCache {
public:
    ValueCache();
    ~ValueCache();
    ValueCache(ValueCache &&) noexcept;
    ValueCache &operator=(ValueCache &&) noexcept;
    ValueCache(const ValueCache &) = delete;
    ValueCache &operator=(const ValueCache &) = delete;

    struct Answers;  // the library's own
    Answers &answers() noexcept { return *answers_; }

private:
    std::unique_ptr<Answers> answers_;
};

class File {
public:
    // Opens the file and reads its header; throws Error (see above).
    static File open(const std::string &path);
    static File open(const std::string &path, ValueCache &cache);
    explicit File(const std::string &path, ValueCache *cache = nullptr);
    // A File moved from holds no file afterwards: path() is "", header()
    // the Header of no file (see Header), and every read and check() throws
    // Error "no file is open"; it may be assigned a File again.
    File(File &&other) noexcept;
    File &operator=(File &&other) noexcept;
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    ~File();

    const std::string &path() const noexcept { return path_; }
    const Header &header() const noexcept { return header_; }
    // The descriptor the File reads through (-1 when it holds none), for a
    // caller that maps or stats the very file that was opened, whatever
    // its name leads to now.  It stays the File's: never close it.
    int descriptor() const noexcept { return fd_; }

    // The findings of pxf check for this file, in line order: those of the
    // header, then those of its images.
    std::vector<Finding> check() const;
    std::vector<Finding> check(ValueCache &cache) const;
    std::vector<Finding> check(const CheckOptions &options) const;
    std::vector<Finding> check(ValueCache &cache, const CheckOptions &options) const;

    // Image 1, 2, ... into out, which holds exactly header().pixels()
    // elements of the image's type.
    void read_image(std::int64_t image, std::uint8_t *out, std::size_t count) const;
    void read_image(std::int64_t image, std::uint16_t *out, std::size_t count) const;
    void read_image(std::int64_t image, std::int32_t *out, std::size_t count) const;
    // Rows first_row ... end_row - 1 of an image (counted from 0; a row is
    // width pixels, and an image has height rows), reading no other bytes
    // of the file; out holds exactly (end_row - first_row) x width
    // elements.  Needs a positive width and height; an empty range is
    // allowed.
    void read_rows(std::int64_t image, std::int64_t first_row, std::int64_t end_row,
                   std::uint8_t *out, std::size_t count) const;
    void read_rows(std::int64_t image, std::int64_t first_row, std::int64_t end_row,
                   std::uint16_t *out, std::size_t count) const;
    void read_rows(std::int64_t image, std::int64_t first_row, std::int64_t end_row,
                   std::int32_t *out, std::size_t count) const;
    // The per-pixel minimum of images 1 and 2, as the report forms it.
    void read_minimum(std::uint8_t *out, std::size_t count) const;
    void read_minimum(std::uint16_t *out, std::size_t count) const;
    void read_minimum(std::int32_t *out, std::size_t count) const;
    // Pixels first ... first + count - 1 of an image, counted from 0 row
    // after row, reading no other bytes of the file: a part of any size, for
    // a program that streams an image through a buffer of its own.
    void read_pixels(std::int64_t image, std::int64_t first, std::uint8_t *out, std::size_t count) const;
    void read_pixels(std::int64_t image, std::int64_t first, std::uint16_t *out, std::size_t count) const;
    void read_pixels(std::int64_t image, std::int64_t first, std::int32_t *out, std::size_t count) const;

    // The same into a new vector.
    template <class Pixel> std::vector<Pixel> image(std::int64_t image) const;
    template <class Pixel>
    std::vector<Pixel> rows(std::int64_t image, std::int64_t first_row, std::int64_t end_row) const;
    template <class Pixel> std::vector<Pixel> minimum() const;

    // Leaves the header's lines to the cache, for the next open through it,
    // when a program that reads many headers is done with this one (its
    // header then holds no lines).
    void give_lines(ValueCache &cache) && noexcept;

private:
    void read_header(const std::string &path, std::int64_t size, ValueCache *cache);
    friend std::vector<Finding> check(const std::string &path, ValueCache &cache, const CheckOptions &options);
    // The elements a read stores, once its arguments have passed the same
    // tests as in the read; throws as the read would.
    std::size_t image_elements(std::int64_t image) const;
    std::size_t row_elements(std::int64_t image, std::int64_t first_row, std::int64_t end_row) const;
    std::size_t minimum_elements() const;

    std::string path_;
    int fd_ = -1;
    Header header_;
};

// The one finding that says why a header cannot be read through, if any,
// of the header's findings: where the tools' read stops
// (Header::value_stop_line()), the finding of that line, else the first
// error that explains it; a file that is no PXF file says so.  pxf info
// lists it, the Python package raises it.
std::optional<Finding> stopping_finding(const Header &header, const std::vector<Finding> &findings);

// Whether an error of a header's findings leaves the frame usable: a
// malformed value of a line other than the width and height, which only
// leaves that line without a value (Header::value_stop_line()).  pxf
// check gives it as an error all the same.
bool value_error(const Finding &finding) noexcept;
// Such an error as the warning that a tool using the frame gives: the same
// line, code and text, and that the line has no value.
Finding value_warning(Finding error);

// The findings of pxf check for a path, also one that cannot be opened
// (then one finding of the file as a whole, with the code of the Error).
std::vector<Finding> check(const std::string &path);
std::vector<Finding> check(const std::string &path, ValueCache &cache);
std::vector<Finding> check(const std::string &path, ValueCache &cache, const CheckOptions &options);

// Image 1, 2, ..., or the per-pixel minimum of images 1 and 2, as 32-bit
// values whatever the pixels' own type, for a program that works on one
// type; out holds exactly header().pixels() elements.  Bits other than 8
// and 16 read as 32-bit, so the read says why a type cannot be read.
void read_image_widened(const File &file, std::int64_t image, std::int32_t *out, std::size_t count);
void read_minimum_widened(const File &file, std::int32_t *out, std::size_t count);

template <class Pixel> std::vector<Pixel> File::image(std::int64_t image) const
{
    std::vector<Pixel> out(image_elements(image));
    read_image(image, out.data(), out.size());
    return out;
}

template <class Pixel>
std::vector<Pixel> File::rows(std::int64_t image, std::int64_t first_row, std::int64_t end_row) const
{
    std::vector<Pixel> out(row_elements(image, first_row, end_row));
    read_rows(image, first_row, end_row, out.data(), out.size());
    return out;
}

template <class Pixel> std::vector<Pixel> File::minimum() const
{
    std::vector<Pixel> out(minimum_elements());
    read_minimum(out.data(), out.size());
    return out;
}

} // namespace pxf
