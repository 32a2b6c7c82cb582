/*
 * Hashes the parts of a recipe into one 64-bit digest and reads such a digest back out of an
 * existing export. Each add overload ends in mix, which carries hash_ on from call to call, so
 * both the parts and their order decide the digest. For reading, recorded_recipe opens the file,
 * picks PNG or FITS by the first bytes, and lets png_recipe or fits_recipe walk the chunks or
 * cards through Head, which reads and unpacks only as far as the walk goes.
 */
#include "subcommands/export_recipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace pxf_command {

Recipe &Recipe::add(std::string_view part)
{
    // The length goes in as eight bytes ahead of the text, so that "ab" then "c" hashes unlike "a"
    // then "bc".
    const std::uint64_t length = part.size();
    mix(&length, sizeof length);
    mix(part.data(), part.size());
    return *this;
}

Recipe &Recipe::add(std::int64_t number)
{
    return add(std::to_string(number));
}

Recipe &Recipe::add(const std::vector<pxf::FitsCard> &cards)
{
    for (const pxf::FitsCard &card : cards) {
        // The real is hashed by its bit pattern, so two values that differ only in the last bit
        // still give different digests.
        std::uint64_t real;
        std::memcpy(&real, &card.real, sizeof real);
        add(static_cast<std::int64_t>(card.kind)).add(card.keyword).add(card.integer);
        add(static_cast<std::int64_t>(real)).add(card.real_digits).add(card.text).add(card.comment);
    }
    return *this;
}

Recipe &Recipe::add(const pxf::Calibration &calibration)
{
    for (const std::optional<pxf::Master> *master : {&calibration.bias(), &calibration.dark(), &calibration.flat()}) {
        // The marker is added for an absent master too, so that the same master given as bias or
        // as dark makes different recipes.
        add(master->has_value() ? "master" : "none");
        if (!master->has_value())
            continue;
        const pxf::Master &m = **master;
        add(m.width).add(m.height);
        const double exposure = m.exposure.value_or(0);
        mix(&exposure, sizeof exposure);
        mix(m.pixels.data(), m.pixels.size() * sizeof(double));
    }
    return *this;
}

void Recipe::mix(const void *bytes, std::size_t size)
{
    const unsigned char *at = static_cast<const unsigned char *>(bytes);
    // FNV-1a: exclusive-or first, then multiply; the unsigned product wraps modulo 2^64 by design.
    // Changing either step makes every recorded digest a mismatch.
    for (std::size_t i = 0; i < size; ++i)
        hash_ = (hash_ ^ at[i]) * 1099511628211ull;
}

std::string Recipe::digest() const
{
    static const char digits[] = "0123456789abcdef";
    std::string text(16, '0');
    // The highest four bits come first: shift 60 for i = 0, shift 0 for i = 15. Leading zeros
    // stay, so the text is 16 digits for any hash.
    for (int i = 0; i < 16; ++i)
        text[static_cast<std::size_t>(i)] = digits[(hash_ >> (60 - 4 * i)) & 15];
    return text;
}

pxf::FitsCard recipe_card(const std::string &digest)
{
    pxf::FitsCard card;
    card.kind = pxf::FitsCard::Kind::text;
    card.keyword = recipe_keyword;
    card.text = digest;
    card.comment = "what made this file, for pxf export --update";
    return card;
}

namespace {

// The first bytes of a file, read (and for gzip unpacked) as far as they
// are asked for, and no further.
class Head {
public:
    // The descriptor stays the caller's to close; reading goes on from its current position.
    explicit Head(int fd) : fd_(fd) {}
    ~Head()
    {
        if (inflating_)
            inflateEnd(&stream_);
    }
    // A copy would end the same zlib stream twice.
    Head(const Head &) = delete;
    Head &operator=(const Head &) = delete;

    // Whether the first size bytes are there.
    bool has(std::size_t size)
    {
        if (size > most)
            return false;
        // more() may add bytes and still return false at the end of the data, so the size is
        // tested again after the loop.
        while (bytes_.size() < size && more()) {
        }
        return bytes_.size() >= size;
    }
    // The pointer holds only until the next has(), which can grow bytes_ and move it. Call has()
    // for the range first.
    const char *at(std::size_t offset) const { return bytes_.data() + offset; }

private:
    // Headers of thousands of cards are real; more than this is no export's.
    static constexpr std::size_t most = std::size_t{4} << 20;

    bool read_raw(std::string &into)
    {
        char chunk[1 << 15];
        ssize_t n;
        while ((n = read(fd_, chunk, sizeof chunk)) < 0 && errno == EINTR) {
        }
        // End of file and a failed read count alike: there are no more bytes.
        if (n <= 0)
            return false;
        into.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    bool more()
    {
        // The first chunk alone decides between plain and gzip, by the two gzip magic bytes 1f 8b.
        if (!started_) {
            started_ = true;
            if (!read_raw(raw_))
                return false;
            if (raw_.size() >= 2 && static_cast<unsigned char>(raw_[0]) == 0x1f &&
                static_cast<unsigned char>(raw_[1]) == 0x8b) {
                std::memset(&stream_, 0, sizeof stream_);
                // Adding 16 to the window bits makes zlib expect a gzip wrapper instead of its
                // own.
                if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK)
                    return false;
                inflating_ = true;
            }
        }
        if (!inflating_) {
            // The chunk read for the gzip test is the start of a plain file, so it moves over
            // before the next read.
            bytes_ += raw_;
            raw_.clear();
            return read_raw(bytes_);
        }
        if (raw_.empty() && !read_raw(raw_))
            return false;
        char out[1 << 15];
        stream_.next_in = reinterpret_cast<Bytef *>(raw_.data());
        stream_.avail_in = static_cast<uInt>(raw_.size());
        stream_.next_out = reinterpret_cast<Bytef *>(out);
        stream_.avail_out = sizeof out;
        const int status = inflate(&stream_, Z_NO_FLUSH);
        // Input that inflate did not take stays at the front of raw_ for the next call.
        raw_.erase(0, raw_.size() - stream_.avail_in);
        bytes_.append(out, sizeof out - stream_.avail_out);
        return status == Z_OK || (status == Z_BUF_ERROR && stream_.avail_out == 0);
    }

    int fd_;
    bool started_ = false;
    bool inflating_ = false;
    z_stream stream_{};
    std::string raw_;
    std::string bytes_;
};

constexpr std::size_t card_size = 80;
constexpr std::size_t block_size = 2880;

std::string trimmed(std::string text)
{
    const std::size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

// The quoted value of a card, without its quotes; nullopt for a card
// whose value is no text of one card.
std::optional<std::string> text_value(const char *card)
{
    // The value follows the eight keyword characters and "= ", which leaves 70 characters.
    const std::string value(card + 10, card_size - 10);
    const std::size_t start = value.find_first_not_of(' ');
    if (start == std::string::npos || value[start] != '\'')
        return std::nullopt;
    const std::size_t end = value.find('\'', start + 1);
    if (end == std::string::npos)
        return std::nullopt;
    return trimmed(value.substr(start + 1, end - start - 1));
}

// The recipe of the header that begins at offset; the header after it,
// when it is a primary header of no image (a tile-compressed file's, whose
// image and cards are in the extension after it).
std::string fits_recipe(Head &head, std::size_t offset, bool primary)
{
    // The keyword is padded to eight characters, as in a card, so a longer keyword with the same
    // beginning cannot match.
    const std::string key = std::string(recipe_keyword) + std::string(8 - std::strlen(recipe_keyword), ' ') + "= ";
    bool no_image = false;
    for (std::size_t at = offset; head.has(at + card_size); at += card_size) {
        const char *card = head.at(at);
        if (std::memcmp(card, key.data(), key.size()) == 0)
            return text_value(card).value_or("");
        // A fixed-format integer ends in column 30, which is card[29]. A first non-blank at index
        // 19 of the 20-character field means a single digit, here 0.
        if (std::memcmp(card, "NAXIS   = ", 10) == 0)
            no_image = std::string(card + 10, 20).find_first_not_of(' ') == 19 && card[29] == '0';
        if (std::string(card, card_size) == std::string("END") + std::string(card_size - 3, ' ')) {
            if (!primary || !no_image)
                return "";
            // With no image there is no data, so the next header starts at the next 2880-byte
            // block: END at 2800 gives 2880, END at 2880 gives 5760. Passing false for primary
            // stops the search after this one extension.
            return fits_recipe(head, (at / block_size + 1) * block_size, false);
        }
    }
    return "";
}

std::uint32_t big_endian(const char *bytes)
{
    // Through unsigned char, bytes from 0x80 up are not sign-extended.
    const unsigned char *b = reinterpret_cast<const unsigned char *>(bytes);
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

// The note among the chunks before the image's.
std::string png_recipe(Head &head)
{
    // A tEXt chunk separates its keyword from its text by one zero byte.
    const std::string key = std::string(recipe_note) + '\0';
    // Chunks start after the 8-byte signature. Each is length, type, data and checksum, hence 12
    // bytes plus the data.
    for (std::size_t at = 8; head.has(at + 8);) {
        const std::uint32_t length = big_endian(head.at(at));
        const std::string type(head.at(at + 4), 4);
        if (type == "IDAT" || type == "IEND" || !head.has(at + 12 + length))
            return "";
        // The 11 bytes of key and a 16-digit digest make a length of 27; a chunk with no text
        // after the key is passed over.
        if (type == "tEXt" && length > key.size() && std::memcmp(head.at(at + 8), key.data(), key.size()) == 0)
            return std::string(head.at(at + 8 + key.size()), length - key.size());
        at += 12 + std::size_t{length};
    }
    return "";
}

} // namespace

std::string recorded_recipe(int folder, const std::string &name)
{
    // O_NOFOLLOW refuses a symbolic link as the name itself, and O_NONBLOCK keeps the open from
    // waiting on a FIFO, which the S_ISREG test then turns away.
    const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return "";
    struct stat status;
    std::string recipe;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        Head head(fd);
        // The signatures are compared with the unpacked bytes, so a gzipped FITS file takes the
        // same path as a plain one.
        if (head.has(8) && std::memcmp(head.at(0), "\x89PNG\r\n\x1a\n", 8) == 0)
            recipe = png_recipe(head);
        else if (head.has(card_size) && std::memcmp(head.at(0), "SIMPLE  = ", 10) == 0)
            recipe = fits_recipe(head, 0, true);
    }
    close(fd);
    return recipe;
}

} // namespace pxf_command
