// The map in force: which map of lines to keywords (<pxf/keywords.h>) a
// file's header is read with, so that a camera's map is set once, for a
// user or for a night, and every command and call finds it.  Installed,
// this header is <pxf/keyword_maps.h>, in libpxf.
//
//     #include <pxf/keyword_maps.h>
//
//     pxf::KeywordMaps maps(pxf::KeywordMapPlaces::from_environment());
//     const pxf::MapInForce &in_force = maps.for_file("night/i01f0005.pxf");
//     if (in_force.map)
//         std::cout << in_force.path << " (" << in_force.place << ")\n";  // night/pxf-keywords (the night's folder)
//
// The places, the first that holds a map wins:
// 1. the map given (`--keywords FILE`, Python's keywords=);
// 2. the file that the environment variable PXF_KEYWORDS names;
// 3. a file `pxf-keywords` in the file's own folder, the night's;
// 4. the user's: $XDG_CONFIG_HOME/pxf/keywords, ~/.config/pxf/keywords when
//    XDG_CONFIG_HOME is unset or empty.
// What the user gives for this run (1, 2) comes before what was left for a
// night (3), and a night's camera before the user's usual one (4).  No map
// at all is asked for by KeywordMapPlaces::none.
//
// A map given (1, 2) is the user's choice: a fault in it is an Error.  A
// map found (3, 4) is taken only when the caller or root owns it and
// neither its group nor others may write it, since on a shared machine
// anyone who could write it would choose the keywords of the caller's
// files; one that is not is refused with a warning (code
// refused_map_code) and the next place is looked at.  Each map is read
// through one open and the fstat of that open, so that what is judged is
// what is read.  A map that does not parse is an Error naming its file and
// line, wherever it was found.
//
// Everything but KeywordMapPlaces::from_environment() is a function of its
// arguments; a KeywordMaps may be shared by threads.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pxf/file.h>
#include <pxf/keywords.h>

namespace pxf {

// The code of the warning about a map found but not taken.
inline constexpr const char refused_map_code[] = "refused-keyword-map";
// The name of a night's map in its folder.
inline constexpr const char night_map_name[] = "pxf-keywords";

struct KeywordMapPlaces {
    std::string given;        // place 1, "" for none
    bool none = false;        // no map at all, wherever one is
    std::string environment;  // place 2, PXF_KEYWORDS's value ("" unset)
    std::string config;       // place 4, "" for none
    unsigned user = 0;        // the caller's user id, for the owner of a map found

    // The places as this process's environment gives them, given and none
    // as passed.  The one reader of the environment: PXF_KEYWORDS,
    // XDG_CONFIG_HOME, HOME (else the password database's home).
    static KeywordMapPlaces from_environment(std::string given = "", bool none = false);
};

// One place looked at, and what it held.
struct MapPlace {
    std::string place;  // "--keywords", "PXF_KEYWORDS", "the night's folder", "the user's configuration"
    std::string path;
    std::string found;  // "taken", "no such file", "refused: WHY"
};

struct MapInForce {
    std::shared_ptr<const KeywordMap> map;  // null: none is in force
    std::string place;  // of the map taken (as MapPlace::place); "" when none
    std::string path;   // the map's file
    // The map's file as it was read (device, inode, size, modification
    // time), so that a caller that keeps what a map made (a sheet's rows)
    // sees that it changed; "" when none is in force.
    std::string identity;
    std::vector<MapPlace> looked_at;  // every place looked at, in order, up to the one taken
    // Each map refused: its path, and a warning (line 0, code refused_map_code) that says why.
    std::vector<std::pair<std::string, Finding>> warnings;
};

// The maps in force, each map read once: places 1, 2 and 4 once for all
// files, a night's folder once for all its files.  for_file throws Error
// for a map that cannot be read (1, 2) or does not parse (any), the same
// Error again for every file it would be in force for.
class KeywordMaps {
public:
    explicit KeywordMaps(KeywordMapPlaces places);

    // The map in force for the file at path (the folder its path names).
    const MapInForce &for_file(const std::string &path);
    // The map in force where no file is concerned: places 1, 2 and 4.
    const MapInForce &without_file();
    const KeywordMapPlaces &places() const noexcept { return places_; }

private:
    struct Resolved {
        MapInForce in_force;
        std::optional<Error> error;
        bool decided = false;  // the common entry: no later place is looked at
    };
    const MapInForce &resolve(const std::string *folder);

    KeywordMapPlaces places_;
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<Resolved>> folders_;  // "" for no folder
};

// The map at path, read as a map found is (above).
struct FoundMap {
    std::optional<KeywordMap> map;  // when taken
    std::string identity;           // its file's, as MapInForce::identity
    std::string refused;            // why not, "" when taken or there is none
    bool warn = false;              // a refusal to warn of: not one of a map this user may not read
};
// Throws Error when the map does not parse or cannot be read.
FoundMap read_found_map(const std::string &path, unsigned user);

// The folder whose pxf-keywords is a file's night map: the folder its path
// names ("night/a.pxf" -> "night", "a.pxf" -> ".").
std::string night_folder(const std::string &path);

// What one line of a header gives, and why it gives nothing: for pxf
// keywords, so that a user sees why a column is empty.
struct LineKeyword {
    int line = 0;
    std::string name;
    std::string keyword;             // "" for none
    std::string by;                  // "map", "table" or ""
    std::optional<KeywordValue> value;
    std::string why;                 // when no value: "no keyword", "the unit ... is not one EXPTIME is measured in",
                                     // "the value did not read", "taken by line 9", "the value is no ..."
};
// Every line of header, in order.
std::vector<LineKeyword> line_keywords(const Header &header, const KeywordMap *map);

} // namespace pxf
