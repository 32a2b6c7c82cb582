// The quality of a frame: its sky and the noise of it, the sources above
// that sky, and of the stars among them the seeing (FWHM) and the shape
// (ellipticity).  Installed, this header is <pxf/quality.h>, in libpxf;
// `pxf info --quality`, the table's keys fwhm ... sky_noise and Python's
// File.sources() and File.quality() take their values from here.
//
//     #include <pxf/quality.h>
//
//     pxf::File file = pxf::File::open("i01f0005.pxf");
//     pxf::Quality q = pxf::frame_quality(file, 1);
//     std::cout << q.stars << " stars, sky " << q.sky << " +- " << q.sky_noise << '\n';
//     if (q.fwhm)
//         std::cout << "FWHM " << *q.fwhm << " pixels\n";
//
// The rules, each once here (pxf(1), FRAME QUALITY, says them for users):
// - The sky: a mesh of boxes of QualityOptions::box pixels (the last box of
//   a row or column takes what is left).  In each box the pixels are
//   clipped at 3 standard deviations around their median, round after
//   round until a round keeps them all (at most 10, astropy's sigma_clip
//   with photutils' Background2D's rounds), and the box's sky is the mode
//   estimate 2.5 x median - 1.5 x mean of those kept, or their median where
//   |mean - median| > 0.3 x their standard deviation (a crowded box, as
//   SExtractor, sep and photutils' SExtractorBackground judge it); its
//   noise their standard deviation.  Both meshes are median filtered over
//   filter x filter boxes and read between the boxes' centres bilinearly
//   (beyond the outer centres the nearest two go on as a line).  The
//   frame's sky and sky noise are the medians of the filtered meshes.
// - A source: 8-connected pixels above sky + threshold x noise, at least
//   min_pixels of them; no deblending.
// - Its flux is the sum of its pixels less the sky; its peak the highest
//   of them less the sky; x and y its centre (0 at the first pixel's
//   centre, as numpy and sep count): the fit's centre for a star, else
//   the centroid of its pixels weighted by their value above the sky.
// - The fit: an elliptical Moffat profile A (1 + u Q)^(-1/u), Q a positive
//   quadratic form of the offset from the centre, u = 1/beta in 0 ... 0.8,
//   whose limit u = 0 is the Gaussian A exp(-Q); least squares
//   (Levenberg-Marquardt) over the pixels of a square of half side about
//   twice the FWHM around the peak (at most 24), pixels of other sources
//   left out.  A Moffat with beta free fits Gaussian and Moffat stars
//   alike, so that its FWHM is the profile's own half maximum: second
//   moments and a Gaussian fit both misjudge a Moffat's core by its wings.
//   FWHM is that of the circle of the same area as the half-maximum
//   ellipse, sqrt(major x minor); the ellipticity 1 - minor / major; theta
//   the major axis's angle from the x axis towards y, in degrees.
// - A star is a source whose pixels are all below the saturation level
//   (the header's SATURATE, else the pixel type's largest value), whose
//   square lies within the image, whose fit converges, and whose minor
//   axis's FWHM is at least QualityOptions::sharpest pixels: a hot pixel
//   or a cosmic ray is sharper than the optics draw a star.
// - The frame's FWHM and ellipticity are the medians over its stars (of an
//   even count the mean of the two middle ones); none without stars.
//
// Memory: the image is read in bands of rows (256 and 32 above and below),
// twice (the mesh, then the sources), each thread a band of pixels and of
// labels and the sources' pixels; the meshes and the sources' list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <pxf/file.h>

namespace pxf {

struct QualityOptions {
    double threshold = 5.0;  // in the sky's noise
    int min_pixels = 3;      // connected pixels a source needs
    int box = 64;            // the mesh's box, in pixels
    int filter = 3;          // the median filter of the mesh, in boxes
    double sharpest = 1.2;   // the narrowest minor axis's FWHM of a star, in pixels
    std::optional<double> saturation;  // by default the header's SATURATE, else the type's largest
    int threads = 1;
};

// What a source is: a star, or why not.
enum class SourceKind {
    star,
    saturated,  // a pixel at or above the saturation level
    edge,       // its square reaches past the image
    extended,   // reaches more than 32 rows past its peak's band: no star
    unfit,      // the fit did not converge, or its profile is no star's
    sharp,      // sharper than `sharpest`: a cosmic ray or a hot pixel
};
const char *source_kind_name(SourceKind kind);  // "star", "saturated", ...

struct Source {
    double x = 0, y = 0;
    double flux = 0, peak = 0;
    std::int64_t pixels = 0;
    double sky = 0;  // at the peak
    // Of the fit, for a star and for a sharp source; NaN otherwise.
    double fwhm, ellipticity, theta, beta;  // beta: inf for a Gaussian
    SourceKind kind = SourceKind::unfit;
};

struct Quality {
    std::optional<double> fwhm;         // pixels
    std::optional<double> fwhm_arcsec;  // where the header gives PIXSCALE
    std::optional<double> ellipticity;
    std::int64_t stars = 0;
    std::int64_t sources = 0;
    double sky = 0, sky_noise = 0;
};

struct FrameSources {
    std::vector<Source> sources;  // by y, then x
    Quality quality;
};

// The sources and the quality of image 1, 2, ... of file; throw Error as
// the reads of the image do, and for options out of their range (a box or
// filter below 1, a threshold that is not positive).
FrameSources frame_sources(const File &file, std::int64_t image, const QualityOptions &options = {});
Quality frame_quality(const File &file, std::int64_t image, const QualityOptions &options = {});

} // namespace pxf
