/*
 * Turns one path into a sequence of entries: the path itself, or for a folder the PXF files below
 * it, depth first and in sorted order. Each folder entered is listed whole and pushed on a stack,
 * so only the folders on the current way down are held. The first call to next chooses between
 * file and folder; later calls go on from the stack. A folder that cannot be listed becomes an
 * entry with a message, and the walk continues.
 */
#include <pxf/walk.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace pxf {

namespace {

constexpr std::string_view suffix = ".pxf";

bool is_hidden(const char *name)
{
    return name[0] == '.';
}

bool is_folder(const std::string &path, bool follow_links)
{
    struct stat info;
    // The path given may be a link to a folder, but links met below it are not followed, so a link
    // to a parent cannot make the walk endless.
    const int status = follow_links ? stat(path.c_str(), &info) : lstat(path.c_str(), &info);
    return status == 0 && S_ISDIR(info.st_mode);
}

const char no_pxf_file[] = "no PXF file in this directory or below it"
                           " (names that end in .pxf; hidden ones are left out)";

// A folder's entries that the walk takes, each by its sort key: its name,
// and for a folder the name and a zero byte, which no name holds and which
// sorts below every byte, as "/" does in the walk's order of paths.
struct Listing {
    std::string base; // the folder's path and a "/"
    std::vector<std::string> keys;
    std::size_t next = 0;
};

bool is_folder_key(const std::string &key)
{
    return key.back() == '\0';
}

} // namespace

bool has_pxf_suffix(std::string_view name)
{
    // Only the name's bytes are lowered, so IMAGE.PXF matches. The cast keeps bytes above 127 in
    // tolower's range.
    return name.size() >= suffix.size()
        && std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char s, char c) { return s == std::tolower(static_cast<unsigned char>(c)); });
}

std::string stem_of(const std::string &path)
{
    const std::string name = path.substr(path.rfind('/') + 1);
    // A file named just .pxf keeps its whole name instead of getting an empty stem.
    return name.size() > suffix.size() && has_pxf_suffix(name) ? name.substr(0, name.size() - suffix.size()) : name;
}

std::string below_input(const std::vector<std::string> &inputs, const std::string &path)
{
    // The deepest input wins: with inputs a and a/b, the path a/b/c.pxf gives longest 4 and the
    // result c.pxf, not b/c.pxf.
    std::size_t longest = 0;
    for (const std::string &input : inputs) {
        if (input == path)
            return path.substr(path.rfind('/') + 1);
        // The added "/" keeps input ab from matching the path abc/d.pxf.
        const std::string folder = input.empty() || input.back() == '/' ? input : input + "/";
        if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0)
            longest = std::max(longest, folder.size());
    }
    return longest != 0 ? path.substr(longest) : path.substr(path.rfind('/') + 1);
}

bool is_folder_given(const WalkEntry &entry)
{
    return entry.may_be_folder && is_folder(entry.path, true);
}

struct Walk::State {
    std::string given;
    bool started = false;
    bool finished = false;
    std::size_t found = 0; // files and errors below the folder given
    std::vector<Listing> open;

    // false, with errno, when the folder cannot be listed.
    bool list(const std::string &folder)
    {
        DIR *stream = opendir(folder.c_str());
        if (stream == nullptr)
            return false;
        Listing listing;
        listing.base = folder.back() == '/' ? folder : folder + "/";
        // The entry's type saves a look-up of each file, where the file
        // system gives it.
        while (const dirent *entry = readdir(stream)) {
            const char *name = entry->d_name;
            if (is_hidden(name))
                continue;
            // A link counts as neither type, so it is never entered; one whose name ends in .pxf
            // is listed as a file.
            if (entry->d_type == DT_DIR
                || (entry->d_type == DT_UNKNOWN && is_folder(listing.base + name, false)))
                listing.keys.push_back(std::string(name) + '\0');
            else if (has_pxf_suffix(name))
                listing.keys.emplace_back(name);
        }
        closedir(stream);
        std::sort(listing.keys.begin(), listing.keys.end());
        open.push_back(std::move(listing));
        return true;
    }

    static WalkEntry cannot_search(const std::string &folder)
    {
        // errno must still be that of the failed list, so call this before anything that could
        // change it.
        return {folder, std::string("cannot search the directory: ") + std::strerror(errno)};
    }

    std::optional<WalkEntry> first()
    {
        started = true;
        // A path ending in .pxf is handed back without asking the file system; is_folder_given
        // does that later.
        if (has_pxf_suffix(given) || given.empty() || !is_folder(given, true)) {
            finished = true;
            return WalkEntry{given, "", has_pxf_suffix(given)};
        }
        return folder_given();
    }

    std::optional<WalkEntry> folder_given()
    {
        started = true;
        if (!list(given)) {
            finished = true;
            return cannot_search(given);
        }
        return below();
    }

    std::optional<WalkEntry> below()
    {
        while (!open.empty()) {
            Listing &top = open.back();
            if (top.next == top.keys.size()) {
                open.pop_back();
                continue;
            }
            std::string &key = top.keys[top.next++];
            const bool folder = is_folder_key(key);
            if (folder)
                key.pop_back();
            std::string path = top.base + key;
            // Gives back the used name's memory while the rest of a large folder is still being
            // walked.
            std::string().swap(key);
            if (!folder) {
                ++found;
                return WalkEntry{std::move(path), ""};
            }
            // list pushes onto open, which can move the listings: top and key must not be used
            // after it.
            if (!list(path)) {
                ++found;
                return cannot_search(path);
            }
        }
        if (finished)
            return std::nullopt;
        finished = true;
        // Errors count in found, so an unsearchable folder below is not followed by a claim that
        // no file exists.
        if (found == 0)
            return WalkEntry{given, no_pxf_file, false, true};
        return std::nullopt;
    }
};

Walk::Walk(std::string path) : state_(std::make_unique<State>())
{
    state_->given = std::move(path);
}

Walk Walk::folder(std::string path)
{
    Walk walk(std::move(path));
    walk.as_folder_ = true;
    return walk;
}

Walk::~Walk() = default;
Walk::Walk(Walk &&) noexcept = default;
Walk &Walk::operator=(Walk &&) noexcept = default;

bool Walk::over() const
{
    if (!state_->started)
        return false;
    // A key left over may be a folder without PXF files, so false does not promise another entry.
    for (const Listing &listing : state_->open)
        if (listing.next < listing.keys.size())
            return false;
    return state_->finished || state_->found > 0;
}

std::optional<WalkEntry> Walk::next()
{
    if (!state_->started)
        return as_folder_ ? state_->folder_given() : state_->first();
    if (state_->open.empty() && state_->finished)
        return std::nullopt;
    return state_->below();
}

} // namespace pxf
