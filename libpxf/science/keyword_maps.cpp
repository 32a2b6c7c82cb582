/*
 * Finds the map of keywords in force for a file, and tells which line of a header a key or a
 * keyword comes from. KeywordMaps::resolve tries the map the user named, then the one in the
 * file's folder, then the configuration's, and keeps each outcome, map or Error, in folders_ under
 * a mutex for the files that follow. A named map is read as it is, while one merely found passes
 * read_found_map's tests of owner and mode first. line_of_key and line_keywords then apply a map
 * to one header, on top of standard_keyword and keyword_values.
 */
#include <pxf/keyword_maps.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "format/shown_text.h"
#include "science/rule_files.h"

namespace pxf {

namespace {

// The labels that looked_at reports to the user. resolve also compares against config_place to
// tell the configuration's entry from the others, so that label must differ from the rest.
constexpr const char *given_place = "--keywords";
constexpr const char *environment_place = "PXF_KEYWORDS";
constexpr const char *night_place = "the night's folder";
constexpr const char *config_place = "the user's configuration";

// Device and inode tell which file it is, size and time of change whether it is still the same
// content. Device 5, inode 12, 40 bytes, changed 3 s and 7 ns after the epoch gives
// "5:12:40:3000000007".
std::string identity_of(const struct stat &status)
{
    // Widened before the multiplication, because seconds times 1000000000 do not fit in 32 bits.
    const auto nanoseconds = static_cast<long long>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":"
        + std::to_string(status.st_size) + ":" + std::to_string(nanoseconds);
}

// A map given, read through one open and its fstat; identity its file's.
KeywordMap read_given(const std::string &path, std::string *identity)
{
    // read(2) itself, so that a folder fails as it does (EISDIR) rather
    // than reading as an empty map.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Error(path, 0, std::string("cannot open: ") + std::strerror(errno), errno);
    struct stat status {};
    // The status comes from the open descriptor, so the identity belongs to the file whose text is
    // parsed below even if the path is replaced meanwhile. A failed fstat leaves *identity as it
    // was and the map is still read.
    if (identity != nullptr && ::fstat(fd, &status) == 0)
        *identity = identity_of(status);
    return KeywordMap::parse(science::rule_file_text(fd, path), path);
}

// Why a map found, of this status, is not taken; "" when it is.
std::string refusal(const struct stat &status, unsigned user)
{
    // Tested first, so that a folder or a FIFO is refused for what it is and not for its owner or
    // mode.
    if (!S_ISREG(status.st_mode))
        return "it is no regular file";
    if (status.st_uid != user && status.st_uid != 0)
        return "it is owned by user " + std::to_string(status.st_uid)
            + ", neither you nor root, who alone choose your files' keywords";
    // With mode 0664 the reason names the group. With 0666 it names others, since that bit is
    // looked at first when the text is made.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return std::string("it is writable by ") + ((status.st_mode & S_IWOTH) != 0 ? "others" : "its group")
            + ", who could choose your files' keywords";
    return "";
}

std::pair<std::string, Finding> refused_warning(const std::string &path, const std::string &why)
{
    // The finding is about the map and not about a line of the image's header, so its line is left
    // unset and the map's path travels beside it.
    Finding warning;
    warning.severity = Severity::warning;
    warning.code = refused_map_code;
    warning.text = "not taken as a map of keywords: " + why;
    return {path, warning};
}

bool reads(const Header &header, const HeaderLine &line)
{
    const int stop = header.value_stop_line();
    return line.has_value() && (stop == 0 || line.number < stop);
}

bool same_keyword(std::string_view keyword, std::string_view key)
{
    // Only the key is put in capitals, so keyword must be in capitals already: "exptime" finds
    // EXPTIME. The sizes are compared first because std::equal reads as many characters of key as
    // keyword has.
    return keyword.size() == key.size()
        && std::equal(keyword.begin(), keyword.end(), key.begin(), [](char k, char c) {
               return k == std::toupper(static_cast<unsigned char>(c));
           });
}

std::string lower(std::string_view text)
{
    std::string out(text);
    // Through unsigned char, because std::tolower is undefined for the negative values that bytes
    // of UTF-8 have where char is signed.
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

KeywordMap KeywordMap::read(const std::string &path)
{
    // A path that the caller names does not go through refusal(), which judges the maps that are
    // merely found.
    return read_given(path, nullptr);
}

// Collects paths and opens none of them. The configuration's folder is XDG_CONFIG_HOME, else
// .config in HOME, else in the home of the password entry; an empty variable counts as unset.
// HOME=/h gives "/h/.config/pxf/keywords". With no home at all config stays empty, and resolve
// passes that place over.
KeywordMapPlaces KeywordMapPlaces::from_environment(std::string given, bool none)
{
    KeywordMapPlaces places;
    places.given = std::move(given);
    places.none = none;
    places.user = static_cast<unsigned>(::getuid());
    if (const char *named = std::getenv("PXF_KEYWORDS"))
        places.environment = named;
    const char *config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && *config != '\0') {
        places.config = std::string(config) + "/pxf/keywords";
        return places;
    }
    const char *home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        // The entry lies in storage that a later getpwuid may overwrite, so the folder's name is
        // copied into places.config before this returns.
        const struct passwd *entry = ::getpwuid(::getuid());
        home = entry != nullptr ? entry->pw_dir : nullptr;
    }
    if (home != nullptr && *home != '\0')
        places.config = std::string(home) + "/.config/pxf/keywords";
    return places;
}

// There are three outcomes: map set when it is taken, refused set when something is there that is
// not taken, and both empty when no file is there. A map that is taken but has a wrong row throws
// Error from parse.
FoundMap read_found_map(const std::string &path, unsigned user)
{
    FoundMap found;
    // Non-blocking, so that a FIFO planted there is refused, not waited on.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        // None there, or none for this user to read (in a folder of
        // another's that it may not search, or kept from it): nothing to
        // warn of.
        if (errno != ENOENT && errno != ENOTDIR) {
            // A map kept from this user still leaves its reason in refused, which take_found lists
            // among the places looked at, but it raises no warning.
            found.warn = errno != EACCES;
            found.refused = std::string("it cannot be opened: ") + std::strerror(errno);
        }
        return found;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        found.refused = std::string("its status cannot be read: ") + std::strerror(errno);
    else
        found.refused = refusal(status, user);
    if (!found.refused.empty()) {
        // The content of a refused file is not read, so the descriptor is closed here.
        found.warn = true;
        ::close(fd);
        return found;
    }
    found.identity = identity_of(status);
    found.map = KeywordMap::parse(science::rule_file_text(fd, path), path);
    return found;
}

// Works on the text alone: "a/b.pxf" gives "a", "/b.pxf" gives "/" and "b.pxf" gives ".". Two
// spellings of one folder therefore are two entries in resolve, and its map is read for each.
std::string night_folder(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

KeywordMaps::KeywordMaps(KeywordMapPlaces places) : places_(std::move(places)) {}

// The reference is to an entry that folders_ owns; resolve adds entries and erases none. When the
// map in question had a fault, the kept Error is thrown again for each file that asks.
const MapInForce &KeywordMaps::for_file(const std::string &path)
{
    const std::string folder = night_folder(path);
    return resolve(&folder);
}

// With no folder the night's place is skipped, which leaves the user's choice or the
// configuration's map.
const MapInForce &KeywordMaps::without_file()
{
    return resolve(nullptr);
}

namespace {

void take(MapInForce &in_force, const char *place, const std::string &path, KeywordMap map,
          std::string identity)
{
    // Shared and constant, so that the entries of many folders can hold the configuration's map
    // without a copy of it.
    in_force.map = std::make_shared<const KeywordMap>(std::move(map));
    in_force.place = place;
    in_force.path = path;
    in_force.identity = std::move(identity);
    in_force.looked_at.push_back({place, path, "taken"});
}

// A map found: taken, refused with a warning, or not there.
bool take_found(MapInForce &in_force, const char *place, const std::string &path, unsigned user)
{
    // An Error from parsing passes through here before anything is recorded, and resolve keeps it.
    FoundMap found = read_found_map(path, user);
    if (found.map) {
        take(in_force, place, path, std::move(*found.map), found.identity);
        return true;
    }
    in_force.looked_at.push_back({place, path, found.refused.empty() ? "no such file" : "refused: " + found.refused});
    if (found.warn)
        in_force.warnings.push_back(refused_warning(path, found.refused));
    return false;
}

} // namespace

const MapInForce &KeywordMaps::resolve(const std::string *folder)
{
    // Held while the maps are read too, so a second thread that asks for the same folder waits and
    // then finds the entry made.
    const std::lock_guard<std::mutex> lock(mutex_);
    // Entries: "" the places that are the same for every file (the
    // user's choice, then the configuration's), "/" + a folder's path the
    // night's.  Each is made once, each map read once.
    std::unique_ptr<Resolved> &common = folders_[""];
    if (!common) {
        common = std::make_unique<Resolved>();
        try {
            // Decided without a map: neither the named maps nor the night's or the configuration's
            // are looked at.
            if (places_.none)
                common->decided = true;
            else if (!places_.given.empty() || !places_.environment.empty()) {
                const bool given = !places_.given.empty();
                const std::string &path = given ? places_.given : places_.environment;
                std::string identity;
                KeywordMap map = read_given(path, &identity);
                take(common->in_force, given ? given_place : environment_place, path, std::move(map),
                     std::move(identity));
            }
            else
                common->in_force.looked_at.push_back({environment_place, "", "unset"});
            // A map that the user named settles the matter for all files, and no night's folder is
            // searched.
            common->decided = common->decided || common->in_force.map != nullptr;
        } catch (const Error &error) {
            common->error = error;
            // A fault in a named map also decides: the files get the Error rather than a map from
            // another place that the user did not ask for.
            common->decided = true;
        }
        // The configuration's map comes after a night's: its fault is
        // that of the files without one.
        try {
            if (!common->decided && !places_.config.empty())
                take_found(common->in_force, config_place, places_.config, places_.user);
        } catch (const Error &error) {
            common->error = error;
        }
    }
    // With an undecided common entry, an Error here can only be the configuration's, and it is
    // thrown only when no night's folder is to be tried first.
    if (common->decided || folder == nullptr) {
        if (common->error)
            throw *common->error;
        return common->in_force;
    }
    // The leading "/" keeps a folder's key apart from the "" of the common entry: "." is kept as
    // "/." and "/data" as "//data".
    std::unique_ptr<Resolved> &night = folders_["/" + *folder];
    if (!night) {
        night = std::make_unique<Resolved>();
        try {
            // The places looked at in their order: those before the
            // night's, the night's, the user's.
            MapInForce &in_force = night->in_force;
            const MapInForce &user = common->in_force;
            const auto is_config = [](const MapPlace &place) { return place.place == config_place; };
            for (const MapPlace &place : user.looked_at)
                if (!is_config(place))
                    in_force.looked_at.push_back(place);
            if (!take_found(in_force, night_place, *folder + "/" + night_map_name, places_.user)) {
                if (common->error)
                    throw *common->error;
                // The night's folder gave no map, so the configuration's outcome is copied, its
                // warnings after one about a refused night's map. When the night's map is taken,
                // the configuration's warnings are left out, as they do not bear on its files.
                in_force.map = user.map;
                in_force.place = user.place;
                in_force.path = user.path;
                in_force.identity = user.identity;
                for (const MapPlace &place : user.looked_at)
                    if (is_config(place))
                        in_force.looked_at.push_back(place);
                in_force.warnings.insert(in_force.warnings.end(), user.warnings.begin(), user.warnings.end());
            }
        } catch (const Error &error) {
            night->error = error;
        }
    }
    if (night->error)
        throw *night->error;
    return night->in_force;
}

// line_keywords, when given, must hold one keyword per line of this header, in the lines' order
// and made with this same map, as it is indexed by the line's place. The result points into header
// and is null when nothing matches.
const HeaderLine *line_of_key(const Header &header, std::string_view key, const KeywordMap *map,
                              const std::vector<std::string> *line_keywords)
{
    if (const HeaderLine *line = header.find(key))
        return line;
    // A FITS keyword: the map's lines before the table's, as keyword_values
    // takes them; of those, the first whose value reads, else the first.
    const std::vector<HeaderLine> &lines = header.lines();
    const HeaderLine *first = nullptr;
    // The first pass takes the lines that the map names and the second the rest. A mapped line
    // that does not read is remembered in first, yet a line of the table that reads still wins
    // over it.
    for (const bool mapped : {true, false}) {
        if (mapped && map == nullptr)
            continue;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string keyword = line_keywords ? (*line_keywords)[i] : standard_keyword(lines[i], map);
            if (!same_keyword(keyword, key))
                continue;
            if (mapped != (map != nullptr && !map->keyword_of(lines[i]).empty()))
                continue;
            if (reads(header, lines[i]))
                return &lines[i];
            if (first == nullptr)
                first = &lines[i];
        }
    }
    if (first != nullptr)
        return first;
    // The exact name goes first, so that of two lines "Gain" and "GAIN" the one written like the
    // key is found.
    for (const HeaderLine &line : lines)
        if (line.name == key)
            return &line;
    const std::string wanted = lower(key);
    for (const HeaderLine &line : lines)
        if (lower(line.name) == wanted)
            return &line;
    return nullptr;
}

// Gives one row per header line, with its value or the reason it has none. The values come from a
// single keyword_values call, so the rows agree with what that gives out.
std::vector<LineKeyword> line_keywords(const Header &header, const KeywordMap *map)
{
    const std::vector<KeywordValue> values = keyword_values(header, map);
    std::vector<LineKeyword> out;
    for (const HeaderLine &line : header.lines()) {
        LineKeyword row;
        row.line = line.number;
        row.name = line.name;
        if (line.kind == ValueKind::ignored) {
            row.why = "the line holds no value";
            out.push_back(std::move(row));
            continue;
        }
        const std::string mapped = map != nullptr ? map->keyword_of(line) : "";
        row.keyword = standard_keyword(line, map);
        row.by = row.keyword.empty() ? "" : !mapped.empty() ? "map" : "table";
        if (row.keyword.empty()) {
            // A name of the table with a unit its keyword is not measured in.
            const auto [compared, unit] = compared_name(line.name);
            for (const StandardKeyword &entry : standard_keywords())
                if (!unit.empty() && std::find(entry.names.begin(), entry.names.end(), compared) != entry.names.end()) {
                    row.why = "its unit \"" + format::escaped(unit) + "\" is not one " + entry.keyword
                        + " is measured in";
                    break;
                }
            if (row.why.empty())
                row.why = "no keyword: neither the map nor the table names it";
            out.push_back(std::move(row));
            continue;
        }
        const auto own = std::find_if(values.begin(), values.end(), [&](const KeywordValue &value) {
            return value.keyword == row.keyword && value.line == line.number;
        });
        const auto other = std::find_if(values.begin(), values.end(),
                                        [&](const KeywordValue &value) { return value.keyword == row.keyword; });
        if (own != values.end())
            row.value = *own;
        else if (!reads(header, line))
            row.why = "the value did not read";
        else if (other != values.end())
            row.why = "taken by line " + std::to_string(other->line) + (other->line > line.number ? ", the map's" : "");
        else
            row.why = "the value is none that " + row.keyword + " takes";
        out.push_back(std::move(row));
    }
    return out;
}

} // namespace pxf
