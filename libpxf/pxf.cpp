#include <pxf/pxf.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "console.h"
#include "f2c_io.h"
#include "reader.h"
#include "safe_point.h"

namespace pxf {

PxfChars pxf_chars;
PxfInts pxf_ints;
PxfFile pxf_file;

namespace {

// The file the reader has open: its descriptor (-1 for none) and its size
// at the open, which tells whether an image lies wholly inside it.
struct OpenFile {
    int fd = -1;
    std::int64_t size = 0;
};
OpenFile open_file;

using reader::end_of_file;

} // namespace

namespace reader {

std::int32_t read_records(int fd, unsigned char *dest, unsigned char *last_dest, std::int32_t first,
                          std::int32_t count, std::int32_t &delivered)
{
    delivered = 0;
    if (first < 1 || count < 1)
        return EINVAL;
    if (fd < 0)
        return EBADF;
    const std::size_t before_last = static_cast<std::size_t>(count - 1) * record_length;
    iovec pieces[] = {{dest, before_last}, {last_dest, record_length}};
    iovec *next = pieces;
    int left = 2;
    const off_t offset = static_cast<off_t>(first - 1) * record_length;
    std::size_t got = 0;
    while (left > 0) {
        const ssize_t n = preadv(fd, next, left, offset + static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) {
                safe_point();
                continue;
            }
            return errno != 0 ? errno : EIO;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
        for (std::size_t rest = static_cast<std::size_t>(n); left > 0; ++next, --left) {
            if (rest < next->iov_len) {
                next->iov_base = static_cast<unsigned char *>(next->iov_base) + rest;
                next->iov_len -= rest;
                break;
            }
            rest -= next->iov_len;
        }
    }
    // The pieces meet at a record boundary, so the record that holds the
    // end of the file lies in one of them.
    if (const std::size_t tail = got % record_length; tail != 0) {
        unsigned char *end = got < before_last ? dest + got : last_dest + (got - before_last);
        std::memset(end, 0, record_length - tail);
        got += record_length - tail;
    }
    delivered = static_cast<std::int32_t>(got / record_length);
    return 0;
}

std::int32_t read_header_records(int fd, unsigned char *bytes)
{
    std::int32_t delivered = 0;
    if (std::int32_t error = read_records(fd, bytes, bytes + (header_records - 1) * record_length, 1,
                                          header_records, delivered);
        error != 0)
        return error;
    // A record wholly past the end reads as zeros, as the last record of a
    // range does in read_pxf_file.
    std::memset(bytes + delivered * record_length, 0,
                static_cast<std::size_t>((header_records - delivered) * record_length));
    return 0;
}

} // namespace reader

namespace {

// Records first .. last of a range with one read call: those before the
// last straight into dest, the last into the cache, record_buffer.  Returns
// 0; -1 when a record before the last begins at or past the end of the
// file; or a positive error number.  The last record reads as zeros where it
// lies wholly past the end, never as the bytes of another record.
std::int32_t read_to_last_record(unsigned char *dest, std::int32_t first, std::int32_t last)
{
    const std::int32_t count = last - first + 1;
    std::int32_t delivered = 0;
    if (std::int32_t error = reader::read_records(open_file.fd, dest, pxf_file.record_buffer, first, count, delivered);
        error != 0)
        return error;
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

namespace reader {

int open_for_reading(const char *name, std::int32_t name_length, int &fd_out, std::int64_t &size)
{
    std::int32_t length = name_length;
    while (length > 0 && name[length - 1] == ' ')
        --length;
    char path[PATH_MAX];
    if (length <= 0)
        return ENOENT;
    if (length >= PATH_MAX)
        return ENAMETOOLONG;
    if (std::memchr(name, '\0', static_cast<std::size_t>(length)) != nullptr)
        return EINVAL;
    std::memcpy(path, name, static_cast<std::size_t>(length));
    path[length] = '\0';
    return open_regular(path, fd_out, size);
}

int open_regular(const char *path, int &fd_out, std::int64_t &size)
{
    // Non-blocking so that a FIFO cannot hang the open; it is refused below.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno;
    struct stat info;
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        close(fd);
        return error;
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        return S_ISDIR(info.st_mode) ? -EISDIR : -1;
    }
    fd_out = fd;
    size = static_cast<std::int64_t>(info.st_size);
    return 0;
}

} // namespace reader

namespace {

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
    for (int i = 0; i < header_lines; ++i)
        if (!layout_detail::same_text(header_fields[i].name, header_layout[i].field)
            || header_fields[i].kind != header_layout[i].kind)
            return false;
    return true;
}
static_assert(fields_follow_layout(), "header_fields and header_layout differ");

} // namespace

std::int32_t reader::pixel_bits_of(const char *pixel_type)
{
    if (pixel_type[0] != 'u')
        return 0;
    if (pixel_type[1] == '8')
        return 8;
    if (pixel_type[1] == '1' && pixel_type[2] == '6')
        return 16;
    if (pixel_type[1] == '3' && pixel_type[2] == '2')
        return 32;
    return 0;
}

namespace {

// libf2c's internal read keeps its state in globals: one value read at a
// time in the whole process.  A plain pthread mutex, taken and given back
// without a destructor, so that the report program needs no C++ run-time
// library for it.
pthread_mutex_t formatted_read_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

#ifdef PXF_TSAN_LIBF2C
// libf2c is not instrumented, so the thread sanitizer cannot see that each
// internal read writes libf2c's globals; it is told so here.
extern "C" {
extern char *f__icptr;
extern char *f__icend;
extern icilist *f__svic;
void __tsan_write8(void *address);
}
void note_libf2c_writes()
{
    __tsan_write8(&f__icptr);
    __tsan_write8(&f__icend);
    __tsan_write8(&f__svic);
}
#else
void note_libf2c_writes() {}
#endif

} // namespace

namespace {

// A child of fork() has only the thread that forked: a lock that another
// thread held at the fork would stay held there for good, and libf2c's
// globals could be half way through that thread's read.  So a fork waits
// for the value read under way to end, and the child starts with a new
// lock (the parent's thread that held it is no owner in the child).
void hold_across_fork() { pthread_mutex_lock(&formatted_read_lock); }
void release_after_fork() { pthread_mutex_unlock(&formatted_read_lock); }
void renew_in_child()
{
    pthread_mutexattr_t recursive;
    pthread_mutexattr_init(&recursive);
    pthread_mutexattr_settype(&recursive, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&formatted_read_lock, &recursive);
    pthread_mutexattr_destroy(&recursive);
}
pthread_once_t fork_handlers_once = PTHREAD_ONCE_INIT;
void add_fork_handlers() { pthread_atfork(hold_across_fork, release_after_fork, renew_in_child); }

} // namespace

void reader::hold_value_reads()
{
    pthread_once(&fork_handlers_once, add_fork_handlers);
    // What it waits for is short: the value reads of a few headers, some
    // microseconds each, less than a sleeping thread takes to wake.  So it
    // tries for a while (well under a millisecond) before it sleeps; the
    // bound keeps a holder that lost its core from costing much more.
    for (int turn = 0; turn < 20000; ++turn) {
        if (pthread_mutex_trylock(&formatted_read_lock) == 0)
            return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    pthread_mutex_lock(&formatted_read_lock);
}

void reader::release_value_reads()
{
    pthread_mutex_unlock(&formatted_read_lock);
}

namespace {

// One internal read: the read of `control`'s text, under the lock.
std::int32_t read_record(icilist &control, void *value, ftnlen value_length)
{
    ftnint one = 1;
    std::int32_t error = static_cast<std::int32_t>(s_rsfi(&control));
    if (error == 0)
        error = static_cast<std::int32_t>(do_fio(&one, static_cast<char *>(value), value_length));
    if (error == 0)
        error = static_cast<std::int32_t>(e_rsfi());
    return error;
}

// One internal formatted read of the value text.  Without an error return
// a malformed value is fatal in libf2c: it writes its diagnostic and ends
// the program.  With it, libf2c's error number comes back.
std::int32_t read_formatted(const char *line_buffer, std::int32_t line_length, char *format,
                            void *value, ftnlen value_length, bool error_return)
{
    ValueText text = value_text(line_buffer, line_length);
    // No format looks further than 20 characters; a line of the header
    // holds at most 100.
    char record[line_window_length];
    text.length = std::min(text.length, line_window_length);
    std::memcpy(record, text.chars, static_cast<std::size_t>(text.length));
    icilist control = {};
    control.icierr = 1;
    control.iciunit = record;
    control.icifmt = format;
    control.icirlen = text.length;
    control.icirnum = 1;
    reader::hold_value_reads();
    note_libf2c_writes();
    const std::int32_t error = read_record(control, value, value_length);
    reader::release_value_reads();
    if (error != 0 && !error_return) {
        // The same read again without the error return, for libf2c's own
        // diagnostic and end.  Outside the lock: a program may leave that
        // end by a jump (a test harness's sig_die) and read on.
        control.icierr = 0;
        read_record(control, value, value_length);
    }
    return error;
}

std::int32_t checked_int(void *, std::int32_t, const char *line_buffer, std::int32_t line_length,
                         std::int32_t &value)
{
    return parse_pxf_int(line_buffer, line_length, value);
}

std::int32_t checked_real(void *, std::int32_t, const char *line_buffer, std::int32_t line_length,
                          float &value)
{
    return parse_pxf_real(line_buffer, line_length, value);
}

} // namespace

const ValueReads reader::checked_reads = {checked_int, checked_real, nullptr};

std::int32_t reader::parse_value(ValueKind kind, std::int32_t number, const char *line_buffer,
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
void read_pxf_header(HeaderTrace *trace, const ValueReads &reads)
{
    char line_buffer[line_window_length];
    std::int32_t byte_position = 0;
    for (std::int32_t number = 0; number < header_lines; ++number) {
        const HeaderField &field = header_fields[number];
        const std::int32_t start = byte_position;
        const std::int32_t line_length = read_pxf_line(line_buffer, byte_position);
        const std::int32_t error = reader::parse_value(field.kind, number, line_buffer, line_length, field.text,
                                                       field.integer, field.real,
                                                       trace == nullptr ? nullptr : &reads);
        if (trace != nullptr) {
            LineTrace &line = trace->lines[number];
            line.start_byte = start;
            line.line_length = line_length;
            line.window_failed = byte_position == start;
            std::memcpy(line.line, line_buffer, static_cast<std::size_t>(line_length));
            line.error = error;
        }
    }
    if (trace != nullptr)
        trace->end_byte = byte_position;
    pxf_ints.pixel_bits = reader::pixel_bits_of(pxf_chars.pixel_type);
}

// Out of line, once a chunk, so that the benchmark can count the decode
// loop's instructions by this name.
[[gnu::noinline]] void decode_pixels(const unsigned char *bytes, std::int32_t bits, std::int32_t count,
                                     std::int32_t *out)
{
    reader::decode_pixels(bytes, bits, count, out, pxf_file.swap_bytes != 0);
}

} // namespace

std::int64_t reader::whole_images(std::int64_t file_size, std::int64_t image_size)
{
    return image_size <= 0 || file_size <= data_offset ? 0 : (file_size - data_offset) / image_size;
}

std::int64_t reader::bytes_after_images(std::int64_t file_size, std::int64_t image_size)
{
    if (image_size <= 0)
        return 0;
    return std::max<std::int64_t>(file_size - data_offset - whole_images(file_size, image_size) * image_size, 0);
}

namespace {

// The whole images of the open file that lie within the positions a 4-byte
// position reaches: the only ones these routines read.
std::int64_t reachable_images(std::int64_t image_size)
{
    return reader::whole_images(std::min(open_file.size, reader::four_byte_reach), image_size);
}

// A negative pixel count reads no full chunk; its remainder range ends
// before it begins, which read_pxf_file rejects.  The positions are formed
// as 4-byte values that wrap, as the reader's arithmetic always has.
std::int32_t read_negative_count(std::int32_t image, std::int64_t pixels, std::int32_t bytes_per_pixel,
                                 unsigned char *chunk_buffer)
{
    const std::int64_t remainder = -(((-pixels) % chunk_size) * bytes_per_pixel % chunk_size);
    if (remainder == 0)
        return 0;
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
    if (std::int32_t error = reader::read_records(open_file.fd, dest, dest, record, 1, delivered); error != 0)
        return error;
    return delivered == 1 ? 0 : end_of_file;
}

std::int32_t read_pxf_file(unsigned char *dest, std::int32_t start_byte, std::int32_t end_byte)
{
    if (start_byte > end_byte || start_byte < 0) {
        report_bad_range(start_byte, end_byte);
        pxf_file.current_record = 0;
        return 1;
    }
    const std::int32_t first = start_byte / record_length + 1;
    const std::int32_t last = end_byte / record_length + 1;
    const std::int64_t byte_count = std::int64_t{end_byte} - start_byte + 1;

    std::int32_t status = 0;
    if (first != pxf_file.current_record)
        status = first == last ? read_to_last_record(nullptr, first, last)
                               : read_pxf_record(pxf_file.record_buffer, first);
    const std::int32_t offset = start_byte - (first - 1) * record_length;
    const std::int64_t head = std::min<std::int64_t>(record_length - offset, byte_count);
    std::memcpy(dest, pxf_file.record_buffer + offset, static_cast<std::size_t>(head));
    if (status != 0) {
        pxf_file.current_record = 0;
        return 1;
    }

    if (last != first) {
        if (read_to_last_record(dest + head, first + 1, last) != 0) {
            pxf_file.current_record = 0;
            return 1;
        }
        const std::int64_t position = head + std::int64_t{last - first - 1} * record_length;
        std::memcpy(dest + position, pxf_file.record_buffer,
                    static_cast<std::size_t>(byte_count - position));
    }
    pxf_file.current_record = last;
    return 0;
}

namespace {

std::int32_t open_and_read_header(const char *name, std::int32_t name_length, HeaderTrace *trace,
                                  const ValueReads &reads)
{
    pxf_file.current_record = 0;
    if (open_file.fd >= 0) {
        console::message("** OPEN_PXF_FILE error: File already opened.");
        console::message("** Only one PXF file can be opened at a time.");
        return 1;
    }
    pxf_file.file_bigend = 0;
    pxf_file.swap_bytes = bigend_cpu() != pxf_file.file_bigend ? 1 : 0;
    std::int64_t size = 0;
    const int error = reader::open_for_reading(name, name_length, open_file.fd, size);
    if (error == 0)
        open_file.size = size;
    if (trace != nullptr) {
        pxf_chars = PxfChars{};
        pxf_ints = PxfInts{};
        *trace = HeaderTrace{};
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
    return open_and_read_header(name, name_length, nullptr, reader::checked_reads);
}

std::int32_t open_pxf_file(const char *name, std::int32_t name_length, HeaderTrace &trace)
{
    return open_and_read_header(name, name_length, &trace, reader::checked_reads);
}

void close_pxf_file()
{
    if (open_file.fd >= 0)
        close(open_file.fd);
    open_file = OpenFile{};
}

std::int32_t read_pxf_line(char *line_buffer, std::int32_t &byte_position)
{
    unsigned char line_window[line_window_length];
    if (byte_position > INT32_MAX - (line_window_length - 1)
        || read_pxf_file(line_window, byte_position, byte_position + line_window_length - 1) != 0)
        return 0;
    std::int32_t consumed = 0;
    const std::int32_t length = reader::cut_line(line_window, line_buffer, consumed);
    byte_position += consumed;
    return length;
}

std::int32_t reader::cut_line(const unsigned char *window, char *line_buffer, std::int32_t &consumed)
{
    const void *lf = std::memchr(window, '\n', line_window_length);
    const std::int32_t length = lf == nullptr
        ? line_window_length
        : static_cast<std::int32_t>(static_cast<const unsigned char *>(lf) - window);
    std::memcpy(line_buffer, window, static_cast<std::size_t>(length));
    if (lf == nullptr) {
        consumed = line_window_length;
        return line_window_length;
    }
    // The LF is passed over and stands as a blank in the buffer.
    line_buffer[length] = ' ';
    consumed = length + 1;
    return length;
}

void parse_pxf_chr(char *field, const char *line_buffer, std::int32_t line_length)
{
    // A longer value keeps its first text_length characters.
    ValueText value = value_text(line_buffer, line_length);
    std::memcpy(field, value.chars, static_cast<std::size_t>(std::min(value.length, text_length)));
}

ValueText value_text(const char *line_buffer, std::int32_t line_length)
{
    const void *equals = std::memchr(line_buffer, '=', static_cast<std::size_t>(std::max(line_length, 0)));
    std::int32_t e = equals == nullptr
        ? 0
        : static_cast<std::int32_t>(static_cast<const char *>(equals) - line_buffer) + 1;
    std::int32_t length = line_length - e - 1;
    return {line_buffer + e + 1, length > 0 ? length : 0, e};
}

namespace {
char integer_format[] = "(I6)";
char real_format[] = "(F20.6)";
} // namespace

std::int32_t parse_pxf_int(const char *line_buffer, std::int32_t line_length)
{
    integer value = 0;
    read_formatted(line_buffer, line_length, integer_format, &value, sizeof value, false);
    return value;
}

float parse_pxf_real(const char *line_buffer, std::int32_t line_length)
{
    real value = 0;
    read_formatted(line_buffer, line_length, real_format, &value, sizeof value, false);
    return value;
}

std::int32_t parse_pxf_int(const char *line_buffer, std::int32_t line_length, std::int32_t &value)
{
    integer read = 0;
    const std::int32_t error = read_formatted(line_buffer, line_length, integer_format, &read, sizeof read, true);
    value = read;
    return error;
}

std::int32_t parse_pxf_real(const char *line_buffer, std::int32_t line_length, float &value)
{
    real read = 0;
    const std::int32_t error = read_formatted(line_buffer, line_length, real_format, &read, sizeof read, true);
    value = read;
    return error;
}

std::int32_t parse_pxf_double(const char *line_buffer, std::int32_t line_length, double &value)
{
    doublereal read = 0;
    const std::int32_t error = read_formatted(line_buffer, line_length, real_format, &read, sizeof read, true);
    value = read;
    return error;
}

const char *read_error_text(std::int32_t error)
{
    // libf2c numbers its own errors from 100 on, in the order of F_err.
    constexpr std::int32_t first = 100;
    constexpr std::int32_t last = 131;
    if (error >= first && error <= last)
        return F_err[error - first];
    return std::strerror(error);
}

std::int32_t bigend_cpu()
{
    const std::int16_t one = 1;
    unsigned char lower;
    std::memcpy(&lower, &one, 1);
    return lower == 1 ? 0 : 1;
}

std::int32_t strlen(const char *text, std::int32_t n)
{
    for (std::int32_t k = n; k >= 1; --k)
        if (static_cast<unsigned char>(text[k - 1]) > ' ')
            return k;
    return 0;
}

std::int64_t pxf_image_size()
{
    return reader::image_bytes(pxf_ints.width, pxf_ints.height, pxf_ints.pixel_bits);
}

std::int64_t count_pxf_images()
{
    return reachable_images(pxf_image_size());
}

std::int32_t read_pxf_short(const unsigned char *bytes)
{
    return reader::short_from(bytes, pxf_file.swap_bytes != 0);
}

std::int32_t read_pxf_long(const unsigned char *bytes)
{
    return reader::long_from(bytes, pxf_file.swap_bytes != 0);
}

std::int32_t read_pxf_data(std::int32_t image, std::int32_t *dest)
{
    if (image < 1)
        return 1;
    const std::int32_t bits = pxf_ints.pixel_bits;
    if (bits != 8 && bits != 16 && bits != 32)
        return 3;
    const std::int32_t bytes_per_pixel = bits / 8;
    const std::int64_t pixels = std::int64_t{pxf_ints.width} * pxf_ints.height;
    unsigned char chunk_buffer[chunk_size];
    if (pixels < 0)
        return read_negative_count(image, pixels, bytes_per_pixel, chunk_buffer);
    if (pixels == 0)
        return 0;
    // A larger image cannot lie within the positions a 4-byte integer reaches.
    if (pixels > INT32_MAX)
        return 2;
    const std::int64_t size = pixels * bytes_per_pixel;
    if (image > reachable_images(size))
        return 2;

    // Within the file, so every position below fits in 4 bytes.
    std::int32_t image_start = data_offset + static_cast<std::int32_t>((image - 1) * size);
    std::int32_t index = 0;
    const std::int32_t full_chunks = static_cast<std::int32_t>(size / chunk_size);
    for (std::int32_t chunk = 0; chunk < full_chunks; ++chunk) {
        if (read_pxf_file(chunk_buffer, image_start, image_start + chunk_size - 1) != 0)
            return 2;
        decode_pixels(chunk_buffer, bits, chunk_size / bytes_per_pixel, dest + index);
        index += chunk_size / bytes_per_pixel;
        image_start += chunk_size;
    }
    const std::int32_t remainder = static_cast<std::int32_t>(size % chunk_size);
    if (remainder == 0)
        return 0;
    if (read_pxf_file(chunk_buffer, image_start, image_start + remainder - 1) != 0)
        return 2;
    decode_pixels(chunk_buffer, bits, remainder / bytes_per_pixel, dest + index);
    return 0;
}

std::int32_t reader::read_exactly(int fd, unsigned char *dest, std::int64_t length, std::int64_t offset)
{
    std::int64_t got = 0;
    while (got < length) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(length - got, SSIZE_MAX));
        const ssize_t n = pread(fd, dest + got, want, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) {
            safe_point();
            continue;
        }
        if (n < 0)
            return errno != 0 ? errno : EIO;
        if (n == 0)
            return end_of_file;
        got += n;
    }
    return 0;
}

} // namespace pxf
