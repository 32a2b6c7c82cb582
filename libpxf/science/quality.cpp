/*
 * Measures a frame's sky, noise and star shapes in two threaded passes. The first cuts the image
 * into boxes, finds a clipped sky and noise in each and median-filters that mesh, which must be
 * complete before the second pass interpolates it under the pixels. The second takes bands of
 * rows, groups touching pixels above the threshold into sources and fits a profile to those
 * neither saturated nor cut off. Threads draw work from an atomic counter and merge their sources
 * under a mutex; sorting by position and medians over the stars then give the result.
 */
#include <pxf/quality.h>

#include <pxf/keywords.h>
#include <pxf/statistics.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>

#include "reader/thread_pool.h"

namespace pxf {

namespace {

// 128 bits, because the square of a difference of two 32-bit values can already reach about 2^64,
// and box_sky sums such squares and multiplies the sum by the pixel count.
__extension__ typedef __int128 Wide;

constexpr int clipping_rounds_of_mesh = 10;
constexpr double crowded_box = 0.3;
constexpr std::int64_t band_rows = 256;
// Must stay at least widest_half_side: a peak in a band's first core row needs up to 24 rows above
// it for its stamp, and stamp indexes the band without checking.
constexpr std::int64_t margin_rows = 32;
constexpr int widest_half_side = 24;
const double nan = std::numeric_limits<double>::quiet_NaN();

// Rows first ... end - 1 of an image as 32-bit values, whatever its type.
class RowReader {
public:
    // Keeps a reference, so the file must outlive the reader. The narrow buffers are reused
    // between reads, so each thread needs a reader of its own.
    RowReader(const File &file, std::int64_t image) : file_(file), image_(image) {}

    void read(std::int64_t first, std::int64_t end, std::vector<std::int32_t> &out)
    {
        const std::size_t count = static_cast<std::size_t>((end - first) * file_.header().width());
        out.resize(count);
        switch (file_.header().pixel_bits()) {
        case 8:
            narrow8_.resize(count);
            file_.read_rows(image_, first, end, narrow8_.data(), count);
            std::copy(narrow8_.begin(), narrow8_.end(), out.begin());
            break;
        case 16:
            narrow16_.resize(count);
            file_.read_rows(image_, first, end, narrow16_.data(), count);
            std::copy(narrow16_.begin(), narrow16_.end(), out.begin());
            break;
        default: file_.read_rows(image_, first, end, out.data(), count);
        }
    }

private:
    const File &file_;
    std::int64_t image_;
    std::vector<std::uint8_t> narrow8_;
    std::vector<std::uint16_t> narrow16_;
};

// Takes the range lo ... hi - 1, which must not be empty. For lo = 2 and hi = 6 it averages v[3]
// and v[4]; for hi = 5 both indices are 3, the middle one.
double median_of_sorted(const std::int32_t *v, std::size_t lo, std::size_t hi)
{
    return (double(v[lo + (hi - lo - 1) / 2]) + double(v[lo + (hi - lo) / 2])) / 2;
}

// Sorts values by their bytes, least significant first, passing over a
// byte that all share: a box of sky of 16-bit pixels is two passes over
// it, where a comparison sort takes a dozen.
void radix_sort(std::vector<std::int32_t> &values, std::vector<std::uint32_t> &keys, std::vector<std::uint32_t> &spare)
{
    keys.resize(values.size());
    spare.resize(values.size());
    // Flipping the sign bit makes unsigned order equal signed order: -1 becomes 0x7FFFFFFF and 0
    // becomes 0x80000000, so negatives come first.
    for (std::size_t i = 0; i < values.size(); ++i)
        keys[i] = static_cast<std::uint32_t>(values[i]) ^ 0x80000000u;
    for (int shift = 0; shift < 32; shift += 8) {
        std::array<std::size_t, 257> start{};
        // Counts go one place above their byte, so that the running sum below turns start[b] into
        // the number of keys with a smaller byte, which is where byte b's keys begin.
        for (const std::uint32_t k : keys)
            ++start[((k >> shift) & 0xFF) + 1];
        if (std::any_of(start.begin() + 1, start.end(), [&](std::size_t n) { return n == keys.size(); }))
            continue;
        for (std::size_t b = 1; b < start.size(); ++b)
            start[b] += start[b - 1];
        // Keys of equal byte keep their order, which the method rests on: a later pass must not
        // undo the order that the lower bytes gave.
        for (const std::uint32_t k : keys)
            spare[start[(k >> shift) & 0xFF]++] = k;
        keys.swap(spare);
    }
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<std::int32_t>(keys[i] ^ 0x80000000u);
}

// One box's sky and noise from its pixels, sorted: each round of the
// clipping narrows the range of them kept, whose sums the prefix sums give
// exactly (about the box's median, in whole numbers).
struct BoxWork {
    // Entry i holds the sum over the first i sorted pixels, so the sum of lo ... hi - 1 is one
    // subtraction however often the range narrows.
    std::vector<Wide> sums, squares;
    std::vector<std::uint32_t> keys, spare;
};

// Sorts values in place and returns the sky and the noise; values must not be empty. Since
// clipping about the median only cuts the ends of sorted data, a round moves lo and hi and copies
// nothing.
std::pair<double, double> box_sky(std::vector<std::int32_t> &values, BoxWork &work)
{
    radix_sort(values, work.keys, work.spare);
    std::vector<Wide> &sums = work.sums, &squares = work.squares;
    const std::size_t n = values.size();
    const std::int64_t origin = values[n / 2];
    sums.assign(n + 1, 0);
    squares.assign(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const Wide d = std::int64_t{values[i]} - origin;
        sums[i + 1] = sums[i] + d;
        squares[i + 1] = squares[i] + d * d;
    }
    std::size_t lo = 0, hi = n;
    double median = 0, mean = 0, deviation = 0;
    for (int round = 0;; ++round) {
        const double count = double(hi - lo);
        median = median_of_sorted(values.data(), lo, hi);
        // Both sums are about origin, so only the mean needs it added back; the variance is the
        // same about any origin. For 10, 12, 14 the origin is 12, s = 0 and q = 8, so the variance
        // is (8 * 3 - 0) / 9 = 2.67 and the deviation 1.63.
        const Wide s = sums[hi] - sums[lo], q = squares[hi] - squares[lo];
        const double m = double(s) / count;
        mean = double(origin) + m;
        // The variance of the count, as numpy's std, from exact sums.
        deviation = std::sqrt(std::max(0.0, double(q * Wide(hi - lo) - s * s) / (count * count)));
        // Leaving here, after the statistics and before another cut, keeps median, mean and
        // deviation those of the range lo ... hi - 1.
        if (round == clipping_rounds_of_mesh)
            break;
        // The searches stay inside the kept range, so a pixel once clipped does not return. A
        // value exactly on either bound is kept.
        const auto first = std::lower_bound(values.begin() + std::ptrdiff_t(lo), values.begin() + std::ptrdiff_t(hi),
                                            median - clipping_sigmas * deviation,
                                            [](std::int32_t v, double bound) { return double(v) < bound; });
        const auto last = std::upper_bound(first, values.begin() + std::ptrdiff_t(hi),
                                           median + clipping_sigmas * deviation,
                                           [](double bound, std::int32_t v) { return bound < double(v); });
        const std::size_t new_lo = std::size_t(first - values.begin()), new_hi = std::size_t(last - values.begin());
        // Ends when a round clips nothing, or would clip everything; in the latter case the last
        // range that held pixels stands.
        if ((new_lo == lo && new_hi == hi) || new_hi == new_lo)
            break;
        lo = new_lo;
        hi = new_hi;
    }
    // Faint sources pull the mean above the median, and the formula steps back the other way. With
    // median 100, mean 102 and deviation 10 the ratio is 0.2 and the sky 250 - 153 = 97; with mean
    // 104 the ratio is 0.4, too skewed to extrapolate, and the median stays. A deviation of 0 is
    // taken first because it would be the divisor.
    double sky = median;
    if (deviation == 0)
        sky = mean;
    else if (std::fabs(mean - median) / deviation < crowded_box)
        sky = 2.5 * median - 1.5 * mean;
    return {sky, deviation};
}

// Takes its own copy, since nth_element reorders it, and gives NaN for no values. For 4, 1, 3, 2
// the upper middle is 3, the largest of the half below it is 2, and the median 2.5.
double median_of(std::vector<double> v)
{
    if (v.empty())
        return nan;
    const std::size_t h = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(h), v.end());
    const double upper = v[h];
    if (v.size() % 2 == 1)
        return upper;
    return (*std::max_element(v.begin(), v.begin() + std::ptrdiff_t(h)) + upper) / 2;
}

// The mesh of sky and noise, filtered, and its reading between the boxes'
// centres.
class Mesh {
public:
    // Counts round up, so a last box may be narrower: a width of 100 with boxes of 64 gives 2
    // columns. noise_ takes its size from sky_, so sky_ must stay declared before it.
    Mesh(std::int64_t width, std::int64_t height, int box)
        : columns_((width + box - 1) / box), rows_((height + box - 1) / box), box_(box),
          sky_(std::size_t(columns_ * rows_)), noise_(sky_.size())
    {
        centre_x_ = centres(width, columns_);
        centre_y_ = centres(height, rows_);
    }

    std::int64_t columns() const { return columns_; }
    std::int64_t rows() const { return rows_; }
    int box() const { return box_; }
    double &sky(std::int64_t c, std::int64_t r) { return sky_[std::size_t(r * columns_ + c)]; }
    double &noise(std::int64_t c, std::int64_t r) { return noise_[std::size_t(r * columns_ + c)]; }

    void filter(int size)
    {
        sky_ = filtered(sky_, size);
        noise_ = filtered(noise_, size);
    }
    double sky_median() const { return median_of(sky_); }
    double noise_median() const { return median_of(noise_); }

    // Where x falls between the centres: the lower box and the weight of the next.
    struct Place {
        // The weight lies outside 0 ... 1 for a position beyond the outermost centres, which
        // continues the slope of the nearest two boxes.
        std::int64_t box;
        double weight;
    };
    Place along_x(double x) const { return place(centre_x_, x); }
    Place along_y(double y) const { return place(centre_y_, y); }

    // The sky and noise of each box's column at a row's place.
    void along_row(Place py, std::vector<double> &sky, std::vector<double> &noise) const
    {
        sky.resize(std::size_t(columns_));
        noise.resize(std::size_t(columns_));
        // With a single row of boxes this is the same row again, and place gives it weight 0.
        const std::int64_t r1 = std::min(py.box + 1, rows_ - 1);
        for (std::int64_t c = 0; c < columns_; ++c) {
            const std::size_t low = std::size_t(py.box * columns_ + c), high = std::size_t(r1 * columns_ + c);
            sky[std::size_t(c)] = sky_[low] * (1 - py.weight) + sky_[high] * py.weight;
            noise[std::size_t(c)] = noise_[low] * (1 - py.weight) + noise_[high] * py.weight;
        }
    }

private:
    std::vector<double> centres(std::int64_t size, std::int64_t boxes) const
    {
        std::vector<double> c(static_cast<std::size_t>(boxes));
        // Pixel centres are whole numbers, hence the half taken off. For a size of 100 and boxes
        // of 64 the first box covers pixels 0 to 63 with its centre at 31.5, and the cut one 64 to
        // 99 with its centre at 81.5.
        for (std::int64_t i = 0; i < boxes; ++i)
            c[std::size_t(i)] = (double(i * box_) + double(std::min(size, (i + 1) * box_))) / 2 - 0.5;
        return c;
    }

    static Place place(const std::vector<double> &centres, double at)
    {
        if (centres.size() == 1)
            return {0, 0};
        // The first and last centres are left out of the search, so lower and lower + 1 are both
        // valid indices wherever at lies. With centres 31.5 and 81.5, at = 0 gives box 0 and
        // weight -0.63.
        const auto next = std::upper_bound(centres.begin() + 1, centres.end() - 1, at);
        const std::int64_t lower = (next - centres.begin()) - 1;
        const double a = centres[std::size_t(lower)], b = centres[std::size_t(lower + 1)];
        return {lower, (at - a) / (b - a)};
    }

    // Replaces each box by the median of the square around it, cut at the mesh's edges, so one box
    // filled by a bright source does not lift the sky there. Results go to a new vector, as later
    // boxes need their neighbours unfiltered. An even size acts as the next odd one: 4 reaches 2
    // boxes either way.
    std::vector<double> filtered(const std::vector<double> &mesh, int size) const
    {
        if (size <= 1)
            return mesh;
        std::vector<double> out(mesh.size()), near;
        const std::int64_t half = size / 2;
        for (std::int64_t r = 0; r < rows_; ++r)
            for (std::int64_t c = 0; c < columns_; ++c) {
                near.clear();
                for (std::int64_t rr = std::max<std::int64_t>(0, r - half); rr <= std::min(rows_ - 1, r + half); ++rr)
                    for (std::int64_t cc = std::max<std::int64_t>(0, c - half);
                         cc <= std::min(columns_ - 1, c + half); ++cc)
                        near.push_back(mesh[std::size_t(rr * columns_ + cc)]);
                out[std::size_t(r * columns_ + c)] = median_of(near);
            }
        return out;
    }

    std::int64_t columns_, rows_;
    int box_;
    std::vector<double> sky_, noise_;
    std::vector<double> centre_x_, centre_y_;
};

// The mesh of an image, a row of boxes at a time on each thread.
Mesh mesh_of(const File &file, std::int64_t image, const QualityOptions &options)
{
    const Header &header = file.header();
    const std::int64_t width = header.width(), height = header.height();
    Mesh mesh(width, height, options.box);
    std::atomic<std::int64_t> next{0};
    std::atomic<bool> stop{false};
    run_on_threads(std::max(options.threads, 1), stop, [&](int) {
        RowReader reader(file, image);
        std::vector<std::int32_t> band, values;
        BoxWork work;
        // Each thread draws the next row of boxes, so no two write the same mesh elements and no
        // lock is needed.
        for (std::int64_t r; !stop && (r = next++) < mesh.rows();) {
            const std::int64_t first = r * options.box, end = std::min(height, first + options.box);
            reader.read(first, end, band);
            for (std::int64_t c = 0; c < mesh.columns(); ++c) {
                const std::int64_t x0 = c * options.box, x1 = std::min(width, x0 + options.box);
                // The box is copied out of the band because box_sky sorts what it is given.
                values.clear();
                for (std::int64_t y = 0; y < end - first; ++y) {
                    const std::int32_t *row = band.data() + y * width;
                    values.insert(values.end(), row + x0, row + x1);
                }
                const auto [sky, noise] = box_sky(values, work);
                mesh.sky(c, r) = sky;
                mesh.noise(c, r) = noise;
            }
        }
    });
    // Only after the threads' work, since the filter reads the neighbouring rows of boxes.
    mesh.filter(options.filter);
    return mesh;
}

// The profile A (1 + u Q)^(-1/u) and the fit of it.
struct Profile {
    // A Moffat profile whose beta is 1/u. Written with u, the Gaussian exp(-Q) is the ordinary end
    // point u = 0 instead of an infinite beta, so a fit can reach it.
    double x0, y0, amplitude, a, b, c, u;  // Q = a dx^2 + 2 b dx dy + c dy^2
};
constexpr int parameters = 7;
// Holds beta at 1.25 or more, as the fit clamps u to this.
constexpr double largest_u = 0.8;

// g(Q, u) and its derivatives by Q and by u.
inline void shape(double q, double u, double &g, double &dg_dq, double &dg_du)
{
    const double t = u * q;
    // The limit for u towards 0, where the general form would divide by it.
    if (u < 1e-9) {
        g = std::exp(-q);
        dg_dq = -g;
        dg_du = g * q * q / 2;
        return;
    }
    // For u = 0.5 and q = 2, t is 1, g is 2^-2 = 0.25 and its derivative by q is -0.125. log1p
    // keeps the digits that 1 + t would lose for a small t.
    const double l = std::log1p(t);
    g = std::exp(-l / u);
    dg_dq = -g / (1 + t);
    // (log(1 + t) - t / (1 + t)) / u^2, which loses its digits for a small t.
    if (t < 1e-3)
        dg_du = g * q * q * (0.5 - 2 * t / 3 + 0.75 * t * t);
    else
        dg_du = g * (l - t / (1 + t)) / (u * u);
}

// Three parallel vectors: a pixel's place in the image, and its value above the sky.
struct Stamp {
    std::vector<double> x, y, value;
};

double squared_residuals(const Profile &p, const Stamp &s)
{
    double sum = 0;
    for (std::size_t i = 0; i < s.value.size(); ++i) {
        const double dx = s.x[i] - p.x0, dy = s.y[i] - p.y0;
        double g, dq, du;
        shape(p.a * dx * dx + 2 * p.b * dx * dy + p.c * dy * dy, p.u, g, dq, du);
        const double r = s.value[i] - p.amplitude * g;
        sum += r * r;
    }
    return sum;
}

// Gaussian elimination with row pivoting on a matrix whose last column is the right-hand side. It
// takes m by value because it destroys it, and returns false when a column has no pivot other than
// 0.
bool solve(std::array<std::array<double, parameters + 1>, parameters> m, std::array<double, parameters> &out)
{
    for (int col = 0; col < parameters; ++col) {
        int pivot = col;
        for (int r = col + 1; r < parameters; ++r)
            if (std::fabs(m[std::size_t(r)][std::size_t(col)]) > std::fabs(m[std::size_t(pivot)][std::size_t(col)]))
                pivot = r;
        if (m[std::size_t(pivot)][std::size_t(col)] == 0)
            return false;
        std::swap(m[std::size_t(pivot)], m[std::size_t(col)]);
        for (int r = col + 1; r < parameters; ++r) {
            const double f = m[std::size_t(r)][std::size_t(col)] / m[std::size_t(col)][std::size_t(col)];
            for (int k = col; k <= parameters; ++k)
                m[std::size_t(r)][std::size_t(k)] -= f * m[std::size_t(col)][std::size_t(k)];
        }
    }
    // Back substitution from the last row up: out[k] for k > r must be known before row r can be
    // solved.
    for (int r = parameters - 1; r >= 0; --r) {
        double v = m[std::size_t(r)][parameters];
        for (int k = r + 1; k < parameters; ++k)
            v -= m[std::size_t(r)][std::size_t(k)] * out[std::size_t(k)];
        out[std::size_t(r)] = v / m[std::size_t(r)][std::size_t(r)];
    }
    return true;
}

// The conditions on a, b and c make Q grow in every direction from the centre, so the half maximum
// is an ellipse; shape_of takes square roots that need this. A NaN in the amplitude or in a, b, c
// fails its comparison too.
bool sound(const Profile &p)
{
    return p.amplitude > 0 && p.a > 0 && p.c > 0 && p.a * p.c - p.b * p.b > 0 && std::isfinite(p.x0)
        && std::isfinite(p.y0);
}

// Levenberg-Marquardt from p; false when it finds no sound profile.
bool fit(Profile &p, const Stamp &s)
{
    // p changes only when a trial's residuals are no larger, so at any exit it holds the best
    // profile so far. A large lambda means short, cautious steps, a small one nearly Gauss-Newton
    // steps.
    double chi2 = squared_residuals(p, s), lambda = 1e-3;
    for (int iteration = 0; iteration < 100; ++iteration) {
        std::array<std::array<double, parameters + 1>, parameters> normal{};
        for (std::size_t i = 0; i < s.value.size(); ++i) {
            const double dx = s.x[i] - p.x0, dy = s.y[i] - p.y0;
            double g, dq, du;
            shape(p.a * dx * dx + 2 * p.b * dx * dy + p.c * dy * dy, p.u, g, dq, du);
            const double ad = p.amplitude * dq;
            // Derivatives of the model in the order of Profile's members, which the step below
            // uses too. Moving x0 by a little changes Q by -2 (a dx + b dy) times that; b counts
            // twice because Q holds 2 b dx dy.
            const std::array<double, parameters> j = {
                -2 * ad * (p.a * dx + p.b * dy), -2 * ad * (p.b * dx + p.c * dy), g, ad * dx * dx,
                2 * ad * dx * dy, ad * dy * dy, p.amplitude * du};
            const double r = s.value[i] - p.amplitude * g;
            for (std::size_t k = 0; k < parameters; ++k) {
                for (std::size_t l = 0; l <= k; ++l)
                    normal[k][l] += j[k] * j[l];
                normal[k][parameters] += j[k] * r;
            }
        }
        for (std::size_t k = 0; k < parameters; ++k)
            for (std::size_t l = k + 1; l < parameters; ++l)
                normal[k][l] = normal[l][k];
        // The normal equations stay as they are while steps are refused; only the damping grows,
        // so a retry costs one solve and one pass over the stamp.
        for (;;) {
            auto damped = normal;
            // Damping in proportion to the diagonal suits parameters of very different scale, such
            // as amplitude and u. The floor gives a parameter without effect on the residuals a
            // diagonal other than 0.
            for (std::size_t k = 0; k < parameters; ++k)
                damped[k][k] += lambda * std::max(normal[k][k], 1e-12);
            std::array<double, parameters> step{};
            if (!solve(damped, step))
                return false;
            Profile t = {p.x0 + step[0], p.y0 + step[1], p.amplitude + step[2], p.a + step[3],
                         p.b + step[4],  p.c + step[5],  std::clamp(p.u + step[6], 0.0, largest_u)};
            // An unsound trial counts as infinitely bad, so it is refused like any step that
            // worsens the fit.
            const double tried = sound(t) ? squared_residuals(t, s) : std::numeric_limits<double>::infinity();
            if (tried <= chi2) {
                // Settled when the gain is at most a billionth of the residuals, judged against
                // the old chi2 and so before it is replaced.
                const bool settled = chi2 - tried <= 1e-9 * chi2;
                p = t;
                chi2 = tried;
                lambda = std::max(lambda / 10, 1e-9);
                if (settled)
                    return true;
                break;
            }
            lambda *= 10;
            // Steps are by now tiny and still no better, so p is taken as the minimum if it is
            // sound.
            if (lambda > 1e8)
                return sound(p);
        }
    }
    return sound(p);
}

// What a fit says of the profile's half maximum.
struct Shape {
    double fwhm, ellipticity, theta, minor;
};
Shape shape_of(const Profile &p)
{
    // The Q at which the profile falls to half: (1 + uQ)^(-1/u) = 1/2 gives Q = (2^u - 1) / u, for
    // example 0.83 at u = 0.5, and log 2 = 0.69 in the limit u = 0.
    const double half_q = p.u < 1e-9 ? std::log(2.0) : std::expm1(p.u * std::log(2.0)) / p.u;
    // The eigenvalues of the matrix a, b, b, c are mean plus and minus spread. Q rises fastest
    // along the higher one, which makes that the short axis.
    const double mean = (p.a + p.c) / 2, spread = std::hypot((p.a - p.c) / 2, p.b);
    const double high = mean + spread, low = mean - spread;  // the minor axis, then the major
    const double minor = 2 * std::sqrt(half_q / high), major = 2 * std::sqrt(half_q / low);
    // The major axis is the eigenvector of the lower eigenvalue.
    const double theta = 0.5 * std::atan2(-2 * p.b, p.c - p.a) * 180 / M_PI;
    // For a = 0.5, b = 0, c = 0.125 and u = 0 the axes are 2.35 and 4.71 pixels, so the width is
    // their geometric mean 3.33, the ellipticity 0.5, and the major axis lies along y.
    return {std::sqrt(major * minor), 1 - minor / major, theta, minor};
}

// A band of rows and the sources whose peak lies in its core.
class Band {
public:
    // Keeps references to the mesh and the options, which must outlive it. Its buffers are reused
    // from band to band, so each thread has its own.
    Band(const File &file, std::int64_t image, const Mesh &mesh, const QualityOptions &options, double saturation)
        : reader_(file, image), mesh_(mesh), options_(options), saturation_(saturation),
          width_(file.header().width()), height_(file.header().height())
    {
    }

    void sources(std::int64_t core_first, std::int64_t core_end, std::vector<Source> &out)
    {
        // A core of rows 256 to 511 is read as 224 to 543. Sources that peak in the margin are
        // found as well, but source_of leaves them to the band whose core holds the peak.
        first_ = std::max<std::int64_t>(0, core_first - margin_rows);
        end_ = std::min(height_, core_end + margin_rows);
        reader_.read(first_, end_, pixels_);
        label_.assign(pixels_.size(), 0);
        sky_.resize(pixels_.size());
        // Above the threshold: -1, until a source takes the pixel.
        if (columns_.empty()) {
            // Filled once: the columns' places depend on the width and the mesh alone, which are
            // the same for all bands.
            for (std::int64_t x = 0; x < width_; ++x) {
                const Mesh::Place px = mesh_.along_x(double(x));
                columns_.push_back(
                    {std::size_t(px.box), std::size_t(std::min(px.box + 1, mesh_.columns() - 1)), px.weight});
            }
        }
        for (std::int64_t y = first_; y < end_; ++y) {
            mesh_.along_row(mesh_.along_y(double(y)), row_sky_, row_noise_);
            const std::size_t row = std::size_t((y - first_) * width_);
            for (std::int64_t x = 0; x < width_; ++x) {
                const Column &c = columns_[std::size_t(x)];
                const double sky = row_sky_[c.low] * (1 - c.weight) + row_sky_[c.high] * c.weight;
                const double noise = row_noise_[c.low] * (1 - c.weight) + row_noise_[c.high] * c.weight;
                sky_[row + std::size_t(x)] = float(sky);
                if (double(pixels_[row + std::size_t(x)]) - sky > options_.threshold * noise)
                    label_[row + std::size_t(x)] = -1;
            }
        }
        // In label_, 0 is sky, -1 a pixel above the threshold not yet taken, and a positive number
        // a source. Groups under min_pixels keep their label, so their pixels stay out of other
        // sources' stamps.
        std::int32_t next_label = 1;
        for (std::int64_t y = first_; y < end_; ++y)
            for (std::int64_t x = 0; x < width_; ++x) {
                const std::size_t i = std::size_t((y - first_) * width_ + x);
                if (label_[i] != -1)
                    continue;
                take(i, next_label++);
                if (std::int64_t(members_.size()) < options_.min_pixels)
                    continue;
                std::optional<Source> s = source_of(next_label - 1, core_first, core_end);
                if (s)
                    out.push_back(*s);
            }
    }

private:
    // The source at pixel i: its pixels, labelled.
    void take(std::size_t i, std::int32_t label)
    {
        members_.clear();
        members_.push_back(i);
        label_[i] = label;
        // members_ is both the result and the queue: neighbours join at its end while k walks it.
        // It goes by index because push_back may move the storage. Labelling a pixel as it is
        // added keeps it from being added twice; diagonal neighbours count as touching.
        for (std::size_t k = 0; k < members_.size(); ++k) {
            const std::int64_t y = std::int64_t(members_[k]) / width_, x = std::int64_t(members_[k]) % width_;
            for (std::int64_t yy = std::max<std::int64_t>(0, y - 1); yy <= std::min(end_ - first_ - 1, y + 1); ++yy)
                for (std::int64_t xx = std::max<std::int64_t>(0, x - 1); xx <= std::min(width_ - 1, x + 1); ++xx) {
                    const std::size_t j = std::size_t(yy * width_ + xx);
                    if (label_[j] == -1) {
                        label_[j] = label;
                        members_.push_back(j);
                    }
                }
        }
    }

    double above_sky(std::size_t i) const { return double(pixels_[i]) - double(sky_[i]); }

    std::optional<Source> source_of(std::int32_t label, std::int64_t core_first, std::int64_t core_end)
    {
        std::size_t peak = members_.front();
        double flux = 0, sx = 0, sy = 0, sw = 0, sxx = 0, sxy = 0, syy = 0;
        bool saturated = false, cut = false;
        for (const std::size_t i : members_) {
            const double v = above_sky(i);
            if (v > above_sky(peak))
                peak = i;
            flux += v;
            saturated = saturated || double(pixels_[i]) >= saturation_;
            const std::int64_t row = std::int64_t(i) / width_ + first_;
            // Touching the first or last row read counts as cut only where the image goes on
            // beyond it; there part of the source may be unread.
            cut = cut || (row == first_ && first_ > 0) || (row == end_ - 1 && end_ < height_);
            const double x = double(std::int64_t(i) % width_), y = double(row);
            sx += v * x;
            sy += v * y;
            sw += v;
            sxx += v * x * x;
            sxy += v * x * y;
            syy += v * y * y;
        }
        const std::int64_t peak_x = std::int64_t(peak) % width_, peak_y = std::int64_t(peak) / width_ + first_;
        // The cores divide the image's rows between them, so a peak's row belongs to one core, and
        // this check keeps the margins' overlap from listing it twice.
        if (peak_y < core_first || peak_y >= core_end)
            return std::nullopt;
        Source s;
        s.x = sx / sw;
        s.y = sy / sw;
        s.flux = flux;
        s.peak = above_sky(peak);
        s.pixels = std::int64_t(members_.size());
        s.sky = double(sky_[peak]);
        // These stay NaN for a source returned without a good fit; its x and y are then the
        // flux-weighted centre from the sums above.
        s.fwhm = s.ellipticity = s.theta = s.beta = nan;
        if (saturated) {
            s.kind = SourceKind::saturated;
            return s;
        }
        if (cut) {
            s.kind = SourceKind::extended;
            return s;
        }
        // The second moments of the pixels above the threshold give the fit's start.
        double cxx = sxx / sw - s.x * s.x + 1.0 / 12, cyy = syy / sw - s.y * s.y + 1.0 / 12;
        double cxy = sxy / sw - s.x * s.y;
        // Written as a negation so that NaN moments take the round start too.
        if (!(cxx > 0 && cyy > 0 && cxx * cyy - cxy * cxy > 0))
            cxx = cyy = 1, cxy = 0;
        const double det = cxx * cyy - cxy * cxy;
        // Half the inverse of the covariance, as in a Gaussian's exponent. With cxx = cyy = 4 and
        // cxy = 0, det is 16, a and c are 0.125 and the starting width is 2.3548 * 2 = 4.71
        // pixels, 2.3548 being a Gaussian's full width at half maximum for a sigma of 1.
        Profile p = {s.x, s.y, s.peak, cyy / det / 2, -cxy / det / 2, cxx / det / 2, 0.2};
        double width = 2.3548 * std::sqrt(std::sqrt(det));
        bool fitted = false;
        // Pixels above the threshold can understate the width, so a fit that finds much more is
        // repeated on a larger stamp. From width 4 the half side is 9; a found width of 8 is not
        // under 1.5 * 4 + 1 = 7, so the second pass uses a half side of 17.
        for (int pass = 0; pass < 2; ++pass) {
            const int half = std::clamp(int(std::ceil(2 * width)) + 1, 3, widest_half_side);
            if (peak_x - half < 0 || peak_x + half >= width_ || peak_y - half < 0 || peak_y + half >= height_) {
                s.kind = SourceKind::edge;
                return s;
            }
            stamp(label, peak_x, peak_y, half);
            fitted = fit(p, stamp_);
            if (!fitted)
                break;
            const double found = shape_of(p).fwhm;
            if (!(found < 1.5 * width + 1))
                width = std::min(found, double(widest_half_side));
            else
                break;
        }
        const Shape shape = fitted ? shape_of(p) : Shape{nan, nan, nan, nan};
        // A centre 2 pixels or more from the peak along either axis means that the fit settled on
        // something else.
        const bool inside = std::fabs(p.x0 - double(peak_x)) < 2 && std::fabs(p.y0 - double(peak_y)) < 2;
        if (!fitted || !inside || !std::isfinite(shape.fwhm) || shape.fwhm > 2 * widest_half_side) {
            s.kind = SourceKind::unfit;
            return s;
        }
        s.x = p.x0;
        s.y = p.y0;
        s.fwhm = shape.fwhm;
        s.ellipticity = shape.ellipticity;
        s.theta = shape.theta;
        // u = 0 is the Gaussian, whose beta is infinite.
        s.beta = p.u > 0 ? 1 / p.u : std::numeric_limits<double>::infinity();
        s.kind = shape.minor < options_.sharpest ? SourceKind::sharp : SourceKind::star;
        return s;
    }

    // The pixels of the square around the peak but those of other sources.
    void stamp(std::int32_t label, std::int64_t px, std::int64_t py, int half)
    {
        stamp_.x.clear();
        stamp_.y.clear();
        stamp_.value.clear();
        for (std::int64_t y = py - half; y <= py + half; ++y)
            for (std::int64_t x = px - half; x <= px + half; ++x) {
                const std::size_t i = std::size_t((y - first_) * width_ + x);
                // Unclaimed pixels (-1) are left out along with labelled ones, as sources further
                // on in the scan have no label yet. Sky pixels (0) stay: they carry the profile's
                // wings.
                if (label_[i] != 0 && label_[i] != label)
                    continue;
                stamp_.x.push_back(double(x));
                stamp_.y.push_back(double(y));
                stamp_.value.push_back(above_sky(i));
            }
    }

    RowReader reader_;
    const Mesh &mesh_;
    const QualityOptions &options_;
    double saturation_;
    std::int64_t width_, height_, first_ = 0, end_ = 0;
    std::vector<std::int32_t> pixels_, label_;
    std::vector<float> sky_;
    std::vector<std::size_t> members_;
    Stamp stamp_;
    // Where each column falls between the mesh's centres, and a row's mesh.
    struct Column {
        std::size_t low, high;
        double weight;
    };
    std::vector<Column> columns_;
    std::vector<double> row_sky_, row_noise_;
};

double largest_value(const Header &header)
{
    switch (header.pixel_bits()) {
    case 8: return 255;
    case 16: return 65535;
    default: return double(std::numeric_limits<std::int32_t>::max());
    }
}

void check_options(const File &file, const QualityOptions &options)
{
    const auto refuse = [&](const std::string &why) { throw Error(file.path(), 0, why, 0, "bad-quality-option"); };
    if (options.box < 1)
        refuse("the mesh's box must be 1 pixel or more");
    if (options.filter < 1)
        refuse("the mesh's filter must be 1 box or more");
    // The negated comparison refuses NaN as well; infinity needs its own test.
    if (!(options.threshold > 0) || !std::isfinite(options.threshold))
        refuse("the threshold must be a positive number of the sky's noise");
    if (options.min_pixels < 1)
        refuse("a source needs 1 pixel or more");
}

} // namespace

const char *source_kind_name(SourceKind kind)
{
    switch (kind) {
    case SourceKind::star: return "star";
    case SourceKind::saturated: return "saturated";
    case SourceKind::edge: return "edge";
    case SourceKind::extended: return "extended";
    case SourceKind::unfit: return "unfit";
    case SourceKind::sharp: return "sharp";
    }
    return "unfit";
}

FrameSources frame_sources(const File &file, std::int64_t image, const QualityOptions &options)
{
    check_options(file, options);
    const Header &header = file.header();
    // The read of the first row says why an image cannot be read.
    if (header.width() <= 0 || header.height() <= 0 || image < 1 || image > header.images()) {
        std::vector<std::int32_t> none;
        RowReader(file, image).read(0, 1, none);
        throw Error(file.path(), 0, "holds no pixels", 0, "no-pixels");
    }
    const Mesh mesh = mesh_of(file, image, options);
    // The caller's level comes first, then the header's, then the largest value of the pixel type,
    // such as 65535 for 16 bits.
    const double saturation = options.saturation ? *options.saturation
                                                 : saturation_level(header).value_or(largest_value(header));
    FrameSources result;
    std::mutex mutex;
    std::atomic<std::int64_t> next{0};
    std::atomic<bool> stop{false};
    run_on_threads(std::max(options.threads, 1), stop, [&](int) {
        Band band(file, image, mesh, options, saturation);
        std::vector<Source> found;
        // Each draw takes the next 256 rows as a core; the last one is cut at the image's height.
        for (std::int64_t first; !stop && (first = next.fetch_add(band_rows)) < header.height();)
            band.sources(first, std::min<std::int64_t>(first + band_rows, header.height()), found);
        // Taken once for each thread, after its last band, so threads do not wait on each other
        // while they measure.
        std::lock_guard<std::mutex> lock(mutex);
        result.sources.insert(result.sources.end(), found.begin(), found.end());
    });
    // Threads append in the order they finish, which varies from run to run; sorting by y, then x,
    // takes that out of the result.
    std::sort(result.sources.begin(), result.sources.end(), [](const Source &a, const Source &b) {
        return std::make_pair(a.y, a.x) < std::make_pair(b.y, b.x);
    });
    Quality &q = result.quality;
    std::vector<double> widths, shapes;
    // Only stars count towards the width and the ellipticity; the other kinds count in q.sources
    // alone.
    for (const Source &s : result.sources)
        if (s.kind == SourceKind::star) {
            widths.push_back(s.fwhm);
            shapes.push_back(s.ellipticity);
        }
    q.stars = std::int64_t(widths.size());
    q.sources = std::int64_t(result.sources.size());
    q.sky = mesh.sky_median();
    q.sky_noise = mesh.noise_median();
    // Without a star no median is taken, and the width and ellipticity stay unset. With one, a
    // width of 3 pixels at a scale of 0.5 gives 1.5 arcseconds; a scale of 0 or less is passed
    // over.
    if (!widths.empty()) {
        q.fwhm = median_of(widths);
        q.ellipticity = median_of(shapes);
        const std::optional<KeywordValue> scale = keyword_value(header, "PIXSCALE");
        if (scale && scale->number > 0)
            q.fwhm_arcsec = *q.fwhm * scale->number;
    }
    return result;
}

// Does the whole work of frame_sources and drops the list, so a caller that needs both should ask
// for the sources once.
Quality frame_quality(const File &file, std::int64_t image, const QualityOptions &options)
{
    return frame_sources(file, image, options).quality;
}

} // namespace pxf
