// The library's table of standard FITS keywords: names as cameras write
// them, the values the lines write, the user's map and cards, and the FITS
// cards built from them.
#include <pxf/file.h>
#include <pxf/fits_cards.h>
#include <pxf/keywords.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pxf_fixture.h"

namespace {

// A header line of the given kind named so, as the table looks at it.
pxf::HeaderLine named(const std::string &name, pxf::ValueKind kind = pxf::ValueKind::real)
{
    pxf::HeaderLine line;
    line.number = 9;
    line.name = name;
    line.kind = kind;
    return line;
}

TEST(Keywords, NamesAsCamerasWriteThem)
{
    const std::pair<const char *, const char *> cases[] = {
        // The bundled sample's names.
        {"instrument", "INSTRUME"}, {"observer", "OBSERVER"}, {"binning x", "XBINNING"},
        {"binning y", "YBINNING"}, {"exposure time (s)", "EXPTIME"}, {"detector temperature (C)", "CCD-TEMP"},
        {"focal length (mm)", "FOCALLEN"}, {"aperture (mm)", "APTDIA"}, {"pixel pitch x (um)", "XPIXSZ"},
        {"pixel pitch y (um)", "YPIXSZ"}, {"gain (e/ADU)", "GAIN"}, {"read noise (e)", "RDNOISE"},
        {"dark current (e/s)", "DARKCUR"}, {"saturation (ADU)", "SATURATE"}, {"plate scale (arcsec/px)", "PIXSCALE"},
        {"airmass", "AIRMASS"}, {"filter", "FILTER"}, {"right ascension (deg)", "RA"}, {"declination (deg)", "DEC"},
        {"position angle (deg)", "POSANGLE"}, {"date", "DATE-OBS"}, {"julian date", "JD"},
        {"ambient temperature (C)", "AMBTEMP"}, {"site", "OBSERVAT"}, {"longitude (deg)", "SITELONG"},
        {"latitude (deg)", "SITELAT"}, {"altitude (m)", "SITEELEV"},
        // The fixtures' names.
        {"exposure", "EXPTIME"}, {"temperature", "CCD-TEMP"}, {"bin x", "XBINNING"}, {"bin y", "YBINNING"},
        // Case, units in parentheses or brackets, the usual spellings.
        {"EXPTIME", "EXPTIME"}, {"Exposure Time [s]", "EXPTIME"}, {"exp_time (sec)", "EXPTIME"},
        {"  Exposure   time  ", "EXPTIME"}, {"JD", "JD"}, {"CCD-TEMP", "CCD-TEMP"}, {"ccd temp (°C)", "CCD-TEMP"},
        {"DATE-OBS", "DATE-OBS"}, {"RA", "RA"}, {"Dec (degrees)", "DEC"}, {"MJD", "MJD-OBS"},
        // A unit that the keyword is not measured in, and names of no keyword.
        {"exposure time (ms)", ""}, {"right ascension (h)", ""}, {"temperature (K)", ""}, {"r14", ""},
        {"sequence id", ""}, {"image width", ""}, {"", ""},
    };
    for (const auto &[name, keyword] : cases)
        EXPECT_EQ(pxf::standard_keyword(named(name)), keyword) << name;
    EXPECT_EQ(pxf::standard_keyword(named("exposure", pxf::ValueKind::ignored)), "");
}

// Names in the forms of the programs that write cameras' headers, each
// with the keyword it must give, or none.
TEST(Keywords, NamesOfCameraSoftware)
{
    struct Case {
        const char *name;
        const char *keyword;
        pxf::ValueKind kind = pxf::ValueKind::real;
    };
    const pxf::ValueKind text = pxf::ValueKind::text;
    const Case cases[] = {
        // A newcomer's camera.
        {"Exp. time [s]", "EXPTIME"}, {"CCD temperature", "CCD-TEMP"}, {"Filter name", "FILTER", text},
        {"Object", "OBJECT", text}, {"Date-obs UT", "DATE-OBS", text}, {"JD (UTC)", "JD"},
        {"Full well [ADU]", "SATURATE"},
        // MaxIm DL and SBIG: the FITS keywords themselves, as names.
        {"EXPTIME", "EXPTIME"}, {"EXPOSURE", "EXPTIME"}, {"CCD-TEMP", "CCD-TEMP"}, {"XBINNING", "XBINNING"},
        {"YBINNING", "YBINNING"}, {"XPIXSZ", "XPIXSZ"}, {"FOCALLEN", "FOCALLEN"}, {"APTDIA", "APTDIA"},
        {"EGAIN", "GAIN"}, {"IMAGETYP", "IMAGETYP", text}, {"FOCUSPOS", "FOCUSPOS"}, {"SITELAT", "SITELAT"},
        {"SET-TEMP", ""},         // the cooler's set point, not the sensor's temperature
        {"OBJCTRA", "", text},    // "05 35 17.3": hours, minutes, seconds
        {"JD-HELIO", ""},         // heliocentric: not the JD of DATE-OBS
        {"SWCREATE", "", text}, {"FOCUSTEM", ""}, {"PEDESTAL", ""},
        // ASCOM's properties, words run together.
        {"CCDTemperature", "CCD-TEMP"}, {"SetCCDTemperature", ""}, {"BinX", "XBINNING"}, {"BinY", "YBINNING"},
        {"PixelSizeX", "XPIXSZ"}, {"PixelSizeY", "YPIXSZ"}, {"ElectronsPerADU", "GAIN"},
        {"LastExposureDuration", "EXPTIME"}, {"SiteLatitude", "SITELAT"}, {"SiteLongitude", "SITELONG"},
        {"SiteElevation", "SITEELEV"}, {"FullWellCapacity", ""},  // in electrons, not ADU
        {"CoolerPower", ""}, {"SensorName", "", text}, {"Focal length (m)", ""},  // ASCOM's is in metres
        // INDI's elements.
        {"CCD_TEMPERATURE_VALUE", "CCD-TEMP"}, {"CCD_EXPOSURE_VALUE", "EXPTIME"}, {"HOR_BIN", "XBINNING"},
        {"VER_BIN", "YBINNING"}, {"CCD_PIXEL_SIZE_X", "XPIXSZ"}, {"FILTER_NAME", "FILTER", text},
        {"FILTER_SLOT_VALUE", ""},  // a wheel's slot, not the filter's name
        {"ABS_FOCUS_POSITION", "FOCUSPOS"}, {"FOCUS_TEMPERATURE", ""}, {"LAT", "SITELAT"}, {"LONG", "SITELONG"},
        {"ELEV", "SITEELEV"},
        // Capture programs' own names: punctuation, abbreviations, units.
        {"Exp time/s", "EXPTIME"}, {"Exposure /s", "EXPTIME"}, {"Exposure time in seconds", "EXPTIME"},
        {"Integration time (sec)", "EXPTIME"}, {"Exposure (ms)", ""}, {"Shutter (ms)", ""},
        {"Sensor temp.", "CCD-TEMP"}, {"Temp. [°C]", "CCD-TEMP"}, {"Temperature (deg C)", "CCD-TEMP"},
        {"Temperature (K)", ""}, {"Cooler setpoint (C)", ""}, {"CCD temp. set point", ""},
        {"Temperature set point", ""}, {"Obj.", "OBJECT", text}, {"Object no.", ""}, {"Frame no.", ""},
        {"Image #", ""}, {"Target:", "OBJECT", text}, {"Filt.", "FILTER", text}, {"Filter wheel position", ""},
        {"Filter slot", ""}, {"Img. type", "IMAGETYP", text}, {"Frame type:", "IMAGETYP", text},
        {"Bin. X", "XBINNING"}, {"Gain [e-/ADU]", "GAIN"}, {"Gain in e-/ADU", "GAIN"}, {"Gain (dB)", ""},
        {"Gain [ADU/e-]", ""},  // the inverse of a gain
        {"Read noise [e-]", "RDNOISE"}, {"Rd. noise (electrons)", "RDNOISE"}, {"Full well [e-]", ""},
        {"Dark current [e-/px/s]", "DARKCUR"}, {"Dark current [e-/s/px]", "DARKCUR"},
        {"Dark current (e/pixel/sec)", "DARKCUR"}, {"Dark current e-/s", "DARKCUR"}, {"Dark current [ADU/s]", ""},
        {"Plate scale [\"/px]", "PIXSCALE"}, {"Pixel scale (arcsec/pixel)", "PIXSCALE"},
        {"Image scale [as/px]", "PIXSCALE"}, {"Pix. size X [µm]", "XPIXSZ"}, {"Pixel size (um)", ""},
        {"Sat. level (counts)", "SATURATE"},
        // Dates and times: the scale where the unit goes.
        {"UT date", "DATE-OBS", text}, {"Date/time (UTC)", "DATE-OBS", text}, {"DATE-OBS", "DATE-OBS", text},
        {"Date (YYYY-MM-DD)", "DATE-OBS", text}, {"Date [ISO 8601]", "DATE-OBS", text},
        {"Date (local)", "", text}, {"Date LT", "", text}, {"JD_UTC", "JD"}, {"JD UTC (d)", "JD"},
        {"JD (TT)", ""}, {"JD TT (d)", ""}, {"HJD", ""}, {"BJD_TDB", ""}, {"Heliocentric julian date", ""},
        {"MJD-OBS", "MJD-OBS"}, {"MJD (UTC)", "MJD-OBS"}, {"Exposure (UT)", ""},
        {"Time (UT)", "TIME-OBS", text}, {"TIME-OBS", "TIME-OBS", text}, {"UT", "TIME-OBS", text},
        {"UTC time", "TIME-OBS", text}, {"Local time", "", text}, {"GPS time", "", text}, {"Time (s)", ""},
        // The pointing and the site.
        {"RA (deg)", "RA"}, {"RA_DEG", "RA"}, {"RA [h]", ""}, {"Right ascension (hours)", ""},
        {"Dec. (deg)", "DEC"}, {"DEC_DEG", "DEC"}, {"Pos. angle (°)", "POSANGLE"}, {"Site lat.", "SITELAT"},
        {"Site long.", "SITELONG"}, {"Elev. (m)", "SITEELEV"}, {"Altitude (deg)", ""},  // the pointing's
        {"Amb. temp. (°C)", "AMBTEMP"}, {"Dew point (C)", ""}, {"Humidity (%)", ""}, {"Foc. pos.", "FOCUSPOS"},
        {"Focuser temperature", ""}, {"Airmass:", "AIRMASS"}, {"Air mass", "AIRMASS"},
        // Observatories' dictionaries (NOAO, ESO's hierarchy).
        {"CCDTEMP", "CCD-TEMP"}, {"OBSTYPE", "IMAGETYP", text}, {"RDNOISE", "RDNOISE"}, {"RADECSYS", "RADESYS", text},
        {"DARKTIME", ""}, {"DET.DIT", ""}, {"TEL.AIRM.START", ""}, {"INS.FILT1.NAME", "", text},
    };
    static_assert(sizeof cases / sizeof cases[0] >= 60, "a table of at least 60 names");
    for (const Case &c : cases)
        EXPECT_EQ(pxf::standard_keyword(named(c.name, c.kind)), c.keyword) << c.name;
}

// A unit's parts in any order after the first, and in the spellings
// cameras write, are one unit; the table's units are in that form.
TEST(Keywords, AUnitIsComparedInOneForm)
{
    const std::pair<const char *, const char *> cases[] = {
        {"x [e-/px/s]", "e/px/s"}, {"x [e-/s/px]", "e/px/s"}, {"x (e / pixel / sec)", "e/px/s"},
        {"x (Sec.)", "s"}, {"x in seconds", "s"}, {"x/s", "s"}, {"x (°C)", "c"}, {"x (deg C)", "c"},
        {"x (µm)", "um"}, {"x UT", "utc"}, {"UTC x", "utc"}, {"x (GMT)", "utc"}, {"x (TT)", "tt"},
        {"x", ""},
    };
    for (const auto &[name, unit] : cases) {
        EXPECT_EQ(pxf::compared_name(name).second, unit) << name;
        EXPECT_EQ(pxf::compared_name(name).first, "x") << name;
    }
    for (const pxf::StandardKeyword &entry : pxf::standard_keywords())
        for (const std::string &unit : entry.units)
            EXPECT_EQ(pxf::compared_name("x (" + unit + ")").second, unit) << entry.keyword;
    for (const auto &[short_form, word] : pxf::name_abbreviations())
        EXPECT_EQ(pxf::compared_name(short_form + ".").first, word) << short_form;
}

TEST(Keywords, EveryKeywordOfTheTableIsUsableAndNoNameHasTwo)
{
    std::set<std::string> keywords, names;
    for (const pxf::StandardKeyword &entry : pxf::standard_keywords()) {
        EXPECT_TRUE(pxf::usable_keyword(entry.keyword)) << entry.keyword;
        EXPECT_TRUE(keywords.insert(entry.keyword).second) << entry.keyword;
        for (const std::string &name : entry.names) {
            EXPECT_TRUE(names.insert(name).second) << name << " of " << entry.keyword;
            EXPECT_EQ(pxf::compared_name(name).first, name) << "a spelling is kept as names are compared";
        }
    }
}

// The header of a night frame: the fixture's lines with the sample's names.
std::vector<std::string> night_lines()
{
    std::vector<std::string> lines = fixture::default_lines();
    lines[8] = fixture::line("exposure time (s)", "300.0");
    lines[17] = fixture::line("gain (e/ADU)", "1.85");
    lines[25] = fixture::line("right ascension (deg)", "83.8221");
    lines[28] = fixture::line("date", "2026-12-01 04:06:00");
    lines[29] = fixture::line("julian date", "2461011.33750");
    return lines;
}

pxf::File open_lines(const fixture::TempDir &dir, const std::vector<std::string> &lines)
{
    const std::string path = dir.file("night.pxf");
    fixture::write_file(path, fixture::header(lines));
    return pxf::File::open(path);
}

TEST(Keywords, ValuesAreTheNumbersTheLinesWrite)
{
    fixture::TempDir dir;
    const pxf::File file = open_lines(dir, night_lines());
    std::map<std::string, pxf::KeywordValue> values;
    for (const pxf::KeywordValue &value : pxf::keyword_values(file.header()))
        EXPECT_TRUE(values.emplace(value.keyword, value).second) << value.keyword << " twice";
    EXPECT_EQ(values.at("EXPTIME").number, 300.0);
    EXPECT_EQ(values.at("EXPTIME").line, 9);
    EXPECT_EQ(values.at("GAIN").number, 1.85);
    EXPECT_EQ(values.at("RA").number, 83.8221);
    EXPECT_EQ(values.at("JD").number, 2461011.3375);
    EXPECT_EQ(values.at("MJD-OBS").number, 61010.8375);
    EXPECT_EQ(values.at("MJD-OBS").shown(), "61010.8375");
    EXPECT_EQ(values.at("DATE-OBS").text, "2026-12-01T04:06:00");
    EXPECT_EQ(values.at("TIMESYS").text, "UTC");
    EXPECT_EQ(values.at("FILTER").text, "V");
    EXPECT_EQ(values.at("XBINNING").kind, pxf::KeywordValue::Kind::integer);
    EXPECT_EQ(values.at("XBINNING").integer, 8);
    EXPECT_EQ(values.at("EXPTIME").comment, "line 9: exposure time (s)");
    ASSERT_TRUE(pxf::keyword_value(file.header(), "FILTER"));
    EXPECT_FALSE(pxf::keyword_value(file.header(), "OBJECT"));
}

TEST(Keywords, ALineWhoseValueCannotBeItsKeywordsHasNone)
{
    fixture::TempDir dir;
    std::vector<std::string> lines = fixture::default_lines();
    lines[1] = fixture::line("exposure", "long");   // a text line: no EXPTIME from it
    lines[8] = fixture::line("filter", "1.5");      // a real line: no FILTER
    lines[24] = fixture::line("date", "yesterday"); // no date
    lines[28] = fixture::line("camera", "");        // an empty text
    const pxf::File file = open_lines(dir, lines);
    for (const pxf::KeywordValue &value : pxf::keyword_values(file.header()))
        EXPECT_TRUE(value.keyword != "EXPTIME" && value.keyword != "FILTER" && value.keyword != "DATE-OBS"
                    && value.keyword != "INSTRUME" && value.keyword != "TIMESYS")
            << value.keyword << " from line " << value.line;
}

TEST(Keywords, TheFirstLineOfAKeywordHasItAndTheMapComesFirst)
{
    fixture::TempDir dir;
    std::vector<std::string> lines = fixture::default_lines();
    lines[13] = fixture::line("exptime", "2.5");  // line 14, after line 9's "exposure"
    lines[14] = fixture::line("shutter open", "7.5");
    const pxf::File file = open_lines(dir, lines);
    EXPECT_EQ(pxf::keyword_value(file.header(), "EXPTIME")->line, 9);
    const pxf::KeywordMap by_name = pxf::KeywordMap::parse("# the camera's own names\n"
                                                           "Shutter Open (s) = exptime  # line 15\n\n", "map");
    const pxf::KeywordMap by_line = pxf::KeywordMap::parse("15 = EXPTIME", "map");
    for (const pxf::KeywordMap *map : {&by_name, &by_line}) {
        const std::optional<pxf::KeywordValue> exposure = pxf::keyword_value(file.header(), "EXPTIME", map);
        ASSERT_TRUE(exposure);
        EXPECT_EQ(exposure->line, 15);
        EXPECT_EQ(exposure->number, 7.5);
    }
    // The line number comes before the name.
    const pxf::KeywordMap both = pxf::KeywordMap::parse("shutter open = CCD-TEMP\n15 = EXPTIME\n", "map");
    EXPECT_EQ(pxf::keyword_value(file.header(), "EXPTIME", &both)->line, 15);
    EXPECT_EQ(pxf::keyword_value(file.header(), "CCD-TEMP", &both)->line, 10);
}

TEST(Keywords, AMalformedMapSaysWhichLine)
{
    const std::pair<const char *, const char *> cases[] = {
        {"9 = EXPTIME\nexposure EXPTIME\n", "map:2: no \"=\""},
        {"38 = EXPTIME\n", "map:1: no header line 38"},
        {"0 = EXPTIME\n", "map:1: no header line 0"},
        {" = EXPTIME\n", "map:1: no line number or name"},
        {"9 = NAXIS1\n",
         "map:1: \"NAXIS1\" is no keyword for a line: it is one of the keywords that give a FITS file its structure"},
        {"9 = EXPOSURETIME\n", "map:1: \"EXPOSURETIME\" is no keyword for a line: a keyword has 1 to 8"},
        {"9 = EXP TIME\n", "map:1: \"EXP TIME\" is no keyword for a line: a keyword holds only"},
        {"9 =\n", "map:1: \"\" is no keyword"},
    };
    for (const auto &[text, message] : cases) {
        try {
            pxf::KeywordMap::parse(text, "map");
            ADD_FAILURE() << "no error for " << text;
        } catch (const pxf::Error &error) {
            EXPECT_EQ(std::string(error.what()).rfind(message, 0), 0u) << error.what();
        }
    }
    EXPECT_THROW(pxf::KeywordMap::read("/nonexistent/map"), pxf::Error);
}

TEST(Keywords, AUsersCardIsANumberOrAText)
{
    const pxf::FitsCard object = pxf::user_card("object=M42");
    EXPECT_EQ(object.keyword, "OBJECT");
    EXPECT_EQ(object.kind, pxf::FitsCard::Kind::text);
    EXPECT_EQ(object.text, "M42");
    EXPECT_EQ(pxf::user_card("NCOMBINE=12").kind, pxf::FitsCard::Kind::integer);
    EXPECT_EQ(pxf::user_card("NCOMBINE=12").integer, 12);
    EXPECT_EQ(pxf::user_card("EXPTIME=300.5").real, 300.5);
    EXPECT_EQ(pxf::user_card("NOTE='12'").kind, pxf::FitsCard::Kind::text);
    EXPECT_EQ(pxf::user_card("NOTE='12'").text, "12");
    for (const char *refused : {"NAXIS=3", "BITPIX=8", "SIMPLE=T", "END=1", "COMMENT=x", "HISTORY=x", "ZCMPTYPE=x",
                                "TOOLONGKEY=1", "BAD KEY=1", "OBJECT", "=M42", "CREATOR=me", "NAXIS2=1",
                                "OBJECT=tab\there"})
        EXPECT_THROW(pxf::user_card(refused), pxf::Error) << refused;
    EXPECT_THROW(pxf::user_card("OBJECT=" + std::string(69, 'x')), pxf::Error);
}

std::vector<std::string> keywords_of(const std::vector<pxf::FitsCard> &cards)
{
    std::vector<std::string> keywords;
    for (const pxf::FitsCard &card : cards)
        if (!card.keyword.empty())
            keywords.push_back(card.keyword);
    return keywords;
}

const pxf::FitsCard &card_of(const std::vector<pxf::FitsCard> &cards, const std::string &keyword)
{
    const auto found = std::find_if(cards.begin(), cards.end(),
                                    [&](const pxf::FitsCard &card) { return card.keyword == keyword; });
    if (found == cards.end())
        throw std::runtime_error("no card " + keyword);
    return *found;
}

TEST(FitsCards, NoKeywordTwiceAndEachLinesCardNamesIt)
{
    fixture::TempDir dir;
    std::vector<std::string> lines = night_lines();
    lines[13] = fixture::line("exptime", "2.5");    // a second EXPTIME: keeps a card of its own name
    lines[14] = fixture::line("OBJECT", "15.0");    // taken by the user's OBJECT
    lines[15] = fixture::line("TIMESYS", "16.0");   // the name of a derived keyword
    const pxf::File file = open_lines(dir, lines);
    pxf::FitsCardOptions options;
    options.file = "night.pxf";
    options.user_cards = {pxf::user_card("OBJECT=M42"), pxf::user_card("IMAGETYP=light")};
    const std::vector<pxf::FitsCard> cards = pxf::fits_cards(file.header(), options);
    std::vector<std::string> keywords = keywords_of(cards);
    std::sort(keywords.begin(), keywords.end());
    EXPECT_EQ(std::adjacent_find(keywords.begin(), keywords.end()), keywords.end());
    EXPECT_EQ(card_of(cards, "EXPTIME").comment, "line 9: exposure time (s)");
    EXPECT_EQ(card_of(cards, "EXPTIME").real, 300.0);
    EXPECT_EQ(card_of(cards, "PXF14").comment, "line 14: exptime");
    EXPECT_EQ(card_of(cards, "OBJECT").text, "M42");
    EXPECT_EQ(card_of(cards, "PXF15").comment, "line 15: OBJECT");
    EXPECT_EQ(card_of(cards, "MJD-OBS").real, 61010.8375);
    EXPECT_EQ(card_of(cards, "PXF16").comment, "line 16: TIMESYS");
    EXPECT_EQ(card_of(cards, "TIMESYS").text, "UTC");
    // A line the table does not know keeps the card of its own name.
    EXPECT_EQ(card_of(cards, "HIERARCH R17").comment, "line 17: r17");
    EXPECT_EQ(cards.front().keyword, "ORIGIN");
    EXPECT_EQ(cards.back().kind, pxf::FitsCard::Kind::history);
    EXPECT_EQ(cards.back().text, "pxf export: image 1 of night.pxf");
}

} // namespace

namespace {

// The manual lists the table as the library holds it.
TEST(Keywords, TheManualListsTheTable)
{
    const std::string manual = fixture::read_file(PXF_MANUAL);
    static const char *const types[] = {"number", "text", "date", "time"};
    for (const pxf::StandardKeyword &entry : pxf::standard_keywords()) {
        std::string names;
        for (const std::string &name : entry.names)
            names += (names.empty() ? "" : ", ") + name;
        const std::string row = std::string(entry.keyword) + "\t" + types[static_cast<int>(entry.type)] + "\tT{\n"
            + names + "\nT}\n";
        EXPECT_NE(manual.find(row), std::string::npos) << row;
    }
}

// The manual lists the abbreviations as the library writes them out.
TEST(Keywords, TheManualListsTheAbbreviations)
{
    std::string listed;
    for (const auto &[short_form, word] : pxf::name_abbreviations())
        listed += (listed.empty() ? "" : ", ") + short_form + " (" + word + ")";
    EXPECT_NE(fixture::read_file(PXF_MANUAL).find(".RS\n" + listed + "\n.RE\n"), std::string::npos) << listed;
}

// The manual lists the reserved keywords as the library holds them, each
// convention's in one paragraph.
TEST(Keywords, TheManualListsTheReservedKeywords)
{
    const std::string manual = fixture::read_file(PXF_MANUAL);
    std::vector<std::pair<std::string, std::string>> paragraphs;  // convention, keywords
    for (const pxf::ReservedKeyword &entry : pxf::reserved_keywords()) {
        if (paragraphs.empty() || paragraphs.back().first != entry.convention)
            paragraphs.emplace_back(entry.convention, "");
        std::string &keywords = paragraphs.back().second;
        keywords += (keywords.empty() ? "" : ", ") + std::string(entry.keyword) + (entry.numbered ? "\\fIn\\fR" : "");
    }
    for (auto [convention, keywords] : paragraphs) {
        for (std::size_t dash = convention.find('-'); dash != std::string::npos; dash = convention.find('-', dash + 2))
            convention.insert(dash, "\\");
        const std::string paragraph = ".TP\n" + convention + "\n" + keywords + "\n";
        EXPECT_NE(manual.find(paragraph), std::string::npos) << paragraph;
    }
}

} // namespace

namespace {

// A line by its own name, as the file writes it, beside its field.
TEST(Names, ALineByItsOwnName)
{
    fixture::TempDir dir;
    const pxf::File file = open_lines(dir, night_lines());
    const pxf::Header &header = file.header();
    EXPECT_EQ(header.named("exposure time (s)").number, 9);
    EXPECT_EQ(&header.named("exposure time (s)"), &header.field("real09"));
    EXPECT_EQ(header.named("julian date").exact, 2461011.3375);
    EXPECT_EQ(header.named("filter").text, "V");
    EXPECT_EQ(header.find_named("Exposure Time (s)"), nullptr); // as written, case and all
    EXPECT_EQ(header.find_named("--- optics ---"), nullptr);    // line 13 carries no value
    EXPECT_THROW(header.named("shutter"), pxf::Error);
}

// The cards of an export as a C++ program gets them to write with CFITSIO.
TEST(FitsCards, AnExportsCardsForAProgramOfItsOwn)
{
    fixture::TempDir dir;
    const pxf::File file = open_lines(dir, night_lines());
    const pxf::FitsCardOptions options = pxf::export_card_options(dir.file("night.pxf"), "image 2");
    EXPECT_EQ(options.file, "night.pxf");
    EXPECT_EQ(options.program.rfind("pxf ", 0), 0u);
    const std::vector<pxf::FitsCard> cards = pxf::fits_cards(file.header(), options);
    EXPECT_EQ(card_of(cards, "JD").real, 2461011.3375);
    EXPECT_EQ(card_of(cards, "JD").real_digits, 11);
    EXPECT_EQ(cards.back().text, "pxf export: image 2 of night.pxf");
}

} // namespace

namespace {

// The cards of a header of these lines, with the options' map, cards and WCS.
std::vector<pxf::FitsCard> cards_of_lines(const std::vector<std::string> &lines,
                                          const pxf::FitsCardOptions &options = {})
{
    fixture::TempDir dir;
    const pxf::File file = open_lines(dir, lines);
    return pxf::fits_cards(file.header(), options);
}

// The card of line `line`, by the comment that names it.
const pxf::FitsCard &card_of_line(const std::vector<pxf::FitsCard> &cards, int line)
{
    const std::string comment = "line " + std::to_string(line) + ": ";
    const auto found = std::find_if(cards.begin(), cards.end(), [&](const pxf::FitsCard &card) {
        return card.comment.rfind(comment, 0) == 0;
    });
    if (found == cards.end())
        throw std::runtime_error("no card of line " + std::to_string(line));
    return *found;
}

// A keyword that FITS readers take for more than a value is no card of a
// user's, no keyword of the map, and no line's own name (PXFnn instead).
TEST(Keywords, AReservedKeywordIsRefusedAsACardAMapsKeywordAndALinesName)
{
    for (const pxf::ReservedKeyword &entry : pxf::reserved_keywords()) {
        const std::string keyword = std::string(entry.keyword) + (entry.numbered ? "12" : "");
        EXPECT_FALSE(pxf::usable_keyword(keyword)) << keyword;
        EXPECT_THROW(pxf::user_card(keyword + "=100"), pxf::Error) << keyword;
        EXPECT_THROW(pxf::KeywordMap::parse("9 = " + keyword, "map"), pxf::Error) << keyword;
        std::vector<std::string> lines = fixture::default_lines();
        lines[13] = fixture::line(keyword, "100.0");
        std::string lower = keyword;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](char c) { return static_cast<char>(std::tolower(c)); });
        lines[14] = fixture::line(lower, "100.0");
        const std::vector<pxf::FitsCard> cards = cards_of_lines(lines);
        EXPECT_EQ(card_of_line(cards, 14).keyword, "PXF14") << keyword;
        EXPECT_EQ(card_of_line(cards, 15).keyword, "PXF15") << keyword;
    }
    // Those that changed or broke a .fits.fz image, or that --keyword took.
    for (const char *keyword : {"ZZERO", "ZSCALE", "ZBLANK", "ZMASKCMP", "FZALGOR", "ZQUANTIZ", "TSCAL1", "ZNAXIS1",
                                "ZBITPIX", "ZTILE1", "TTYPE1", "TZERO1", "TFIELDS", "TNULL1"})
        EXPECT_FALSE(pxf::usable_keyword(keyword)) << keyword;
    // PXFn is the card of a line that can have no keyword of its own: line
    // 14 named ZZERO has PXF14, and a user's or a map's PXF14 would be a
    // second card of it.
    std::vector<std::string> lines = fixture::default_lines();
    lines[13] = fixture::line("ZZERO", "100.0");
    EXPECT_EQ(card_of_line(cards_of_lines(lines), 14).keyword, "PXF14");
    EXPECT_THROW(pxf::user_card("PXF14=1"), pxf::Error);
    EXPECT_THROW(pxf::KeywordMap::parse("airmass = PXF14", "map"), pxf::Error);
    // Keywords near them that no convention reserves stay a line's own.
    for (const char *keyword : {"ZD", "ZENITH", "TTYPE", "TELESCOP", "FZ", "NAXES", "ZZEROS", "TZEROX", "PXF", "PXFA"})
        EXPECT_TRUE(pxf::usable_keyword(keyword)) << keyword;
}

} // namespace

namespace {

// A keyword's value from the fixture's header with line `number` so.
std::optional<pxf::KeywordValue> value_with_line(int number, const std::string &name, const std::string &text,
                                                 std::string_view keyword)
{
    fixture::TempDir dir;
    std::vector<std::string> lines = fixture::default_lines();
    lines[number - 1] = fixture::line(name, text);
    const pxf::File file = open_lines(dir, lines);
    return pxf::keyword_value(file.header(), keyword);
}

// A date line's DATE-OBS, or "" for none.
std::string date_obs(const std::string &text)
{
    const std::optional<pxf::KeywordValue> value = value_with_line(29, "date", text, "DATE-OBS");
    return value ? value->text : "";
}

TEST(Keywords, DatesAsCamerasWriteThemAndAsFitsDoes)
{
    const std::pair<const char *, const char *> cases[] = {
        {"2026-11-30T21:14:05", "2026-11-30T21:14:05"},
        {"2026/11/30 21:14", "2026-11-30T21:14:00"},
        {"2026-11-30", "2026-11-30"},
        {"2016-12-31T23:59:60", "2016-12-31T23:59:60"},  // a leap second
        {"2016-12-31 23:59:60.25 UTC", "2016-12-31T23:59:60.25"},
        {"2026-11-30 21:14:05 UTC", "2026-11-30T21:14:05"},
        {"2026-11-30T21:14:05UTC", "2026-11-30T21:14:05"},
        {"2026-11-30 21:14:05 UT", "2026-11-30T21:14:05"},
        {"2026-11-30T21:14:05.5Z", "2026-11-30T21:14:05.5"},
        {"2026-11-30T21:14:61", ""},
        {"2026-11-30T24:00:00", ""},
        {"2026-13-30", ""},
        {"2026-11-30 21:14:05 CET", ""},
        {"2026-11-30T21:14:05.", ""},
        // No day that the calendar lacks, a leap second only at the end of
        // a day, and the zones with or without a blank before them.
        {"2024-02-29", "2024-02-29"},
        {"2000-02-29", "2000-02-29"},
        {"2026-02-29", ""},
        {"1900-02-29", ""},
        {"2026-02-30", ""},
        {"2026-04-31", ""},
        {"2026-12-31", "2026-12-31"},
        {"2016-06-30T12:00:60", ""},
        {"2016-06-30T23:58:60", ""},
        {"2026-11-30T21:14:05UT", "2026-11-30T21:14:05"},
        {"2026-11-30 21:14:05 Z", "2026-11-30T21:14:05"},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(date_obs(text), expected) << text;
}

// MJD-OBS from the JD line, to the JD's places: a JD of whole days is
// still half a day from an MJD of whole days.
TEST(Keywords, MjdIsTheJdLessHalfADayToItsPlaces)
{
    const std::pair<const char *, double> cases[] = {
        {"2461011.0", 61010.5}, {"2461011.", 61010.5}, {"2461011.5", 61011.0},
        {"2461011.33750", 61010.8375}, {"2461010.75", 61010.25},
    };
    for (const auto &[jd, mjd] : cases) {
        const std::optional<pxf::KeywordValue> value = value_with_line(30, "julian date", jd, "MJD-OBS");
        ASSERT_TRUE(value) << jd;
        EXPECT_EQ(value->number, mjd) << jd;
    }
}

// A number as the shortest text that reads back as it, infinities with
// their sign.
TEST(Keywords, AValueIsShownAsTheShortestTextOfItsNumber)
{
    const std::pair<double, const char *> cases[] = {
        {2461011.3375, "2461011.3375"}, {0.0015, "0.0015"}, {1e39, "1e+39"}, {-40.25, "-40.25"},
        {HUGE_VAL, "inf"}, {-HUGE_VAL, "-inf"},
    };
    for (const auto &[number, text] : cases) {
        pxf::KeywordValue value;
        value.kind = pxf::KeywordValue::Kind::real;
        value.number = number;
        EXPECT_EQ(value.shown(), text) << number;
    }
}

// A real card's digits: those that give its number back, and at least as
// many as its whole part has, so that 65000. is not written 6.5E+04.
TEST(FitsCards, ARealCardHoldsTheDigitsItsNumberNeeds)
{
    const std::pair<const char *, int> cases[] = {
        {"65000.", 5}, {"65000.0", 5}, {"1250.", 4}, {"9.", 1}, {"1.85", 3}, {"-40.25", 4}, {"0.0015", 2},
        {"2461011.33750", 11}, {"123456789012.", 12}, {"1.5E20", 2},
    };
    for (const auto &[text, digits] : cases) {
        std::vector<std::string> lines = fixture::default_lines();
        lines[20] = fixture::line("saturation", text);
        const std::vector<pxf::FitsCard> cards = cards_of_lines(lines);
        EXPECT_EQ(card_of(cards, "SATURATE").real_digits, digits) << text;
    }
}

// A real that double precision cannot hold has no value under a standard
// keyword, as under its own name: the line keeps an undefined card.
TEST(FitsCards, ARealBeyondDoublePrecisionHasNoStandardValue)
{
    for (const char *text : {"1.e-500", "-1.E400", "12-600"}) {
        EXPECT_FALSE(value_with_line(9, "EXPTIME", text, "EXPTIME")) << text;
        std::vector<std::string> lines = fixture::default_lines();
        lines[8] = fixture::line("EXPTIME", text);
        const std::vector<pxf::FitsCard> cards = cards_of_lines(lines);
        EXPECT_EQ(card_of(cards, "EXPTIME").kind, pxf::FitsCard::Kind::undefined) << text;
        EXPECT_EQ(card_of(cards, "EXPTIME").comment, "line 9: EXPTIME");
    }
}

// The WCS's steps: x by XBINNING, y by YBINNING, turned by the angle.
TEST(FitsCards, TheWcsStepsFollowTheBinningOfTheirOwnAxis)
{
    std::vector<std::string> lines = fixture::default_lines();
    lines[6] = fixture::line("bin x", "2");
    lines[7] = fixture::line("bin y", "1");
    lines[13] = fixture::line("ra", "83.8221");
    lines[14] = fixture::line("dec", "-5.3911");
    lines[15] = fixture::line("plate scale", "3.6");
    lines[16] = fixture::line("position angle", "30.0");
    pxf::FitsCardOptions options;
    options.wcs = true;
    const std::vector<pxf::FitsCard> cards = cards_of_lines(lines, options);
    const double x = 3.6 * 2 / 3600, y = 3.6 / 3600, c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
    EXPECT_DOUBLE_EQ(card_of(cards, "CD1_1").real, -x * c);
    EXPECT_DOUBLE_EQ(card_of(cards, "CD1_2").real, y * s);
    EXPECT_DOUBLE_EQ(card_of(cards, "CD2_1").real, x * s);
    EXPECT_DOUBLE_EQ(card_of(cards, "CD2_2").real, y * c);
}

// The user's cards: a keyword given twice, in any case, is refused.
TEST(FitsCards, AUsersKeywordGivenTwiceIsRefused)
{
    EXPECT_EQ(pxf::user_cards({"object=M42", "IMAGETYP=light"}).size(), 2u);
    for (const std::vector<std::string> &twice :
         {std::vector<std::string>{"object=x", "OBJECT=y"}, {"OBJECT=M42", "EXPTIME=1", "OBJECT=M42"}}) {
        try {
            pxf::user_cards(twice);
            ADD_FAILURE() << "no error for " << twice.front();
        } catch (const pxf::Error &error) {
            EXPECT_EQ(error.text(), "OBJECT is given twice");
        }
    }
}

// A map's line whose name no line of the file has is a warning at that
// line of the map; a line by number, or a name the file has, is not.
TEST(Keywords, AMapsLineThatNamesNoLineIsAWarningOfThatLine)
{
    fixture::TempDir dir;
    const pxf::File file = open_lines(dir, fixture::default_lines());
    const pxf::KeywordMap map = pxf::KeywordMap::parse("# the camera\nexposre = EXPTIME\n30 = JD\n"
                                                       "Bin X = XBINNING\n\ntemprature (C) = CCD-TEMP\n",
                                                       "cam.keywords");
    EXPECT_EQ(map.origin(), "cam.keywords");
    const std::vector<pxf::Finding> findings = map.unmatched(file.header(), "night.pxf");
    ASSERT_EQ(findings.size(), 2u);
    EXPECT_EQ(findings[0].line, 2);
    EXPECT_EQ(findings[0].severity, pxf::Severity::warning);
    EXPECT_EQ(findings[0].code, "unmatched-map-line");
    EXPECT_EQ(findings[0].text,
              "no line of night.pxf is named \"exposre\": this line of the map gives EXPTIME to none");
    EXPECT_EQ(findings[1].line, 6);
    pxf::KeywordMap added;
    added.add("shutter", "EXPTIME");
    ASSERT_EQ(added.unmatched(file.header(), "night.pxf").size(), 1u);
    EXPECT_EQ(added.unmatched(file.header(), "night.pxf").front().line, 0);
}

// A map that cannot be read, a folder too, says why.
TEST(Keywords, AMapThatIsAFolderCannotBeRead)
{
    fixture::TempDir dir;
    try {
        pxf::KeywordMap::read(dir.path());
        ADD_FAILURE() << "a folder read as a map";
    } catch (const pxf::Error &error) {
        EXPECT_EQ(error.error_number(), EISDIR);
        EXPECT_EQ(error.text(), "cannot read: Is a directory");
    }
}

} // namespace

namespace {

// The fixture's header with a date line (29), a line 30 of a Julian date
// and a text line 33 as given; nullptr leaves a line as it is.
struct DatedLines {
    const char *date = nullptr;
    const char *time_name = nullptr;
    const char *time = nullptr;
    const char *jd_name = nullptr;
    const char *jd = nullptr;
};

std::vector<std::string> dated_lines(const DatedLines &given)
{
    std::vector<std::string> lines = fixture::default_lines();
    if (given.date != nullptr)
        lines[28] = fixture::line("date", given.date);
    if (given.time != nullptr)
        lines[32] = fixture::line(given.time_name, given.time);
    if (given.jd != nullptr)
        lines[29] = fixture::line(given.jd_name, given.jd);
    return lines;
}

std::string text_of(const pxf::Header &header, const char *keyword)
{
    const std::optional<pxf::KeywordValue> value = pxf::keyword_value(header, keyword);
    return value ? value->text : "";
}

// Every form of a date and a time that cameras write, on one line or on
// a date line and a time line, and those that no rule reads.
TEST(Keywords, DatesAndTimesOnTheirLinesAsCamerasWriteThem)
{
    struct Case {
        DatedLines lines;
        const char *date_obs;
        const char *time_obs;
    };
    const Case cases[] = {
        {{"2026-11-30T21:14:05"}, "2026-11-30T21:14:05", ""},
        {{"2026-11-30 21:14:05.250"}, "2026-11-30T21:14:05.250", ""},
        {{"2026-11-30T21:14:05+00:00"}, "2026-11-30T21:14:05", ""},
        {{"2026-11-30 21:14:05 +0000"}, "2026-11-30T21:14:05", ""},
        {{"2026-11-30T21:14:05.5 GMT"}, "2026-11-30T21:14:05.5", ""},
        {{"2026/11/30"}, "2026-11-30", ""},
        {{"2026/11/30 21:14:05Z"}, "2026-11-30T21:14:05", ""},
        {{"30.11.2026"}, "2026-11-30", ""},
        {{"30.11.2026 21:14:05"}, "2026-11-30T21:14:05", ""},
        {{"01.12.2026 21:30"}, "2026-12-01T21:30:00", ""},
        {{"29.02.2024 00:00:00 UTC"}, "2024-02-29T00:00:00", ""},
        // A date line and a time line: one DATE-OBS.
        {{"2026-11-30", "Time (UT)", "21:14:05"}, "2026-11-30T21:14:05", "21:14:05"},
        {{"30.11.2026", "UT", "21:14:05.5 UT"}, "2026-11-30T21:14:05.5", "21:14:05.5"},
        {{"2026/11/30", "Time-obs", "21:14"}, "2026-11-30T21:14:00", "21:14:00"},
        {{"2026-11-30", "UTC", "21:14:05Z"}, "2026-11-30T21:14:05", "21:14:05"},
        // A date with its time keeps it; a time line alone is TIME-OBS.
        {{"2026-11-30T21:14:05", "Time (UT)", "22:00:00"}, "2026-11-30T21:14:05", "22:00:00"},
        {{"21:14:05"}, "", "21:14:05"},
        {{"2026-12-01", "Time (UT)", "2026-11-30T21:14:05"}, "2026-12-01", ""},
        // No rule reads these.
        {{"01.13.2026"}, "", ""},
        {{"yesterday"}, "", ""},
        {{"2026-11-30T22:14:05+01:00"}, "", ""},
        {{"11/30/2026"}, "", ""},
        {{"30.11.26"}, "", ""},
        {{"2026-11-30", "Time (UT)", "25:00:00"}, "2026-11-30", ""},
        {{"2026-11-30", "Time (local)", "21:14:05"}, "2026-11-30", ""},
    };
    for (const Case &c : cases) {
        fixture::TempDir dir;
        const pxf::File file = open_lines(dir, dated_lines(c.lines));
        EXPECT_EQ(text_of(file.header(), "DATE-OBS"), c.date_obs) << c.lines.date;
        EXPECT_EQ(text_of(file.header(), "TIME-OBS"), c.time_obs) << c.lines.date;
    }
}

// A JD line gives JD and MJD-OBS; an MJD line with no JD gives MJD-OBS.
TEST(Keywords, JulianDatesByTheirLines)
{
    struct Case {
        const char *name;
        const char *value;
        std::optional<double> jd, mjd;
    };
    const Case cases[] = {
        {"julian date", "2461375.38478", 2461375.38478, 61374.88478},
        {"JD (UTC)", "2461375.38478", 2461375.38478, 61374.88478},
        {"MJD", "61374.88478", std::nullopt, 61374.88478},
        {"MJD-OBS", "61374.5", std::nullopt, 61374.5},
        {"JD (TT)", "2461375.38478", std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        fixture::TempDir dir;
        const pxf::File file = open_lines(dir, dated_lines({nullptr, nullptr, nullptr, c.name, c.value}));
        const std::optional<pxf::KeywordValue> jd = pxf::keyword_value(file.header(), "JD");
        const std::optional<pxf::KeywordValue> mjd = pxf::keyword_value(file.header(), "MJD-OBS");
        EXPECT_EQ(jd ? std::optional<double>(jd->number) : std::nullopt, c.jd) << c.name;
        EXPECT_EQ(mjd ? std::optional<double>(mjd->number) : std::nullopt, c.mjd) << c.name;
    }
}

std::vector<std::string> codes_at(const std::vector<pxf::Finding> &findings)
{
    std::vector<std::string> codes;
    for (const pxf::Finding &finding : findings) {
        EXPECT_EQ(finding.severity, pxf::Severity::warning) << finding.text;
        codes.push_back(finding.code + "@" + std::to_string(finding.line));
    }
    return codes;
}

// A date that no rule reads is a warning at its line; JD, MJD-OBS and
// DATE-OBS more than a second apart are one, at the first of the two lines.
TEST(Keywords, DatesThatDoNotReadOrAgreeSaySo)
{
    using Codes = std::vector<std::string>;
    struct Case {
        DatedLines lines;
        Codes codes;
    };
    const Case cases[] = {
        {{"2026-11-30T21:14:05", nullptr, nullptr, "julian date", "2461375.38478"}, {}},
        {{"2026-11-30T21:14:05", nullptr, nullptr, "julian date", "2461010.5"}, {"dates-disagree@29"}},
        // 0.86 s and 1.7 s after the date line.
        {{"2026-11-30T21:14:05", nullptr, nullptr, "julian date", "2461375.38479"}, {}},
        {{"2026-11-30T21:14:05", nullptr, nullptr, "julian date", "2461375.38480"}, {"dates-disagree@29"}},
        {{"2026-11-30T21:14:05", nullptr, nullptr, "MJD", "61374.88478"}, {}},
        {{"2026-11-30T21:14:05", nullptr, nullptr, "MJD", "61374.9"}, {"dates-disagree@29"}},
        // A date alone holds the whole day.
        {{"2026-11-30", nullptr, nullptr, "JD", "2461374.5"}, {}},
        {{"2026-11-30", nullptr, nullptr, "JD", "2461375.49999"}, {}},
        {{"2026-11-30", nullptr, nullptr, "JD", "2461375.5001"}, {"dates-disagree@29"}},
        {{"2026-11-30", nullptr, nullptr, "JD", "2461374.4"}, {"dates-disagree@29"}},
        // With a time line.
        {{"2026-11-30", "Time (UT)", "21:14:05", "JD", "2461375.38478"}, {}},
        {{"2026-11-30", "Time (UT)", "22:14:05", "JD", "2461375.38478"}, {"dates-disagree@29"}},
        // A JD and an MJD and no date.
        {{"", "MJD", nullptr, "JD", "2461375.38478"}, {}},
        // Dates that do not read.
        {{"01.13.2026"}, {"unread-date@29"}},
        {{"yesterday", nullptr, nullptr, "JD", "2461010.5"}, {"unread-date@29"}},
        {{"2026-11-30", "Time (UT)", "25:61"}, {"unread-date@33"}},
        {{"01.13.2026", "Time-obs", "noon"}, {"unread-date@29", "unread-date@33"}},
        {{""}, {}},          // no value to read
        {{"2026-12-01"}, {}},
    };
    for (const Case &c : cases) {
        fixture::TempDir dir;
        std::vector<std::string> lines = dated_lines(c.lines);
        if (c.lines.time_name != nullptr && c.lines.time == nullptr)  // an MJD on line 31
            lines[30] = fixture::line(c.lines.time_name, "61374.88478");
        const pxf::File file = open_lines(dir, lines);
        EXPECT_EQ(codes_at(pxf::keyword_findings(file.header())), c.codes)
            << c.lines.date << " " << (c.lines.jd ? c.lines.jd : "");
    }
}

// What the warnings say: the lines, their values, and how far apart.
TEST(Keywords, TheDateWarningsNameTheirLines)
{
    fixture::TempDir dir;
    const pxf::File apart
        = open_lines(dir, dated_lines({"2026-11-30T21:14:05", nullptr, nullptr, "julian date", "2461010.5"}));
    const std::vector<pxf::Finding> findings = pxf::keyword_findings(apart.header());
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].text, "lines 29, 30: JD 2461010.5 (line 30 \"julian date\") is 2025-12-01T00:00:00, "
                                "364.9 days from DATE-OBS 2026-11-30T21:14:05 (line 29 \"date\")");
    ASSERT_EQ(findings[0].places.size(), 2u);
    EXPECT_EQ(findings[0].places[1].line, 30);
    const pxf::File unread = open_lines(dir, dated_lines({"01.13.2026"}));
    EXPECT_EQ(pxf::keyword_findings(unread.header()).at(0).text,
              "line 29 \"date\": \"01.13.2026\" reads as no date or time (pxf reads 2026-11-30, 2026/11/30 and "
              "30.11.2026, with a time such as 21:14:05 after a blank or T, in UTC), so the line gives no DATE-OBS");
}

// The map's keywords are judged as the table's: a line mapped to
// DATE-OBS or JD whose value does not read as one.
TEST(Keywords, ALineMappedToADateThatDoesNotReadIsAWarning)
{
    fixture::TempDir dir;
    const pxf::File file = open_lines(dir, fixture::default_lines());
    const pxf::KeywordMap date = pxf::KeywordMap::parse("site = DATE-OBS\n", "map");
    EXPECT_EQ(codes_at(pxf::keyword_findings(file.header(), &date)), std::vector<std::string>{"unread-date@33"});
    const pxf::KeywordMap jd = pxf::KeywordMap::parse("33 = JD\n", "map");
    EXPECT_EQ(codes_at(pxf::keyword_findings(file.header(), &jd)), std::vector<std::string>{"unread-date@33"});
    EXPECT_EQ(pxf::keyword_findings(file.header(), &jd).at(0).text,
              "line 33 \"site\": \"lab\" is a text, not a number, so the line gives no JD");
    EXPECT_TRUE(pxf::keyword_findings(file.header()).empty());
    // A number line of a date by its name alone is one of another meaning;
    // mapped to DATE-OBS it is a date that does not read.
    std::vector<std::string> lines = fixture::default_lines();
    lines[9] = fixture::line("date", "2026.91");
    const pxf::File number = open_lines(dir, lines);
    EXPECT_TRUE(pxf::keyword_findings(number.header()).empty());
    const pxf::KeywordMap ten = pxf::KeywordMap::parse("10 = DATE-OBS\n", "map");
    EXPECT_EQ(codes_at(pxf::keyword_findings(number.header(), &ten)), std::vector<std::string>{"unread-date@10"});
    EXPECT_EQ(pxf::keyword_findings(number.header(), &ten).at(0).text,
              "line 10 \"date\": \"2026.91\" is a number, not a date or time, so the line gives no DATE-OBS");
}

// A date line that does not read gives no card, under its own name or
// any other; the date that reads keeps its DATE-OBS.
TEST(FitsCards, ADateThatDoesNotReadIsNoCard)
{
    for (const char *name : {"date", "DATE-OBS", "Date-obs UT"}) {
        std::vector<std::string> lines = fixture::default_lines();
        lines[28] = fixture::line(name, "01.13.2026");
        const std::vector<pxf::FitsCard> cards = cards_of_lines(lines);
        EXPECT_THROW(card_of_line(cards, 29), std::runtime_error) << name;
        const std::vector<std::string> keywords = keywords_of(cards);
        EXPECT_EQ(std::count(keywords.begin(), keywords.end(), "DATE-OBS"), 0) << name;
    }
    std::vector<std::string> lines = fixture::default_lines();
    lines[28] = fixture::line("date", "30.11.2026");
    lines[32] = fixture::line("Time (UT)", "21:14:05");
    const std::vector<pxf::FitsCard> cards = cards_of_lines(lines);
    EXPECT_EQ(card_of(cards, "DATE-OBS").text, "2026-11-30T21:14:05");
    EXPECT_EQ(card_of(cards, "TIME-OBS").text, "21:14:05");
    EXPECT_EQ(card_of(cards, "DATE-OBS").comment, "line 29: date, with line 33: Time (UT)");
}

} // namespace
